#pragma once
// The rules every path of a backup obeys.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Snapshot.hpp"

namespace dorovuzeze {

namespace BackupPaths {

// Throws BackupError "Unsafe path in backup: <path>" for an empty, absolute, NUL-containing path,
// one that is not valid UTF-8 (named with U+FFFD for each bad sequence) or one with an empty, "."
// or ".." component.
void validate(std::string_view path);
// Validates every path, then refuses case/NFC collisions and files that stand where a folder is.
void validateEntries(const std::vector<SourceEntry>& entries);
// The same rules over the sources of snapshot entries, without copying them.
void validateEntries(const std::vector<SnapshotEntry>& entries);
// One item as the rules see it.
struct PathItem {
    std::string_view path;
    bool isDirectory = false;
};
// The same rules over `count` items given by index, for listings held in other forms.
void validateEntries(std::size_t count, const std::function<PathItem(std::size_t)>& item);
// The key under which two paths collide: NFC, then lower-cased.
std::string collisionKey(std::string_view path);

}  // namespace BackupPaths

}  // namespace dorovuzeze
