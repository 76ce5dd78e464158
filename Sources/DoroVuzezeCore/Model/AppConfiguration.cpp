/*
 * Writes the stored configuration as one JSON object and reads it back member by member, leaving
 * the nested types to their own conversions.
 */
#include "Model/AppConfiguration.hpp"

#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

void toJSON(JSONWriter& w, const AppConfiguration& v) {
    w.beginObject();
    member(w, "accounts", v.accounts);
    member(w, "email", v.email);
    member(w, "runs", v.runs);
    member(w, "schemaVersion", v.schemaVersion);
    member(w, "units", v.units);
    member(w, "usesImportedClient", v.usesImportedClient);
    w.endObject();
}

void fromJSON(const JSONValue& json, AppConfiguration& v) {
    const JSONObject o = json.object();
    // Resetting first means a member missing from the JSON ends at its default, such as
    // schemaVersion 1, instead of keeping what v held before.
    v = AppConfiguration{};
    readMemberOr(o, "schemaVersion", v.schemaVersion);
    readMemberOr(o, "accounts", v.accounts);
    readMemberOr(o, "units", v.units);
    readMemberOr(o, "runs", v.runs);
    readMemberOr(o, "email", v.email);
    readMemberOr(o, "usesImportedClient", v.usesImportedClient);
}

}  // namespace dorovuzeze
