/*
 * Computes when backups fall due, counts the occurrences that were missed and words schedules and
 * countdowns. One step function maps a moment to the next due one, and both the planning of the
 * next run and the counting of missed runs go through it, so they follow the same rule. The
 * countdown and digest helpers work on plain time differences and need no schedule.
 */
#include "Model/Schedule.hpp"

#include <cmath>
#include <cstdio>

#include "Model/StoredCases.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

std::string title(ScheduleFrequency frequency) {
    // The stored value "tenMinutes" would otherwise be shown as "TenMinutes".
    if (frequency == ScheduleFrequency::tenMinutes) return "Every 10 minutes";
    return capitalizedTitle(rawValue(frequency));
}

// The step rule shared by `next` and `missedOccurrences`.
static std::optional<Date> step(const BackupSchedule& schedule, Date from, const CalendarContext& calendar) {
    // The short intervals are counted from the given moment and not aligned to the clock: hourly
    // from 10:07 gives 11:07. Daily and weekly ask the calendar for a wall-clock time, where a day
    // need not last 24 hours.
    switch (schedule.frequency) {
        case ScheduleFrequency::manual: return std::nullopt;
        case ScheduleFrequency::tenMinutes: return from.adding(600);
        case ScheduleFrequency::hourly: return from.adding(3600);
        case ScheduleFrequency::daily: return calendar.nextWallTime(from, schedule.hour, schedule.minute, std::nullopt);
        case ScheduleFrequency::weekly:
            return calendar.nextWallTime(from, schedule.hour, schedule.minute, schedule.weekday);
    }
    return std::nullopt;
}

std::optional<Date> BackupSchedule::next(Date after, const CalendarContext& calendar) const {
    return step(*this, after, calendar);
}

std::int64_t BackupSchedule::missedOccurrences(Date scheduledFor, Date now, double grace,
                                               const CalendarContext& calendar, std::int64_t limit) const {
    if (frequency == ScheduleFrequency::manual) return 0;
    // Written as a negation so that a difference that is not a number also counts as not late.
    if (!(now.timeIntervalSince(scheduledFor) > grace)) return 0;
    // Starts at one for the missed moment itself. Every ten minutes, due 09:00 and now 09:25 with
    // a grace of 60: 09:10 and 09:20 are added, 09:30 is past now, and the result is 3.
    std::int64_t count = 1;
    if (limit <= 1) return 1;
    Date cursor = scheduledFor;
    for (;;) {
        const auto next = step(*this, cursor, calendar);
        // Stopping when the step does not move forward keeps the loop from running endlessly.
        if (!next || *next <= cursor || *next > now) return count;
        ++count;
        cursor = *next;
        // The limit also bounds the work after a long time away.
        if (count == limit) return limit;
    }
}

static std::string clockTime(std::int64_t hour, std::int64_t minute) {
    // Large enough for two 64-bit numbers of 20 characters each, the colon and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(hour), static_cast<long long>(minute));
    return text;
}

std::string BackupSchedule::summary(const CalendarContext& calendar) const {
    switch (frequency) {
        case ScheduleFrequency::manual: return "On demand";
        case ScheduleFrequency::tenMinutes: return "Every 10 minutes";
        case ScheduleFrequency::hourly: return "Every hour";
        case ScheduleFrequency::daily: return "Daily at " + clockTime(hour, minute);
        case ScheduleFrequency::weekly: return calendar.weekdayName(weekday) + " at " + clockTime(hour, minute);
    }
    return {};
}

void toJSON(JSONWriter& w, const BackupSchedule& v) {
    w.beginObject();
    member(w, "frequency", v.frequency);
    member(w, "hour", v.hour);
    member(w, "minute", v.minute);
    member(w, "weekday", v.weekday);
    w.endObject();
}

void fromJSON(const JSONValue& json, BackupSchedule& v) {
    const JSONObject o = json.object();
    readMember(o, "frequency", v.frequency);
    readMember(o, "hour", v.hour);
    readMember(o, "minute", v.minute);
    readMember(o, "weekday", v.weekday);
}

namespace ScheduleCountdown {

std::optional<std::string> remaining(Date from, Date to) {
    const double interval = std::floor(to.timeIntervalSince(from));
    // Also turns away a target in the past and a difference that is not a number.
    if (!(interval >= 1)) return std::nullopt;
    // Far beyond any schedule; keeps the conversion defined.
    const auto s = static_cast<std::int64_t>(std::min(interval, 9.0e15));
    if (s < 60) return "less than a minute";
    if (s < 3600) return std::to_string(s / 60) + " min";
    if (s < 86400) {
        const std::int64_t h = s / 3600;
        // Whole minutes beyond the full hours: 3700 seconds is 61 minutes, so "1 hr 1 min".
        const std::int64_t m = s / 60 - h * 60;
        std::string text = std::to_string(h) + " hr";
        if (m != 0) text += " " + std::to_string(m) + " min";
        return text;
    }
    // From one day on minutes are dropped: 90000 seconds gives "1 day 1 hr".
    const std::int64_t d = s / 86400;
    const std::int64_t h = (s / 3600) % 24;
    std::string text = std::to_string(d) + (d == 1 ? " day" : " days");
    if (h != 0) text += " " + std::to_string(h) + " hr";
    return text;
}

}  // namespace ScheduleCountdown

namespace NotificationDigest {

bool isDue(std::optional<Date> lastSentAt, Date now, double interval) {
    // With no summary sent so far, the first one is due at once.
    if (!lastSentAt) return true;
    return now.timeIntervalSince(*lastSentAt) >= interval;
}

}  // namespace NotificationDigest

}  // namespace dorovuzeze
