/*
 * Gives themes and notification policies their display wording, builds new units and run records,
 * and converts the configuration records to and from JSON. Each toJSON writes its members in
 * ascending name order, as stored files expect sorted members, while the readers look members up
 * by name and so follow the order of the struct instead. AppConfiguration is the root: its
 * conversions carry the accounts, units, runs and e-mail settings, which have their own overloads
 * here. Only EmailSettings and AppConfiguration are reset to defaults before reading; the other
 * readers assign over whatever the record already holds.
 */
#include "Models.hpp"
#include "Platform/JSONReader.hpp"

namespace dorovuzeze {

// Two themes are shown under a name other than their stored one: "sage" reads as "Mint" and
// "graphite" as "Slate". Changing a title here leaves saved files valid, whereas changing the text
// in StoredCases would not. A theme added later falls to the default and is titled from its stored
// value, as "teal" becomes "Teal".
std::string title(AccentTheme theme) {
    switch (theme) {
        case AccentTheme::sage: return "Mint";
        case AccentTheme::graphite: return "Slate";
        default: return capitalizedTitle(rawValue(theme));
    }
}

std::string title(NotificationPolicy policy) { return capitalizedTitle(rawValue(policy)); }

std::string detail(NotificationPolicy policy) {
    switch (policy) {
        case NotificationPolicy::all: return "An email after every snapshot.";
        case NotificationPolicy::daily:
            return "One email covering every snapshot since the last summary, and never more than one a day.";
        case NotificationPolicy::off: return "No email for this backup.";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled cases can point out a newly added policy.
    return {};
}

// The first due moment is worked out here, from the schedule parameter and strictly after `now`: a
// daily 09:00 unit created at exactly 09:00 is first due the next day. A manual schedule leaves
// nextRun empty. isEnabled and lastDigestAt also stay empty, so a new unit carries no legacy flag
// and has no summary e-mail behind it.
SyncUnit::SyncUnit(UUID id, std::string name, std::string accountID, DriveLocation source,
                   std::string destinationPath, Bytes destinationBookmark, BackupSchedule schedule,
                   std::optional<std::int64_t> retentionDays, std::optional<AccentTheme> theme,
                   std::optional<NotificationPolicy> notifications, Date now, const CalendarContext& calendar)
    : id(id), name(std::move(name)), accountID(std::move(accountID)), source(std::move(source)),
      destinationPath(std::move(destinationPath)), destinationBookmark(std::move(destinationBookmark)),
      schedule(schedule), retentionDays(retentionDays), nextRun(schedule.next(now, calendar)), theme(theme),
      notifications(notifications) {}

// The unit's name and destination are copied, so the history line keeps what was true at the start
// even if the unit is later renamed or moved. The outcome keeps its default, running, and endedAt
// stays empty; emailSettings and notificationPolicy are not taken from the unit here.
RunRecord::RunRecord(const SyncUnit& unit, std::string accountEmail, bool notify)
    : id(UUID::random()), unitID(unit.id), unitName(unit.name), accountEmail(std::move(accountEmail)),
      destination(unit.destinationPath), startedAt(Date::now()), notify(notify) {}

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
    readMember(o, "id", v.id);
    readMember(o, "email", v.email);
    readMember(o, "name", v.name);
    readMember(o, "canSendEmail", v.canSendEmail);
}

void toJSON(JSONWriter& w, const DriveLocation& v) {
    w.beginObject();
    member(w, "id", v.id);
    member(w, "name", v.name);
    optionalMember(w, "sharedDriveID", v.sharedDriveID);
    w.endObject();
}

void fromJSON(const JSONValue& json, DriveLocation& v) {
    const JSONObject o = json.object();
    readMember(o, "id", v.id);
    readMember(o, "name", v.name);
    readMember(o, "sharedDriveID", v.sharedDriveID);
}

void toJSON(JSONWriter& w, const SyncUnit& v) {
    w.beginObject();
    member(w, "accountID", v.accountID);
    member(w, "destinationBookmark", v.destinationBookmark);
    member(w, "destinationPath", v.destinationPath);
    member(w, "id", v.id);
    // The legacy flag is still written while it holds a value, so loading and saving a unit does
    // not by itself drop it.
    optionalMember(w, "isEnabled", v.isEnabled);
    optionalMember(w, "lastDigestAt", v.lastDigestAt);
    member(w, "name", v.name);
    optionalMember(w, "nextRun", v.nextRun);
    optionalMember(w, "notifications", v.notifications);
    optionalMember(w, "retentionDays", v.retentionDays);
    member(w, "schedule", v.schedule);
    member(w, "source", v.source);
    optionalMember(w, "theme", v.theme);
    w.endObject();
}

void fromJSON(const JSONValue& json, SyncUnit& v) {
    const JSONObject o = json.object();
    readMember(o, "id", v.id);
    readMember(o, "name", v.name);
    readMember(o, "accountID", v.accountID);
    readMember(o, "source", v.source);
    readMember(o, "destinationPath", v.destinationPath);
    readMember(o, "destinationBookmark", v.destinationBookmark);
    readMember(o, "schedule", v.schedule);
    readMember(o, "retentionDays", v.retentionDays);
    readMember(o, "isEnabled", v.isEnabled);
    readMember(o, "nextRun", v.nextRun);
    readMember(o, "theme", v.theme);
    readMember(o, "notifications", v.notifications);
    readMember(o, "lastDigestAt", v.lastDigestAt);
}

void toJSON(JSONWriter& w, const EmailSettings& v) {
    w.beginObject();
    member(w, "accountID", v.accountID);
    member(w, "provider", v.provider);
    member(w, "recipient", v.recipient);
    w.endObject();
}

void fromJSON(const JSONValue& json, EmailSettings& v) {
    const JSONObject o = json.object();
    // Starting from defaults means a missing member ends up as disabled or empty text, not as a
    // leftover from an earlier use of `v`.
    v = EmailSettings{};
    if (const auto provider = o.optional("provider")) {
        const std::string text = readStoredText(*provider);
        // Tested before the lookup because "mailgun" is not among the stored cases and would
        // otherwise be refused. The account and recipient are still read below, and the next save
        // writes "disabled" in its place.
        if (text == "mailgun") {
            // Left by an earlier version that could send through Mailgun.
            v.provider = EmailProvider::disabled;
        } else if (const auto value = fromRawValue<EmailProvider>(text)) {
            v.provider = *value;
        } else {
            // The provider is decoded by hand instead of through the generic enumeration reader,
            // which would throw DecodingError; this way an unknown value carries a message of its
            // own.
            throw BackupError("Unsupported email provider.");
        }
    }
    readMemberOr(o, "accountID", v.accountID);
    readMemberOr(o, "recipient", v.recipient);
}

// The order here is also the order of `keys` in the reader below. A new field needs a line here,
// an entry in both `keys` and `Key`, and a read call.
void toJSON(JSONWriter& w, const RunRecord& v) {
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
    static constexpr std::array<std::string_view, 20> keys{
        "accountEmail", "destination",        "detail", "emailAttempts", "emailError", "emailSent",
        "emailSentAt",  "emailSettings",      "endedAt", "id",           "missedRuns", "nextEmailAttempt",
        "notificationPolicy", "notify",       "outcome", "snapshotID",   "startedAt",  "summary",
        "unitID",       "unitName"};
    // Each enumerator is the index of its name in `keys`, so the two lists must match position by
    // position: emailSent is 5 and keys[5] is "emailSent". A name inserted in only one of them
    // would shift every later member onto its neighbour's value. The enumeration is unscoped so
    // that a Key converts to an index without a cast.
    enum Key : std::size_t {
        accountEmail, destination, detail, emailAttempts, emailError, emailSent, emailSentAt, emailSettings,
        endedAt, id, missedRuns, nextEmailAttempt, notificationPolicy, notify, outcome, snapshotID, startedAt,
        summary, unitID, unitName
    };
    const auto m = json.object().members(keys);
    // Pairs the value found at a position with the name at that same position. The calls below run
    // in struct order, so when several members are bad, the first of them in that order is the one
    // whose error surfaces.
    auto read = [&](Key key, auto& out) { readFound(m[key], keys[key], out); };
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
    // Without this reset, a file lacking "runs" would leave an earlier list in a reused `v`. An
    // empty object therefore reads as schema version 1 with no accounts, units or runs and e-mail
    // disabled.
    v = AppConfiguration{};
    // The version is only stored; no member below is read differently because of it.
    readMemberOr(o, "schemaVersion", v.schemaVersion);
    readMemberOr(o, "accounts", v.accounts);
    readMemberOr(o, "units", v.units);
    readMemberOr(o, "runs", v.runs);
    readMemberOr(o, "email", v.email);
    readMemberOr(o, "usesImportedClient", v.usesImportedClient);
}

}  // namespace dorovuzeze
