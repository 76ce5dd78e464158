#pragma once
// A backup unit: its Drive location, destination, schedule, accent and e-mail policy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Model/Schedule.hpp"
#include "Model/StoredCases.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONValue;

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
             std::optional<AccentTheme> theme, std::optional<NotificationPolicy> notifications, Date now = Date::now(),
             const CalendarContext& calendar = CalendarContext::current());

    AccentTheme accent() const { return theme.value_or(fallbackAccentTheme); }
    NotificationPolicy notificationPolicy() const { return notifications.value_or(NotificationPolicy::all); }

    bool operator==(const SyncUnit&) const = default;
};

void toJSON(JSONWriter& w, const DriveLocation& v);
void toJSON(JSONWriter& w, const SyncUnit& v);

void fromJSON(const JSONValue& json, DriveLocation& v);
void fromJSON(const JSONValue& json, SyncUnit& v);

}  // namespace dorovuzeze
