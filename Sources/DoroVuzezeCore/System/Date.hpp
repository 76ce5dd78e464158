#pragma once
// A point in time as seconds since 2001-01-01T00:00:00Z, the stored form of every date.
#include <chrono>
#include <compare>

namespace dorovuzeze {

struct Date {
    // Seconds from 1970-01-01 to 2001-01-01.
    static constexpr double referenceOffset = 978307200.0;
    // The whole seconds since 1970 that the system clock holds on both sides (its count of
    // nanoseconds: about the years 1678 to 2262), one second inside its limits.
    static constexpr double systemClockSpan = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1);

    double secondsSinceReferenceDate = 0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSinceReferenceDate(seconds) {}

    static Date now();
    static constexpr Date fromUnix(double unixSeconds) { return Date(unixSeconds - referenceOffset); }
    static Date fromSystemClock(std::chrono::system_clock::time_point time);

    constexpr double unixSeconds() const { return secondsSinceReferenceDate + referenceOffset; }
    // Whether the system clock can hold this date; stored dates outside its span are refused.
    constexpr bool isRepresentable() const {
        const double unix = unixSeconds();
        return unix >= -systemClockSpan && unix <= systemClockSpan;  // false for NaN
    }
    // The nearest date the system clock can hold (NaN: the latest, a moment that never comes).
    constexpr Date clamped() const {
        if (isRepresentable()) return *this;
        const double unix = unixSeconds();
        return fromUnix(unix < 0 ? -systemClockSpan : systemClockSpan);
    }
    // Dates outside the clock's span come out at its ends.
    std::chrono::system_clock::time_point toSystemClock() const;
    // ICU's UDate: milliseconds since 1970.
    constexpr double icuMilliseconds() const { return unixSeconds() * 1000.0; }
    static constexpr Date fromICUMilliseconds(double ms) { return fromUnix(ms / 1000.0); }

    constexpr double timeIntervalSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }
    constexpr Date adding(double seconds) const { return Date(secondsSinceReferenceDate + seconds); }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;
};

}  // namespace dorovuzeze
