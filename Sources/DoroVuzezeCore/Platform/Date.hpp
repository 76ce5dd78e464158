/*
 * Converts a time between the stored 2001-based seconds and Unix seconds, the system clock and ICU
 * milliseconds, going through Unix seconds for ICU, so referenceOffset is applied in one place.
 */
#pragma once
// A point in time as seconds since 2001-01-01T00:00:00Z, the stored form of every date.
#include <chrono>
#include <compare>

namespace dorovuzeze {

struct Date {
    // Seconds from 1970-01-01 to 2001-01-01.
    static constexpr double referenceOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    // A default Date is the reference instant itself, 0 seconds, and so cannot be told apart from
    // a real time at that instant.
    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSinceReferenceDate(seconds) {}

    static Date now();
    static constexpr Date fromUnix(double unixSeconds) { return Date(unixSeconds - referenceOffset); }
    static Date fromSystemClock(std::chrono::system_clock::time_point time);

    constexpr double unixSeconds() const { return secondsSinceReferenceDate + referenceOffset; }
    std::chrono::system_clock::time_point toSystemClock() const;
    // ICU's UDate: milliseconds since 1970.
    constexpr double icuMilliseconds() const { return unixSeconds() * 1000.0; }
    // 978307201000 ms becomes 978307201 Unix seconds, then 1 stored second.
    static constexpr Date fromICUMilliseconds(double ms) { return fromUnix(ms / 1000.0); }

    constexpr double timeIntervalSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }
    constexpr Date adding(double seconds) const { return Date(secondsSinceReferenceDate + seconds); }

    // Ordering over a double is partial: a NaN date is neither less than, equal to nor greater
    // than another.
    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;
};

}  // namespace dorovuzeze
