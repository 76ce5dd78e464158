#pragma once
// The wording of byte counts and dates, shared by the e-mails and the views.
#include <cstdint>
#include <string>

#include "System/Calendar.hpp"
#include "System/Date.hpp"

namespace dorovuzeze {

// A byte count in the file style: decimal multiples of 1000; "N bytes" ("1 byte") below 1000,
// then KB with no decimals, MB with one, GB and above with two, trailing zeros dropped
// ("1 KB", "1.5 MB", "1.23 GB"). The decimal separator is the locale's.
std::string formatByteCount(std::int64_t bytes, const CalendarContext& context = CalendarContext::current());

enum class DateStyle { none, shortStyle, medium, longStyle, full };

// A date and/or time in the context's locale and zone with the platform's styles
// (medium date + short time is "Dec 18, 2026, 9:41 AM" in US English).
std::string formatDate(Date date, DateStyle dateStyle, DateStyle timeStyle,
                       const CalendarContext& context = CalendarContext::current());
// The short time alone ("9:41 AM" in US English).
inline std::string formatShortTime(Date date, const CalendarContext& context = CalendarContext::current()) {
    return formatDate(date, DateStyle::none, DateStyle::shortStyle, context);
}
// The abbreviated date with the short time, the time points of e-mails and histories.
inline std::string formatDateTime(Date date, const CalendarContext& context = CalendarContext::current()) {
    return formatDate(date, DateStyle::medium, DateStyle::shortStyle, context);
}
// A fixed ICU pattern ("yyyy-MM-dd HH.mm.ss") with the POSIX locale in the context's zone.
std::string formatDatePattern(Date date, const std::string& pattern,
                              const CalendarContext& context = CalendarContext::current());

}  // namespace dorovuzeze
