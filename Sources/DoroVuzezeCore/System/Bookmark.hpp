#pragma once
// A stored reference to a destination folder: its absolute path and the identity (device and
// inode) it had when the reference was made. Resolving gives the path back and tells whether
// the folder at that path is still the one referenced; a reference to another folder is stale
// and is made anew by its owner. No access rights are involved on this platform.
#include <filesystem>

#include "System/Base64.hpp"

namespace dorovuzeze {

namespace Bookmark {

// The reference of an existing folder; throws the platform's error when it cannot be examined.
Bytes create(const std::filesystem::path& folder);

struct Resolution {
    std::filesystem::path path;
    // The folder at the path is not the one referenced (replaced, or another disk mounted there).
    bool isStale = false;
};

// A folder that is missing at the moment resolves to its path, not stale: whoever uses it then
// reports what is missing. Data that is not a reference throws BackupError.
Resolution resolve(const Bytes& data);

}  // namespace Bookmark

}  // namespace dorovuzeze
