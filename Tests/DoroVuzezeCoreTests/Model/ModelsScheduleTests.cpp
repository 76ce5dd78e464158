/*
 * Pins how a schedule finds its next run, how many runs count as missed, and how schedules and
 * countdowns are worded. Expected moments are built from wall time plus a UTC offset, so they do
 * not depend on the calendar code under test. Two shared calendars fix zone and locale: New York
 * for clock changes, UTC for plain counting.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "Model/Schedule.hpp"
#include "Model/StoredCases.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"

using namespace dorovuzeze;

namespace {

// A moment given as local wall time with its UTC offset in hours.
Date at(int year, int month, int day, int hour, int minute, double second, int offsetHours) {
    // Zeroing the struct leaves tm_sec at 0; the seconds are added at the end as a double, so a
    // fraction would survive.
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so June 2026 is stored as 126 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // timegm reads the fields as UTC, so the offset has to be taken off: 09:00 at -4 becomes 09:00
    // + 4 h = 13:00 UTC.
    return Date::fromUnix(static_cast<double>(timegm(&tm)) - offsetHours * 3600.0 + second);
}

const CalendarContext newYork("America/New_York", "en_US");
const CalendarContext utc("UTC", "en_US");

// The weekday is only a filler here, since daily runs fall on every day.
BackupSchedule daily(int hour, int minute) { return {ScheduleFrequency::daily, hour, minute, 2}; }

}  // namespace

TEST(BackupSchedule, NextFollowsWallTimeAcrossClockChanges) {
    struct Case {
        const char* name;
        BackupSchedule schedule;
        Date after;
        std::optional<Date> expected;
    };
    // On 8 March 2026 New York skips from 02:00 to 03:00, so 02:30 does not exist and the run
    // moves to 03:00. On 1 November 01:30 happens twice, and only the first one, at -4, is a run.
    // Hourly runs add elapsed time instead: 01:30 at -5 plus 3600 seconds reads 03:30 at -4.
    // Weekdays count from Sunday as 1, so 2 is Monday and 7 is Saturday; values outside the ranges
    // give no next run.
    const Case cases[] = {
        {"exactly at the time steps a day", daily(9, 0), at(2026, 6, 10, 9, 0, 0, -4), at(2026, 6, 11, 9, 0, 0, -4)},
        {"a second before is the same day", daily(9, 0), at(2026, 6, 10, 8, 59, 59, -4), at(2026, 6, 10, 9, 0, 0, -4)},
        {"second 0 is part of the match", daily(9, 0), at(2026, 6, 10, 9, 0, 30, -4), at(2026, 6, 11, 9, 0, 0, -4)},
        {"spring forward gap gives 03:00", daily(2, 30), at(2026, 3, 8, 0, 0, 0, -5), at(2026, 3, 8, 3, 0, 0, -4)},
        {"fall back gives the first 01:30", daily(1, 30), at(2026, 11, 1, 0, 0, 0, -4), at(2026, 11, 1, 1, 30, 0, -4)},
        {"after the first 01:30 the next day", daily(1, 30), at(2026, 11, 1, 1, 30, 0, -4),
         at(2026, 11, 2, 1, 30, 0, -5)},
        {"between the two 01:30s the next day", daily(1, 30), at(2026, 11, 1, 1, 10, 0, -5),
         at(2026, 11, 2, 1, 30, 0, -5)},
        {"weekly Monday 09:00 from Monday 10:00",
         {ScheduleFrequency::weekly, 9, 0, 2},
         at(2026, 6, 8, 10, 0, 0, -4),
         at(2026, 6, 15, 9, 0, 0, -4)},
        {"weekly Saturday from Monday",
         {ScheduleFrequency::weekly, 18, 15, 7},
         at(2026, 6, 8, 10, 0, 0, -4),
         at(2026, 6, 13, 18, 15, 0, -4)},
        {"ten minutes",
         {ScheduleFrequency::tenMinutes, 9, 0, 2},
         at(2026, 6, 8, 10, 0, 0, -4),
         at(2026, 6, 8, 10, 10, 0, -4)},
        {"hourly across the gap",
         {ScheduleFrequency::hourly, 9, 0, 2},
         at(2026, 3, 8, 1, 30, 0, -5),
         at(2026, 3, 8, 3, 30, 0, -4)},
        {"manual", {ScheduleFrequency::manual, 9, 0, 2}, at(2026, 6, 8, 10, 0, 0, -4), std::nullopt},
        {"hour 25", daily(25, 0), at(2026, 6, 8, 10, 0, 0, -4), std::nullopt},
        {"minute 60", daily(9, 60), at(2026, 6, 8, 10, 0, 0, -4), std::nullopt},
        {"weekday 9", {ScheduleFrequency::weekly, 9, 0, 9}, at(2026, 6, 8, 10, 0, 0, -4), std::nullopt},
        {"weekday 0", {ScheduleFrequency::weekly, 9, 0, 0}, at(2026, 6, 8, 10, 0, 0, -4), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto next = c.schedule.next(c.after, newYork);
        // Ends the test on a mismatch, because the comparison below dereferences the expected
        // value.
        ASSERT_EQ(next.has_value(), c.expected.has_value()) << c.name;
        if (next) {
            EXPECT_EQ(next->unixSeconds(), c.expected->unixSeconds()) << c.name;
        }
    }
}

TEST(BackupSchedule, MissedOccurrencesCountsUpToNow) {
    struct Case {
        const char* name;
        BackupSchedule schedule;
        Date scheduledFor;
        Date now;
        std::int64_t limit;
        std::int64_t expected;
    };
    const BackupSchedule hourly{ScheduleFrequency::hourly, 9, 0, 2};
    const BackupSchedule tenMinutes{ScheduleFrequency::tenMinutes, 9, 0, 2};
    const Date eight = at(2026, 6, 8, 8, 0, 0, 0);
    // The scheduled run itself counts once the grace has passed: at 10:30 the runs of 08:00, 09:00
    // and 10:00 make 3, and 8 to 28 June at 08:00 makes 21. Twenty days of ten-minute runs would
    // be 2881, so the limit cuts them to 1000. A limit of 0 still gives 1, as does a schedule with
    // no later moment, because the first missed run is counted in either case.
    const Case cases[] = {
        {"hourly two and a half hours late", hourly, eight, at(2026, 6, 8, 10, 30, 0, 0), 1000, 3},
        {"exactly at the grace", hourly, eight, at(2026, 6, 8, 8, 5, 0, 0), 1000, 0},
        {"a second past the grace", hourly, eight, at(2026, 6, 8, 8, 5, 1, 0), 1000, 1},
        {"the moment equal to now counts", daily(9, 0), at(2026, 6, 8, 9, 0, 0, 0), at(2026, 6, 10, 9, 0, 0, 0), 1000,
         3},
        {"ten minutes, twenty days, limit 1000", tenMinutes, eight, eight.adding(20 * 86400), 1000, 1000},
        {"daily, twenty days, limit 1000", daily(8, 0), eight, eight.adding(20 * 86400), 1000, 21},
        {"limit 0", hourly, eight, at(2026, 6, 8, 10, 30, 0, 0), 0, 1},
        {"limit 2", hourly, eight, at(2026, 6, 8, 10, 30, 0, 0), 2, 2},
        {"manual", {ScheduleFrequency::manual, 9, 0, 2}, eight, eight.adding(86400), 1000, 0},
        {"no later moment", {ScheduleFrequency::weekly, 9, 0, 9}, eight, eight.adding(30 * 86400), 1000, 1},
    };
    // The 300 is the grace in seconds: at 08:05:00 nothing is missed yet, at 08:05:01 one run is.
    for (const auto& c : cases)
        EXPECT_EQ(c.schedule.missedOccurrences(c.scheduledFor, c.now, 300, utc, c.limit), c.expected) << c.name;
}

TEST(BackupSchedule, SummaryAndTitlesUseTheLocale) {
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::manual, 9, 0, 2}.summary(utc)), "On demand");
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::tenMinutes, 9, 0, 2}.summary(utc)), "Every 10 minutes");
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::hourly, 9, 0, 2}.summary(utc)), "Every hour");
    EXPECT_EQ(daily(7, 5).summary(utc), "Daily at 07:05");
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::weekly, 9, 5, 2}.summary(utc)), "Monday at 09:05");
    // For the wording, a weekday out of range is drawn to the nearest valid one, 0 to Sunday and 9
    // to Saturday, although next gives no moment for the same values.
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::weekly, 9, 5, 0}.summary(utc)), "Sunday at 09:05");
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::weekly, 9, 5, 9}.summary(utc)), "Saturday at 09:05");
    // Only the weekday name follows the locale; the word "at" stays English.
    EXPECT_EQ((BackupSchedule{ScheduleFrequency::weekly, 21, 0, 2}.summary(CalendarContext("Europe/Berlin", "de_DE"))),
              "Montag at 21:00");

    std::vector<std::string> titles;
    for (auto frequency : allCases<ScheduleFrequency>()) titles.push_back(title(frequency));
    // The order of allCases is pinned along with the titles.
    EXPECT_EQ(titles, (std::vector<std::string>{"Manual", "Every 10 minutes", "Hourly", "Daily", "Weekly"}));
}

TEST(ScheduleCountdown, RemainingWording) {
    const Date start(800000000);
    // At most two units are shown and smaller rests are cut off, not rounded: 50 h 30 min becomes
    // "2 days 2 hr". A unit of zero is dropped without the next one moving up, so 24 h 59 min is
    // "1 day". Below one full second there is no text at all.
    const std::pair<double, std::optional<std::string>> cases[] = {
        {0.9, std::nullopt},
        {-30, std::nullopt},
        {1, "less than a minute"},
        {59, "less than a minute"},
        {60, "1 min"},
        {3599, "59 min"},
        {3600, "1 hr"},
        {3660, "1 hr 1 min"},
        {24 * 3600 + 59 * 60, "1 day"},
        {25 * 3600, "1 day 1 hr"},
        {48 * 3600, "2 days"},
        {50 * 3600 + 30 * 60, "2 days 2 hr"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(ScheduleCountdown::remaining(start, start.adding(seconds)), expected) << seconds;
}

TEST(NotificationDigest, IsDueAfterOneDay) {
    const Date last(800000000);
    // With no earlier digest, one is due at once.
    EXPECT_TRUE(NotificationDigest::isDue(std::nullopt, last));
    // Half a second short of a day is not rounded up, while exactly 86400 seconds is enough.
    EXPECT_FALSE(NotificationDigest::isDue(last, last.adding(86399.5)));
    EXPECT_TRUE(NotificationDigest::isDue(last, last.adding(86400)));
    // The third argument replaces the interval of one day, here with ten seconds.
    EXPECT_TRUE(NotificationDigest::isDue(last, last.adding(10), 10));
}
