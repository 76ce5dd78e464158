#pragma once
// The path forms the mount component compares.
#include <filesystem>

namespace dorovuzeze {

// Path forms the component compares: standardized ("." and ".." removed lexically, no trailing
// "/"), and resolved (links resolved where the path exists, then standardized).
std::filesystem::path standardizedPath(const std::filesystem::path& path);
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace dorovuzeze
