#pragma once
// Backup schedules, countdown wording and the daily summary interval.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Model/StoredCases.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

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

}  // namespace dorovuzeze
