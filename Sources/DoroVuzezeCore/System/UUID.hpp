#pragma once
// Random (version 4) UUIDs, written upper case and read in either case.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorovuzeze {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    // Accepts the 36-character hyphenated form in either case; nothing else.
    static std::optional<UUID> parse(std::string_view text);
    // Upper-case hyphenated form.
    std::string string() const;
    // The same form without an allocation.
    std::array<char, 36> characters() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

}  // namespace dorovuzeze

template <>
struct std::hash<dorovuzeze::UUID> {
    std::size_t operator()(const dorovuzeze::UUID& id) const noexcept {
        std::size_t value = 0;
        for (auto byte : id.bytes) value = value * 131 + byte;
        return value;
    }
};
