#pragma once
// Enumerations stored as text.
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "System/Errors.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

// Each stored enumeration lists its cases with their stored values, in `allCases` order.
template <typename E>
struct StoredCases;

template <typename E>
concept StoredEnum = requires {
    StoredCases<E>::cases;
};

template <StoredEnum E>
constexpr auto allCases() {
    constexpr auto& cases = StoredCases<E>::cases;
    std::array<E, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].first;
    return out;
}

template <StoredEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [item, text] : StoredCases<E>::cases)
        if (item == value) return text;
    return {};
}

template <StoredEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, stored] : StoredCases<E>::cases)
        if (stored == text) return item;
    return std::nullopt;
}

// The stored value with its first letter in upper case ("daily" -> "Daily").
std::string capitalizedTitle(std::string_view rawValue);

// A JSON string member's text; anything else throws DecodingError.
std::string readStoredText(const JSONValue& json);

template <StoredEnum E>
void toJSON(JSONWriter& w, E value) {
    w.string(rawValue(value));
}

// A value that is not one of the cases fails the read.
template <StoredEnum E>
void fromJSON(const JSONValue& json, E& out) {
    const std::string text = readStoredText(json);
    const auto value = fromRawValue<E>(text);
    if (!value) throw DecodingError("unknown stored value \"" + text + "\"");
    out = *value;
}

}  // namespace dorovuzeze
