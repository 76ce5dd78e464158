#pragma once
// Standard padded Base64, as byte data is stored in JSON.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorovuzeze {

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(std::span<const std::uint8_t> data);
std::string base64Encode(std::string_view data);
// Only canonical, padded text decodes; anything else gives nothing.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace dorovuzeze
