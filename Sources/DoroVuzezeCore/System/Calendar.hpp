#pragma once
// Calendar arithmetic in an explicit time zone and locale (ICU underneath). Schedules and every
// date wording take one of these; the application passes the user's current one, tests fixed ones.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "System/Date.hpp"

namespace dorovuzeze {

class CalendarContext {
public:
    // An IANA zone id ("America/New_York") and an ICU locale id ("en_US"). An unknown zone id
    // falls back to GMT, as ICU does.
    CalendarContext(const std::string& timeZoneID, const std::string& localeID);
    // The user's zone (TZ, else the system's, read afresh each call) and default locale.
    static CalendarContext current();

    const std::string& timeZoneID() const;
    const std::string& localeID() const;

    // The earliest moment strictly after `after` whose local wall time is hour:minute:00, on the
    // given weekday (1 = Sunday ... 7 = Saturday) when one is given. A time skipped by a clock
    // change gives the first moment after the gap; a repeated time only its first occurrence, so
    // a daily time is due once on the day clocks go back. Out-of-range values give no date rather
    // than a rolled-over one.
    std::optional<Date> nextWallTime(Date after, std::int64_t hour, std::int64_t minute,
                                     std::optional<std::int64_t> weekday) const;

    // The full name of a weekday (1 = Sunday ... 7 = Saturday) in the locale; clamped to 1...7.
    std::string weekdayName(std::int64_t weekday) const;

    // The ICU objects, for the formatters (CalendarICU.hpp).
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit CalendarContext(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace dorovuzeze
