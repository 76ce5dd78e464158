#pragma once
// Locations are stored as file URL strings: percent-encoded, folders ending with "/".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorovuzeze {

std::string fileURLString(const std::filesystem::path& path, bool isDirectory);
// The path of a "file://" URL (host empty or "localhost"); nothing for anything else.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);
// Percent-decoding; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace dorovuzeze
