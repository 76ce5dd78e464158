#pragma once
// ASCII character classes, case mapping and hexadecimal digits, locale-free and branch-light:
// protocol texts, identifiers and digests are ASCII whatever the user's language.
#include <cstdint>
#include <string>
#include <string_view>

namespace dorovuzeze::ascii {

constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(char c) { return isUpper(c) || isLower(c); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlphanumeric(char c) { return isLetter(c) || isDigit(c); }

constexpr char lowered(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char uppered(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline void lowercase(std::string& text) {
    for (char& c : text) c = lowered(c);
}
inline std::string lowercased(std::string_view text) {
    std::string out(text);
    lowercase(out);
    return out;
}
constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

// Whether every byte is below 0x80.
constexpr bool isASCII(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Whether the character is one of 0-9 and a-f.
constexpr bool isLowerHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

inline constexpr char lowerHexDigits[] = "0123456789abcdef";
inline constexpr char upperHexDigits[] = "0123456789ABCDEF";

// Appends a byte as two hexadecimal digits.
inline void appendHex(std::string& out, std::uint8_t byte, bool upper = false) {
    const char* digits = upper ? upperHexDigits : lowerHexDigits;
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
}

}  // namespace dorovuzeze::ascii
