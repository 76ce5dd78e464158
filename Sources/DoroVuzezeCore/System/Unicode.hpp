#pragma once
// Unicode helpers: paths are compared by bytes after NFC, keys lower-cased code point by code point.
#include <string>
#include <string_view>

namespace dorovuzeze {

// Unicode Normalization Form C. Text that is not valid UTF-8 is returned unchanged.
std::string nfc(std::string_view text);
// Each code point mapped by its full default lower-case mapping, with no context rules or locale.
std::string lowercased(std::string_view text);
// The collision key of a path: NFC, then lower-cased.
std::string pathKey(std::string_view path);
// Orders texts by the code points of their NFC forms (UTF-8 byte order is code-point order).
int compareNFC(std::string_view a, std::string_view b);
// Whether text is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUTF8(std::string_view text);
// The text with each ill-formed piece of UTF-8 replaced by U+FFFD, fit to be shown and stored.
std::string replacingInvalidUTF8(std::string_view text);
// The number of user-perceived characters (extended grapheme clusters); a byte that is not
// valid UTF-8 counts as one replacement character.
std::size_t characterCount(std::string_view text);

}  // namespace dorovuzeze
