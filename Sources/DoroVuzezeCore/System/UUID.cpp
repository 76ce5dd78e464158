/*
 * Converts 16-byte identifiers to and from a 36-character text with hyphens at offsets 8, 13, 18
 * and 23. Reading and writing use the same layout, so parsing what characters() wrote gives back
 * the same bytes.
 */
#include "System/UUID.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "System/ASCII.hpp"

namespace dorovuzeze {

UUID UUID::random() {
    UUID id;
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) {
        throw std::runtime_error("The system could not produce random bytes.");
    }
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xFF becomes 0x4F and 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The last pair starts at 34, so i + 1 stays inside the 36 characters checked above.
        const int high = ascii::hexValue(text[i]);
        const int low = ascii::hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string UUID::string() const {
    const auto text = characters();
    return std::string(text.data(), text.size());
}

std::array<char, 36> UUID::characters() const {
    std::array<char, 36> text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = ascii::upperHexDigits[bytes[i] >> 4];
        text[at++] = ascii::upperHexDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace dorovuzeze
