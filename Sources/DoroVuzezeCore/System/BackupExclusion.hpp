#pragma once
// Marks an item as one that system backups should leave out, in the ways Linux backup tools
// honour: the "no dump" inode flag (dump, borg --exclude-nodump, ...) and the freedesktop
// "user.xdg.robots.backup" attribute. Best effort: a file system without either keeps no mark.
#include <filesystem>

namespace dorovuzeze {

// Returns whether at least one mark was set.
bool markExcludedFromBackup(const std::filesystem::path& item) noexcept;
// Whether the item carries either mark.
bool isExcludedFromBackup(const std::filesystem::path& item) noexcept;

}  // namespace dorovuzeze
