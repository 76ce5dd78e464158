/*
 * Turns bytes and text into forms that fit in URLs and form bodies. form builds on percentEncoded,
 * and random passes secure bytes through base64URL, so its result needs no further escaping in a
 * query.
 */
#include "Google/WebEncoding.hpp"

#include <openssl/rand.h>

#include "System/ASCII.hpp"
#include "System/Base64.hpp"
#include "System/Errors.hpp"

// Web encodings for OAuth and Gmail requests, and the service addresses.

namespace dorovuzeze {

namespace WebEncoding {

std::string base64URL(std::span<const std::uint8_t> bytes) {
    std::string text = base64Encode(bytes);
    std::string result;
    result.reserve(text.size());
    // Swaps the two characters that have a meaning in URLs and drops the '=' padding.
    for (char c : text) {
        if (c == '+')
            result += '-';
        else if (c == '/')
            result += '_';
        else if (c != '=')
            result += c;
    }
    return result;
}

std::string base64URL(std::string_view bytes) {
    return base64URL(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

static bool isUnreserved(char c) { return ascii::isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string percentEncoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c)) {
            result += c;
        } else {
            result += '%';
            // The cast keeps bytes above 0x7f in range: a signed -23 becomes 233, or hex E9.
            ascii::appendHex(result, static_cast<std::uint8_t>(c), true);
        }
    }
    return result;
}

Bytes form(const std::map<std::string, std::string>& fields) {
    // std::map already orders its keys by plain byte comparison.
    std::string body;
    for (const auto& [key, value] : fields) {
        // A body that is still empty marks the first field, which takes no separator.
        if (!body.empty()) body += '&';
        body += percentEncoded(key);
        body += '=';
        body += percentEncoded(value);
    }
    return Bytes(body.begin(), body.end());
}

std::string random() {
    std::uint8_t bytes[32];
    // RAND_bytes returns 1 on success; on any other result the buffer must not be used as a
    // secret.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw BackupError("Could not generate a secure sign-in request.");
    // 32 bytes encode to 44 base64 characters, the last of them padding, which leaves 43.
    return base64URL(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

}  // namespace WebEncoding

}  // namespace dorovuzeze
