/*
 * Converts a connected Google account to and from its JSON object.
 */
#include "Model/GoogleAccount.hpp"

#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

void toJSON(JSONWriter& w, const GoogleAccount& v) {
    w.beginObject();
    member(w, "canSendEmail", v.canSendEmail);
    member(w, "email", v.email);
    member(w, "id", v.id);
    member(w, "name", v.name);
    w.endObject();
}

void fromJSON(const JSONValue& json, GoogleAccount& v) {
    const JSONObject o = json.object();
    // The fields are read in turn straight into v, so a read that throws part way leaves the
    // earlier ones already replaced.
    readMember(o, "id", v.id);
    readMember(o, "email", v.email);
    readMember(o, "name", v.name);
    readMember(o, "canSendEmail", v.canSendEmail);
}

}  // namespace dorovuzeze
