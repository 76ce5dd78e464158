#include "System/Calendar.hpp"

#include <unicode/dtfmtsym.h>

#include <algorithm>

#include "System/CalendarICU.hpp"
#include "System/Date.hpp"

namespace dorovuzeze {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

static std::shared_ptr<const CalendarContext::Impl> makeImpl(std::unique_ptr<icu::TimeZone> zone,
                                                             const icu::Locale& locale) {
    auto impl = std::make_shared<CalendarContext::Impl>();
    icu::UnicodeString id;
    impl->timeZoneID = utf8(zone->getID(id));
    impl->localeID = locale.getName();
    impl->locale = locale;
    impl->zone.reset(zone->clone());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), locale, status));
    if (U_FAILURE(status) || !calendar) {
        status = U_ZERO_ERROR;
        calendar.reset(icu::Calendar::createInstance(impl->zone->clone(), icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !calendar) throw std::runtime_error("The calendar could not be created.");
    calendar->setLenient(true);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    impl->prototype = std::move(calendar);
    return impl;
}

CalendarContext::CalendarContext(const std::string& timeZoneID, const std::string& localeID)
    : impl_(makeImpl(
          std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID))),
          icu::Locale::createCanonical(localeID.c_str()))) {}

CalendarContext CalendarContext::current() {
    // Detected afresh, so a change of zone while the application runs is picked up.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    return CalendarContext(makeImpl(std::move(zone), icu::Locale::getDefault()));
}

const std::string& CalendarContext::timeZoneID() const { return impl_->timeZoneID; }
const std::string& CalendarContext::localeID() const { return impl_->localeID; }

std::optional<Date> CalendarContext::nextWallTime(Date after, std::int64_t hour, std::int64_t minute,
                                                  std::optional<std::int64_t> weekday) const {
    // ICU's strict mode would also refuse times inside a clock change gap, so ranges are checked
    // here and the calendar stays lenient.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    if (weekday && (*weekday < 1 || *weekday > 7)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto day = impl_->calendar();
    day->setTime(after.icuMilliseconds(), status);
    // Noon exists on every day, so stepping days from it never lands in a gap.
    day->set(UCAL_HOUR_OF_DAY, 12);
    day->set(UCAL_MINUTE, 0);
    day->set(UCAL_SECOND, 0);
    day->set(UCAL_MILLISECOND, 0);
    day->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // A week and a day cover every weekly case, with room for a day a zone skipped entirely.
    for (int offset = 0; offset <= 9; ++offset) {
        std::unique_ptr<icu::Calendar> candidate(day->clone());
        if (offset > 0) candidate->add(UCAL_DATE, offset, status);
        if (U_FAILURE(status)) return std::nullopt;
        if (weekday && candidate->get(UCAL_DAY_OF_WEEK, status) != *weekday) continue;
        candidate->set(UCAL_HOUR_OF_DAY, static_cast<std::int32_t>(hour));
        candidate->set(UCAL_MINUTE, static_cast<std::int32_t>(minute));
        candidate->set(UCAL_SECOND, 0);
        candidate->set(UCAL_MILLISECOND, 0);
        const UDate time = candidate->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        const Date moment = Date::fromICUMilliseconds(time);
        if (moment > after) return moment;
    }
    return std::nullopt;
}

std::string CalendarContext::weekdayName(std::int64_t weekday) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(impl_->locale, status);
    if (U_FAILURE(status)) return {};
    std::int32_t count = 0;
    const icu::UnicodeString* names =
        symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    // The list is indexed by ICU's day numbers, 1 = Sunday; entry 0 is empty.
    const std::int64_t index = std::clamp<std::int64_t>(weekday, 1, 7);
    if (!names || index >= count) return {};
    return utf8(names[index]);
}

}  // namespace dorovuzeze
