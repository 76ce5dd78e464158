/*
 * Creates run history records and converts them to and from JSON. A new record copies what it
 * needs from its unit, so it stays readable without looking the unit up. Writing emits the members
 * in alphabetical order, and reading looks them up through a key table in that same order. A new
 * field therefore has to be added to the writer, the key table, the enumeration and the list of
 * reads together.
 */
#include "Model/RunRecord.hpp"

#include "Model/SyncUnit.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

// Name and destination are copied, so renaming the unit later does not alter its history. Inside
// the initializers `accountEmail` and `notify` mean the parameters, not the members. The outcome
// is not set here and keeps its default, running.
RunRecord::RunRecord(const SyncUnit& unit, std::string accountEmail, bool notify)
    : id(UUID::random()), unitID(unit.id), unitName(unit.name), accountEmail(std::move(accountEmail)),
      destination(unit.destinationPath), startedAt(Date::now()), notify(notify) {}

void toJSON(JSONWriter& w, const RunRecord& v) {
    // Keep this order in step with the key table in `fromJSON`, which relies on it for quick
    // lookup.
    w.beginObject();
    member(w, "accountEmail", v.accountEmail);
    member(w, "destination", v.destination);
    optionalMember(w, "detail", v.detail);
    member(w, "emailAttempts", v.emailAttempts);
    optionalMember(w, "emailError", v.emailError);
    member(w, "emailSent", v.emailSent);
    optionalMember(w, "emailSentAt", v.emailSentAt);
    optionalMember(w, "emailSettings", v.emailSettings);
    optionalMember(w, "endedAt", v.endedAt);
    member(w, "id", v.id);
    optionalMember(w, "missedRuns", v.missedRuns);
    optionalMember(w, "nextEmailAttempt", v.nextEmailAttempt);
    optionalMember(w, "notificationPolicy", v.notificationPolicy);
    member(w, "notify", v.notify);
    member(w, "outcome", v.outcome);
    optionalMember(w, "snapshotID", v.snapshotID);
    member(w, "startedAt", v.startedAt);
    member(w, "summary", v.summary);
    member(w, "unitID", v.unitID);
    member(w, "unitName", v.unitName);
    w.endObject();
}

// A configuration holds these by the ten thousand: their members are found in one pass (the
// names in the stored order, so each is found at once), then read in the order of the record.
void fromJSON(const JSONValue& json, RunRecord& v) {
    // The array size is part of the type: one name too many fails to compile, while one too few
    // leaves an empty key at the end.
    static constexpr std::array<std::string_view, 20> keys{"accountEmail",
                                                           "destination",
                                                           "detail",
                                                           "emailAttempts",
                                                           "emailError",
                                                           "emailSent",
                                                           "emailSentAt",
                                                           "emailSettings",
                                                           "endedAt",
                                                           "id",
                                                           "missedRuns",
                                                           "nextEmailAttempt",
                                                           "notificationPolicy",
                                                           "notify",
                                                           "outcome",
                                                           "snapshotID",
                                                           "startedAt",
                                                           "summary",
                                                           "unitID",
                                                           "unitName"};
    // Each enumerator is the index of its name in `keys`: `emailSent` is 5, and keys[5] is
    // "emailSent". Inserting a name in one list but not at the same place in the other would load
    // values into the wrong fields.
    enum Key : std::size_t {
        accountEmail,
        destination,
        detail,
        emailAttempts,
        emailError,
        emailSent,
        emailSentAt,
        emailSettings,
        endedAt,
        id,
        missedRuns,
        nextEmailAttempt,
        notificationPolicy,
        notify,
        outcome,
        snapshotID,
        startedAt,
        summary,
        unitID,
        unitName
    };
    const auto m = json.object().members(keys);
    // Takes the found value and its name by the same index. The output type is generic because the
    // fields range from text and dates to optional enumerations.
    auto read = [&](Key key, auto& out) { readFound(m[key], keys[key], out); };
    // These reads may stand in another order than the table, since each goes by its enumerator and
    // not by position.
    read(id, v.id);
    read(unitID, v.unitID);
    read(unitName, v.unitName);
    read(accountEmail, v.accountEmail);
    read(destination, v.destination);
    read(startedAt, v.startedAt);
    read(endedAt, v.endedAt);
    read(outcome, v.outcome);
    read(summary, v.summary);
    read(detail, v.detail);
    read(snapshotID, v.snapshotID);
    read(emailSent, v.emailSent);
    read(emailSentAt, v.emailSentAt);
    read(emailError, v.emailError);
    read(emailAttempts, v.emailAttempts);
    read(nextEmailAttempt, v.nextEmailAttempt);
    read(notify, v.notify);
    read(emailSettings, v.emailSettings);
    read(missedRuns, v.missedRuns);
    read(notificationPolicy, v.notificationPolicy);
}

}  // namespace dorovuzeze
