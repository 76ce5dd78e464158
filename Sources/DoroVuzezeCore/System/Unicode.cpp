/*
 * Checks, repairs, normalizes, lower-cases, orders and counts UTF-8 text, leaving the harder cases
 * to simdjson and ICU. ASCII takes a short path in most functions, because normalization can't
 * change it. Path keys and comparisons both go through nfc(), so two spellings of the same
 * accented letter are treated alike; where ICU reports a failure, the functions fall back to a
 * simpler result instead of throwing.
 */
#include "System/Unicode.hpp"

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

#include "System/ASCII.hpp"

namespace dorovuzeze {

bool isValidUTF8(std::string_view text) {
    // The JSON reader's own test, so whatever passes here reads back.
    return simdjson::validate_utf8(text.data(), text.size());
}

std::string replacingInvalidUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one code point or one ill-formed piece and makes c negative for the
        // latter, so start to i is exactly what was read.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\uFFFD";  // one for each maximal ill-formed piece, as ICU counts them
        else
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string nfc(std::string_view text) {
    if (ascii::isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const unsigned char byte = s[i];
        if (byte < 0x80) {
            out.push_back(ascii::lowered(static_cast<char>(byte)));
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // Ill-formed bytes are copied as they stand, not replaced, so different broken names
            // keep different keys.
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
            continue;
        }
        // Map this code point alone, so context rules (final sigma) never apply.
        UChar source[2];
        // Two units hold any code point, since one past U+FFFF takes a surrogate pair.
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, c);
        UChar mapped[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t mappedLength = u_strToLower(mapped, 8, source, sourceLength, "", &status);
        if (U_FAILURE(status)) {
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
            continue;
        }
        // One code point can map to several: U+0130 becomes i followed by U+0307, so the result is
        // re-encoded in a loop.
        for (int32_t k = 0; k < mappedLength;) {
            UChar32 m;
            U16_NEXT(mapped, k, mappedLength, m);
            char encoded[4];
            int32_t n = 0;
            U8_APPEND_UNSAFE(encoded, n, m);
            out.append(encoded, static_cast<std::size_t>(n));
        }
    }
    return out;
}

std::string pathKey(std::string_view path) {
    if (ascii::isASCII(path)) {
        // NFC leaves ASCII alone; one copy lower-cased in place.
        return ascii::lowercased(path);
    }
    // Composing comes first so that É and E followed by U+0301 both end as the single code point
    // é; lower-casing alone would keep them apart.
    return lowercased(nfc(path));
}

int compareNFC(std::string_view a, std::string_view b) {
    if (ascii::isASCII(a) && ascii::isASCII(b)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const std::string na = nfc(a), nb = nfc(b);
    // std::string compares bytes as unsigned values, which puts non-ASCII text after ASCII even
    // where char is signed.
    const int c = na.compare(nb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::size_t characterCount(std::string_view text) {
    if (ascii::isASCII(text)) {
        // CR LF is the only ASCII pair that forms one character.
        std::size_t count = text.size();
        // The condition counts as 1 for each CR LF pair, so "a\r\nb" has 4 bytes but 3 characters.
        for (std::size_t i = 1; i < text.size(); ++i) count -= text[i - 1] == '\r' && text[i] == '\n';
        return count;
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator code points are counted instead, so e followed by U+0301 gives 2,
    // not 1.
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    characters->setText(unicode);
    std::size_t count = 0;
    // Each next() stops at the end of one character, and the starting boundary is not returned, so
    // the stops equal the characters.
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) ++count;
    return count;
}

}  // namespace dorovuzeze
