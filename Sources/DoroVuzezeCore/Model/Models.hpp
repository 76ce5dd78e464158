#pragma once
// The records the system stores and exchanges, their JSON forms, and the rules they obey.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base64.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Cancellation.hpp"
#include "Platform/Date.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Files.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace dorovuzeze {

class JSONValue;
class JSONArray;

// ---------------------------------------------------------------------------------------------
// Backup records

// One item (file or folder) of a source listing.
struct SourceEntry {
    std::string id;
    std::string path;     // relative to the source root, "/"-separated, portable form
    std::string version;  // "directory" for folders
    std::string mimeType;
    std::int64_t size = 0;  // -1 when the source reports none, 0 for folders
    std::optional<std::string> md5;
    bool isDirectory = false;

    // The change key: id|version|mimeType|size|md5 (md5 empty when absent). The path is not in it.
    std::string fingerprint() const;
    // A Google-native document exported into an ordinary format on download.
    bool isExport() const;

    bool operator==(const SourceEntry&) const = default;
};

struct SnapshotEntry {
    SourceEntry source;
    std::optional<std::string> objectHash;  // SHA-256, 64 lower-case hex digits; absent for folders
    std::int64_t storedSize = 0;

    bool operator==(const SnapshotEntry&) const = default;
};

struct RunSummary {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t removed = 0;
    std::int64_t unchanged = 0;
    std::int64_t exported = 0;
    std::int64_t downloadedBytes = 0;

    std::int64_t changed() const { return added + updated + removed; }
    bool operator==(const RunSummary&) const = default;
};

struct Snapshot {
    std::int64_t schemaVersion = 1;
    UUID id;
    UUID unitID;
    Date startedAt;
    Date completedAt;
    std::vector<SnapshotEntry> entries;
    RunSummary summary;

    Snapshot() = default;
    Snapshot(UUID id, UUID unitID, Date startedAt, Date completedAt, std::vector<SnapshotEntry> entries,
             RunSummary summary)
        : id(id), unitID(unitID), startedAt(startedAt), completedAt(completedAt), entries(std::move(entries)),
          summary(summary) {}

    bool operator==(const Snapshot&) const = default;
};

void toJSON(JSONWriter& w, const SourceEntry& v);
void toJSON(JSONWriter& w, const SnapshotEntry& v);
void toJSON(JSONWriter& w, const RunSummary& v);
void toJSON(JSONWriter& w, const Snapshot& v);
void fromJSON(const JSONValue& json, SourceEntry& v);
void fromJSON(const JSONValue& json, SnapshotEntry& v);
void fromJSON(const JSONValue& json, RunSummary& v);
void fromJSON(const JSONValue& json, Snapshot& v);
// Reads every member of a snapshot but its entries, whose array goes to `entries` instead.
void readSnapshotMembers(const JSONValue& json, Snapshot& v, const std::function<void(const JSONArray&)>& entries);

// What the user is told when the destination, or the repository on it, is not there (an unplugged
// disk, a share that went away, a repository removed) or is not the one expected.
inline constexpr const char* destinationUnavailableMessage =
    "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
inline BackupError destinationUnavailableError() {
    return BackupError(destinationUnavailableMessage, ErrorKind::destinationUnavailable);
}
// What the user is told when a file a download should have left in place is not there.
inline std::string missingDownloadMessage(const std::string& path) { return "A downloaded file is missing: " + path; }

// What a backup run downloads from. Both operations may block and throw; cancellation of the
// token surfaces as CancellationError.
class BackupSource {
public:
    virtual ~BackupSource() = default;
    // Every folder and file below the source root exactly once, paths relative to the root.
    virtual std::vector<SourceEntry> inventory(const CancellationToken& cancel) = 0;
    // At most 32 file entries; returns, in their order, where below `root` (a folder that exists)
    // each one's content is now a regular file. The names there are the source's own: a user's
    // name never reaches a destination disk, whose file system may refuse it.
    virtual std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                        const std::filesystem::path& root,
                                                        const CancellationToken& cancel) = 0;
    // How many calls of download() may run at once, each on its own thread; one by default.
    virtual std::size_t concurrentDownloads() const { return 1; }
};

// ---------------------------------------------------------------------------------------------
// JSON files

namespace JSONFile {

// Writes already-encoded bytes atomically (flushed before the rename), then sets mode 0600.
void writeBytes(const std::string& bytes, const std::filesystem::path& url);

// Writes the pretty-printed text `encode` makes, piece by piece as it is made, atomically
// (flushed before the rename), then sets mode 0600. Nothing is replaced when `encode` throws.
void writeEncoded(const std::function<void(JSONWriter&)>& encode, const std::filesystem::path& url);

// The same, unless the text would be longer than `maxBytes`: then nothing is replaced and the
// text's length is returned.
std::optional<std::size_t> writeEncodedWithin(const std::function<void(JSONWriter&)>& encode,
                                              const std::filesystem::path& url, std::size_t maxBytes);

// Encodes pretty-printed with sorted members and writes atomically with mode 0600.
template <typename T>
void write(const T& value, const std::filesystem::path& url) {
    writeEncoded([&value](JSONWriter& writer) { writeValue(writer, value); }, url);
}

// The same within `maxBytes` (see writeEncodedWithin).
template <typename T>
std::optional<std::size_t> writeWithin(const T& value, const std::filesystem::path& url, std::size_t maxBytes) {
    return writeEncodedWithin([&value](JSONWriter& writer) { writeValue(writer, value); }, url, maxBytes);
}

// The size limit of a read that names none: it fits "Configuration.json", the largest file read
// this way, with years of run history.
inline constexpr std::size_t defaultSizeLimit = 64'000'000;

// Parses the whole file and hands the root to `read` (see parseJSONFile).
void readRoot(const std::filesystem::path& url, std::size_t maxBytes,
              const std::function<void(const JSONValue&)>& read);

template <typename T>
T read(const std::filesystem::path& url, std::size_t maxBytes = defaultSizeLimit) {
    T value{};
    readRoot(url, maxBytes, [&](const JSONValue& root) { fromJSON(root, value); });
    return value;
}

}  // namespace JSONFile

// ---------------------------------------------------------------------------------------------
// Path rules

namespace BackupPaths {

// Throws BackupError "Unsafe path in backup: <path>" for an empty, absolute, NUL-containing path,
// one that is not valid UTF-8 (named with U+FFFD for each bad sequence) or one with an empty, "."
// or ".." component.
void validate(std::string_view path);
// Validates every path, then refuses case/NFC collisions and files that stand where a folder is.
void validateEntries(const std::vector<SourceEntry>& entries);
// The same rules over the sources of snapshot entries, without copying them.
void validateEntries(const std::vector<SnapshotEntry>& entries);
// One item as the rules see it.
struct PathItem {
    std::string_view path;
    bool isDirectory = false;
};
// The same rules over `count` items given by index, for listings held in other forms.
void validateEntries(std::size_t count, const std::function<PathItem(std::size_t)>& item);
// The key under which two paths collide: NFC, then lower-cased.
std::string collisionKey(std::string_view path);

}  // namespace BackupPaths


// ---------------------------------------------------------------------------------------------
// Enumerations stored as text

// Each stored enumeration lists its cases with their stored values, in `allCases` order.
template <typename E>
struct StoredCases;

template <typename E>
concept StoredEnum = requires { StoredCases<E>::cases; };

template <StoredEnum E>
constexpr auto allCases() {
    constexpr auto& cases = StoredCases<E>::cases;
    std::array<E, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].first;
    return out;
}

template <StoredEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [item, text] : StoredCases<E>::cases)
        if (item == value) return text;
    return {};
}

template <StoredEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, stored] : StoredCases<E>::cases)
        if (stored == text) return item;
    return std::nullopt;
}

// The stored value with its first letter in upper case ("daily" -> "Daily").
std::string capitalizedTitle(std::string_view rawValue);

// A JSON string member's text; anything else throws DecodingError.
std::string readStoredText(const JSONValue& json);

template <StoredEnum E>
void toJSON(JSONWriter& w, E value) {
    w.string(rawValue(value));
}

// A value that is not one of the cases fails the read.
template <StoredEnum E>
void fromJSON(const JSONValue& json, E& out) {
    const std::string text = readStoredText(json);
    const auto value = fromRawValue<E>(text);
    if (!value) throw DecodingError("unknown stored value \"" + text + "\"");
    out = *value;
}

// ---------------------------------------------------------------------------------------------
// Schedules and countdown wording

enum class ScheduleFrequency { manual, tenMinutes, hourly, daily, weekly };

template <>
struct StoredCases<ScheduleFrequency> {
    static constexpr std::array<std::pair<ScheduleFrequency, std::string_view>, 5> cases{{
        {ScheduleFrequency::manual, "manual"},
        {ScheduleFrequency::tenMinutes, "tenMinutes"},
        {ScheduleFrequency::hourly, "hourly"},
        {ScheduleFrequency::daily, "daily"},
        {ScheduleFrequency::weekly, "weekly"},
    }};
};

// "Manual", "Every 10 minutes", "Hourly", "Daily", "Weekly".
std::string title(ScheduleFrequency frequency);

struct BackupSchedule {
    ScheduleFrequency frequency = ScheduleFrequency::daily;
    std::int64_t hour = 9;     // 0-23, for daily and weekly
    std::int64_t minute = 0;   // 0-59, for daily and weekly
    std::int64_t weekday = 2;  // weekly: 1 = Sunday ... 7 = Saturday

    // The next due moment strictly after `after`; nothing for manual schedules or when the
    // calendar has no such moment (an hour of 25, a weekday of 9).
    std::optional<Date> next(Date after, const CalendarContext& calendar) const;
    // The missed moment and every later due moment up to and including `now`; 0 while the delay
    // is within `grace` seconds, never more than `limit` (and 1 when limit is 1 or less).
    std::int64_t missedOccurrences(Date scheduledFor, Date now, double grace, const CalendarContext& calendar,
                                   std::int64_t limit) const;
    // "On demand", "Every 10 minutes", "Every hour", "Daily at 07:05", "Monday at 09:05".
    std::string summary(const CalendarContext& calendar = CalendarContext::current()) const;

    bool operator==(const BackupSchedule&) const = default;
};

void toJSON(JSONWriter& w, const BackupSchedule& v);
void fromJSON(const JSONValue& json, BackupSchedule& v);

namespace ScheduleCountdown {

// "less than a minute", "5 min", "1 hr 1 min", "2 days", "1 day 1 hr"; nothing under a second.
std::optional<std::string> remaining(Date from, Date to);

}  // namespace ScheduleCountdown

namespace NotificationDigest {

// The shortest time between two daily summary e-mails of one unit.
inline constexpr double interval = 86400;

bool isDue(std::optional<Date> lastSentAt, Date now, double interval = NotificationDigest::interval);

}  // namespace NotificationDigest

// ---------------------------------------------------------------------------------------------
// Configuration records

struct GoogleAccount {
    std::string id;  // Google subject id; its token is stored under "google." + id
    std::string email;
    std::string name;
    bool canSendEmail = false;

    bool operator==(const GoogleAccount&) const = default;
};

struct DriveLocation {
    std::string id;  // "root" is My Drive itself
    std::string name;
    std::optional<std::string> sharedDriveID;

    bool operator==(const DriveLocation&) const = default;
};

enum class AccentTheme { blue, sage, teal, indigo, violet, coral, sunshine, graphite };

template <>
struct StoredCases<AccentTheme> {
    static constexpr std::array<std::pair<AccentTheme, std::string_view>, 8> cases{{
        {AccentTheme::blue, "blue"},
        {AccentTheme::sage, "sage"},
        {AccentTheme::teal, "teal"},
        {AccentTheme::indigo, "indigo"},
        {AccentTheme::violet, "violet"},
        {AccentTheme::coral, "coral"},
        {AccentTheme::sunshine, "sunshine"},
        {AccentTheme::graphite, "graphite"},
    }};
};

inline constexpr AccentTheme fallbackAccentTheme = AccentTheme::blue;

// "Blue", "Mint", "Teal", "Indigo", "Violet", "Coral", "Sunshine", "Slate".
std::string title(AccentTheme theme);

enum class NotificationPolicy { all, daily, off };

template <>
struct StoredCases<NotificationPolicy> {
    static constexpr std::array<std::pair<NotificationPolicy, std::string_view>, 3> cases{{
        {NotificationPolicy::all, "all"},
        {NotificationPolicy::daily, "daily"},
        {NotificationPolicy::off, "off"},
    }};
};

std::string title(NotificationPolicy policy);
// The caption under the policy's choice.
std::string detail(NotificationPolicy policy);

struct SyncUnit {
    UUID id;  // also the name of its repository folder
    std::string name;
    std::string accountID;
    DriveLocation source;
    std::string destinationPath;
    Bytes destinationBookmark;
    BackupSchedule schedule;
    std::optional<std::int64_t> retentionDays;  // absent or < 1 keeps every snapshot
    std::optional<bool> isEnabled;              // legacy, read only to migrate
    std::optional<Date> nextRun;                // absent for manual units
    std::optional<AccentTheme> theme;
    std::optional<NotificationPolicy> notifications;
    std::optional<Date> lastDigestAt;

    SyncUnit() = default;
    // A new unit, next due at its schedule's first moment after `now`.
    SyncUnit(UUID id, std::string name, std::string accountID, DriveLocation source, std::string destinationPath,
             Bytes destinationBookmark, BackupSchedule schedule, std::optional<std::int64_t> retentionDays,
             std::optional<AccentTheme> theme, std::optional<NotificationPolicy> notifications,
             Date now = Date::now(), const CalendarContext& calendar = CalendarContext::current());

    AccentTheme accent() const { return theme.value_or(fallbackAccentTheme); }
    NotificationPolicy notificationPolicy() const { return notifications.value_or(NotificationPolicy::all); }

    bool operator==(const SyncUnit&) const = default;
};

enum class EmailProvider { disabled, gmail };

template <>
struct StoredCases<EmailProvider> {
    static constexpr std::array<std::pair<EmailProvider, std::string_view>, 2> cases{{
        {EmailProvider::disabled, "disabled"},
        {EmailProvider::gmail, "gmail"},
    }};
};

struct EmailSettings {
    EmailProvider provider = EmailProvider::disabled;
    std::string accountID;  // the sending account
    std::string recipient;

    bool operator==(const EmailSettings&) const = default;
};

enum class RunOutcome { running, succeeded, failed, cancelled, interrupted };

template <>
struct StoredCases<RunOutcome> {
    static constexpr std::array<std::pair<RunOutcome, std::string_view>, 5> cases{{
        {RunOutcome::running, "running"},
        {RunOutcome::succeeded, "succeeded"},
        {RunOutcome::failed, "failed"},
        {RunOutcome::cancelled, "cancelled"},
        {RunOutcome::interrupted, "interrupted"},
    }};
};

// One line of run history with its e-mail delivery state. Identified by `id`.
struct RunRecord {
    UUID id;
    UUID unitID;
    std::string unitName;
    std::string accountEmail;
    std::string destination;
    Date startedAt;
    std::optional<Date> endedAt;
    RunOutcome outcome = RunOutcome::running;
    RunSummary summary;
    std::optional<std::string> detail;
    std::optional<UUID> snapshotID;
    bool emailSent = false;
    std::optional<Date> emailSentAt;
    std::optional<std::string> emailError;
    std::int64_t emailAttempts = 0;
    std::optional<Date> nextEmailAttempt;
    bool notify = false;
    std::optional<EmailSettings> emailSettings;
    std::optional<std::int64_t> missedRuns;
    std::optional<NotificationPolicy> notificationPolicy;

    RunRecord() = default;
    // A new running record of the unit, started now, with a fresh id.
    RunRecord(const SyncUnit& unit, std::string accountEmail, bool notify);
};

struct AppConfiguration {
    std::int64_t schemaVersion = 1;
    std::vector<GoogleAccount> accounts;
    std::vector<SyncUnit> units;
    std::vector<RunRecord> runs;  // newest first
    EmailSettings email;
    bool usesImportedClient = false;
};

void toJSON(JSONWriter& w, const GoogleAccount& v);
void toJSON(JSONWriter& w, const DriveLocation& v);
void toJSON(JSONWriter& w, const SyncUnit& v);
void toJSON(JSONWriter& w, const EmailSettings& v);
void toJSON(JSONWriter& w, const RunRecord& v);
void toJSON(JSONWriter& w, const AppConfiguration& v);
void fromJSON(const JSONValue& json, GoogleAccount& v);
void fromJSON(const JSONValue& json, DriveLocation& v);
void fromJSON(const JSONValue& json, SyncUnit& v);
// An unknown provider throws BackupError "Unsupported email provider."; "mailgun" reads as disabled.
void fromJSON(const JSONValue& json, EmailSettings& v);
void fromJSON(const JSONValue& json, RunRecord& v);
// Every member may be missing; one that is present must be well formed.
void fromJSON(const JSONValue& json, AppConfiguration& v);

// ---------------------------------------------------------------------------------------------
// E-mail status, e-mail settings rules and Drive link

// Whether the whole text (nothing trimmed) is an e-mail address: the system's one address
// pattern, ^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,}$
// with no line break allowed before the end. Linear in the length of the text.
bool isEmailAddress(std::string_view text);

struct RunEmailStatus {
    enum class Tone { sent, pending, problem, off };

    std::string text;       // full sentence for the run's detail line
    std::string shortText;  // compact rows
    Tone tone = Tone::pending;

    // The delivery state of a run; sending times in the calendar's short time format.
    static RunEmailStatus of(const RunRecord& run, const CalendarContext& calendar = CalendarContext::current());

    bool operator==(const RunEmailStatus&) const = default;
};

namespace EmailDefaults {

// Gmail summaries switched on when the first connected account may send mail; nothing when the
// settings stay as they are.
std::optional<EmailSettings> applying(const EmailSettings& current, const GoogleAccount& connecting,
                                      bool isFirstAccount);

}  // namespace EmailDefaults

namespace EmailSettingsValidation {

// Whether a stored credential exists for an account id.
using CredentialCheck = std::function<bool(const std::string& accountID)>;

// The message of the first failed check, or nothing when the settings may be used.
std::optional<std::string> error(const EmailSettings& settings, const std::vector<GoogleAccount>& accounts,
                                 const CredentialCheck& credentialAvailable);
// Changed settings that pass every check.
bool canSave(const EmailSettings& draft, const EmailSettings& current, const std::vector<GoogleAccount>& accounts,
             const CredentialCheck& credentialAvailable);

}  // namespace EmailSettingsValidation

namespace DriveLink {

// The Google Drive web page of a location, opened in the given account when its address is
// valid; nothing for an id that could change what the link points at.
std::optional<std::string> folder(const DriveLocation& location, const std::optional<std::string>& accountEmail);

}  // namespace DriveLink

}  // namespace dorovuzeze
