#pragma once
// The ICU side of CalendarContext, shared by the calendar arithmetic and the date formatters.
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "System/Calendar.hpp"

namespace dorovuzeze {

struct CalendarContext::Impl {
    std::string timeZoneID;
    std::string localeID;
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    // Gregorian, lenient (ranges are checked before ICU sees them), wall-time rules set.
    // Never used directly: each operation works on its own clone.
    std::unique_ptr<icu::Calendar> prototype;

    std::unique_ptr<icu::Calendar> calendar() const { return std::unique_ptr<icu::Calendar>(prototype->clone()); }
};

// UTF-8 of an ICU string.
std::string utf8(const icu::UnicodeString& text);

}  // namespace dorovuzeze
