#pragma once
// Content references and their 32-byte keys.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorovuzeze {

// Whether a content reference is 64 lower-case hexadecimal digits.
bool isValidObjectReference(std::string_view reference);

// A valid content reference as its 32 bytes.
using ObjectKey = std::array<std::uint8_t, 32>;
ObjectKey objectKey(std::string_view reference);
// The bytes of a reference when it is valid, in one pass over it.
std::optional<ObjectKey> parsedObjectReference(std::string_view reference);
std::string referenceText(const ObjectKey& key);

}  // namespace dorovuzeze
