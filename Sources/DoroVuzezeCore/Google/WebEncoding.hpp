#pragma once
// Web encoding: base64url, forms, percent-encoding and random state.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "System/Base64.hpp"

namespace dorovuzeze {

namespace WebEncoding {
// Unpadded base64url (RFC 4648 section 5).
std::string base64URL(std::span<const std::uint8_t> bytes);
std::string base64URL(std::string_view bytes);
// An application/x-www-form-urlencoded body: keys in ascending order, everything outside the
// unreserved characters percent-encoded (a space is %20).
Bytes form(const std::map<std::string, std::string>& fields);
// 43 characters of base64url from 32 secure random bytes.
std::string random();
// Percent-encodes every byte outside the unreserved characters (for query values).
std::string percentEncoded(std::string_view text);
}  // namespace WebEncoding

}  // namespace dorovuzeze
