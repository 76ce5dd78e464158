/*
 * Builds display text for byte counts, dates and times, with ICU supplying the decimal separator
 * and the date wording. Byte counts are computed in integer arithmetic only, and ICU is consulted
 * just when a fraction has to be printed. Separators and date formatters are kept in small
 * per-thread lists, so no lock is needed, and each list drops its oldest entry when full. Pattern
 * dates take another path: a new formatter is made for each call and handed to a helper that owns
 * it. When ICU cannot make a date formatter the result is an empty string, not an exception.
 */
#include "System/Formatting.hpp"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "System/Calendar.hpp"
#include "System/CalendarICU.hpp"
#include "System/Date.hpp"

namespace dorovuzeze {

namespace {

// Making the platform's formatters costs far more than using them, and lists format many values
// in a row: each thread keeps what it made, per locale (and style and zone).
const std::string& decimalSeparator(const CalendarContext& context) {
    // The returned reference points into this list, so it holds only until a later call on the
    // same thread adds a locale. The caller appends the text at once and keeps no reference.
    thread_local std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [locale, separator] : kept)
        if (locale == context.localeID()) return separator;
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(context.impl().locale, status);
    std::string separator =
        U_SUCCESS(status) ? utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)) : ".";
    // Drops the locale added first, not the one used least recently; eight entries keep the linear
    // search short.
    if (kept.size() >= 8) kept.erase(kept.begin());
    return kept.emplace_back(context.localeID(), std::move(separator)).second;
}

}  // namespace

// For the smallest 64-bit value, adding 1 before negating gives 9223372036854775807, and the final
// 1 is added in unsigned arithmetic. Negating the value directly would overflow.
std::string formatByteCount(std::int64_t bytes, const CalendarContext& context) {
    const bool negative = bytes < 0;
    // Magnitude as unsigned, so the smallest 64-bit value has one too.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    std::size_t unit = 0;
    unsigned __int128 divisor = 1000;
    // Stops at the largest unit not above the magnitude, leaving `divisor` as the size of one such
    // unit. 1,500,000 passes 1,000,000 but not 1,000,000,000, so it ends at MB with a divisor of
    // 1,000,000. The last unit has no upper bound.
    while (unit + 1 < std::size(units) && magnitude >= divisor * 1000) {
        divisor *= 1000;
        ++unit;
    }
    // Rounded half up at the unit's precision; a value that rounds to 1000 moves up a unit.
    unsigned __int128 scale = 1;
    for (int i = 0; i < decimals[unit]; ++i) scale *= 10;
    // `scaled` counts steps of the last printed decimal. 1,250,000 bytes is MB with scale 10:
    // (25,000,000 + 1,000,000) / 2,000,000 = 13, printed as 1.3 MB. The product can exceed 64 bits
    // for large counts, hence the 128-bit type.
    unsigned __int128 scaled = (static_cast<unsigned __int128>(magnitude) * scale * 2 + divisor) / (divisor * 2);
    // 999,500 bytes rounds to 1000 KB, so it is worked out again from the magnitude as MB:
    // `scaled` is 10 at scale 10, which gives "1 MB". Without this step the text would read "1000
    // KB".
    if (scaled >= 1000 * scale && unit + 1 < std::size(units)) {
        divisor *= 1000;
        ++unit;
        scale = 1;
        for (int i = 0; i < decimals[unit]; ++i) scale *= 10;
        scaled = (static_cast<unsigned __int128>(magnitude) * scale * 2 + divisor) / (divisor * 2);
    }
    const auto whole = static_cast<std::uint64_t>(scaled / scale);
    auto fraction = static_cast<std::uint64_t>(scaled % scale);
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Puts back the leading zeros that the number lost: 1,050,000,000 bytes has whole 1 and
        // fraction 5 at two decimals, so "5" becomes "05" and the text "1.05 GB". KB has scale 1
        // and so no fraction to print here.
        digits.insert(0, static_cast<std::size_t>(decimals[unit]) - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += decimalSeparator(context) + digits;
    }
    return sign + text + " " + units[unit];
}

static icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
        case DateStyle::none: return icu::DateFormat::kNone;
        case DateStyle::shortStyle: return icu::DateFormat::kShort;
        case DateStyle::medium: return icu::DateFormat::kMedium;
        case DateStyle::longStyle: return icu::DateFormat::kLong;
        case DateStyle::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// Takes ownership of `formatter`, which is deleted on return; a null one gives an empty string.
static std::string format(icu::DateFormat* formatter, Date date, const CalendarContext& context) {
    std::unique_ptr<icu::DateFormat> owned(formatter);
    if (!owned) return {};
    owned->setTimeZone(*context.impl().zone);
    icu::UnicodeString text;
    owned->format(date.icuMilliseconds(), text);
    return utf8(text);
}

std::string formatDate(Date date, DateStyle dateStyle, DateStyle timeStyle, const CalendarContext& context) {
    if (dateStyle == DateStyle::none && timeStyle == DateStyle::none) return {};
    struct Kept {
        DateStyle date, time;
        std::string locale, zone;
        std::unique_ptr<icu::DateFormat> formatter;
    };
    // The key holds everything that shapes the output, so a change of locale or time zone leads to
    // a new formatter and not to a stale one.
    thread_local std::vector<Kept> kept;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
        return k.date == dateStyle && k.time == timeStyle && k.locale == context.localeID() &&
               k.zone == context.timeZoneID();
    });
    if (found == kept.end()) {
        icu::DateFormat* made;
        if (dateStyle == DateStyle::none)
            made = icu::DateFormat::createTimeInstance(icuStyle(timeStyle), context.impl().locale);
        else if (timeStyle == DateStyle::none)
            made = icu::DateFormat::createDateInstance(icuStyle(dateStyle), context.impl().locale);
        else
            made = icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle),
                                                           context.impl().locale);
        // Nothing is kept after a failure, so the next call with the same key tries again.
        if (!made) return {};
        made->setTimeZone(*context.impl().zone);
        if (kept.size() >= 16) kept.erase(kept.begin());
        kept.push_back(Kept{dateStyle, timeStyle, context.localeID(), context.timeZoneID(),
                            std::unique_ptr<icu::DateFormat>(made)});
        // Erasing and appending invalidate the iterator from the search, so it is set again to the
        // new last entry.
        found = std::prev(kept.end());
    }
    icu::UnicodeString text;
    found->formatter->format(date.icuMilliseconds(), text);
    return utf8(text);
}

// The fixed locale keeps digits and month names the same whatever the user's language; only the
// zone comes from the context. A formatter that ICU fails to set up gives an empty string.
std::string formatDatePattern(Date date, const std::string& pattern, const CalendarContext& context) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                             icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return {};
    return format(formatter.release(), date, context);
}

}  // namespace dorovuzeze
