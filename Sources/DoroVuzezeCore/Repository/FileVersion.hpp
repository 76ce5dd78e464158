#pragma once
// The version of a file as the file system shows it.
#include <sys/stat.h>

#include <cstdint>

namespace dorovuzeze {

// The version of a file as the file system shows it: replacing, rewriting or touching the file
// gives another.
struct FileVersion {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;   // last status change, nanoseconds since 1970

    static FileVersion of(const struct stat& info);
    bool operator==(const FileVersion&) const = default;
};

}  // namespace dorovuzeze
