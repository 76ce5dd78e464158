/*
 * Builds backup units, stores them as JSON and words their theme and notification choices. A new
 * unit gets its first due moment from its schedule at construction, whereas a unit read back takes
 * the stored moment and does not compute it again. Titles come from the stored enumeration values
 * unless a case has its own wording.
 */
#include "Model/SyncUnit.hpp"

#include "Model/Schedule.hpp"
#include "Model/StoredCases.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

std::string title(AccentTheme theme) {
    // Two themes are shown under other names than they are stored: `sage` appears as "Mint" and
    // `graphite` as "Slate". Changing a title here leaves saved units readable, while changing the
    // stored value would not.
    switch (theme) {
        case AccentTheme::sage: return "Mint";
        case AccentTheme::graphite: return "Slate";
        default: return capitalizedTitle(rawValue(theme));
    }
}

std::string title(NotificationPolicy policy) { return capitalizedTitle(rawValue(policy)); }

std::string detail(NotificationPolicy policy) {
    // Has no default case, so compilers that check enumeration switches can point out a policy
    // added without a text.
    switch (policy) {
        case NotificationPolicy::all: return "An email after every snapshot.";
        case NotificationPolicy::daily:
            return "One email covering every snapshot since the last summary, and never more than one a day.";
        case NotificationPolicy::off: return "No email for this backup.";
    }
    return {};
}

// `nextRun` is computed from the `schedule` parameter, not the member, so it does not depend on
// the order in which the members are declared. A manual schedule leaves it empty. `isEnabled` and
// `lastDigestAt` are not set here and keep their defaults.
SyncUnit::SyncUnit(UUID id, std::string name, std::string accountID, DriveLocation source, std::string destinationPath,
                   Bytes destinationBookmark, BackupSchedule schedule, std::optional<std::int64_t> retentionDays,
                   std::optional<AccentTheme> theme, std::optional<NotificationPolicy> notifications, Date now,
                   const CalendarContext& calendar)
    : id(id), name(std::move(name)), accountID(std::move(accountID)), source(std::move(source)),
      destinationPath(std::move(destinationPath)), destinationBookmark(std::move(destinationBookmark)),
      schedule(schedule), retentionDays(retentionDays), nextRun(schedule.next(now, calendar)), theme(theme),
      notifications(notifications) {}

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

// Members go out in alphabetical order; a field added here needs a matching read below, or it is
// lost on the next load and save.
void toJSON(JSONWriter& w, const SyncUnit& v) {
    w.beginObject();
    member(w, "accountID", v.accountID);
    member(w, "destinationBookmark", v.destinationBookmark);
    member(w, "destinationPath", v.destinationPath);
    member(w, "id", v.id);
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
    // Members are looked up by name one at a time, without the key table used for run records and
    // snapshot entries.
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
    // Taken as stored, even if it is already past, so a run that fell due while the program was
    // closed can still be recognised as missed.
    readMember(o, "nextRun", v.nextRun);
    readMember(o, "theme", v.theme);
    readMember(o, "notifications", v.notifications);
    readMember(o, "lastDigestAt", v.lastDigestAt);
}

}  // namespace dorovuzeze
