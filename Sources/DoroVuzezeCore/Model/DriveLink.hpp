#pragma once
// The Google Drive web page of a location.
#include <optional>
#include <string>

#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

namespace DriveLink {

// The Google Drive web page of a location, opened in the given account when its address is
// valid; nothing for an id that could change what the link points at.
std::optional<std::string> folder(const DriveLocation& location, const std::optional<std::string>& accountEmail);

}  // namespace DriveLink

}  // namespace dorovuzeze
