#pragma once
// The kernel's table of mounted file systems (/proc/self/mountinfo), read without touching any
// mounted file system, so a hung mount never blocks the reader.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorovuzeze {

struct MountTableEntry {
    std::string mountPoint;      // as the kernel gives it, escapes decoded, never resolved
    std::string root;            // the mounted file system's folder shown at the mount point
    std::string fileSystemType;  // e.g. "fuse.squashfuse", "squashfs"
    std::string source;          // e.g. the image path a FUSE helper recorded, "/dev/loop3"
    std::string mountOptions;
    std::string device;        // "major:minor"
    std::string superOptions;  // the file system's own, e.g. "rw,unix" for an SMB share

    bool operator==(const MountTableEntry&) const = default;
};

// Decodes the kernel's octal escapes ("\040" for a space, "\134" for a backslash).
std::string decodeMountTableField(std::string_view field);
// Parses mountinfo text; lines that do not have the kernel's shape are skipped.
std::vector<MountTableEntry> parseMountTable(std::string_view text);
// Reads the table; nothing when it cannot be read.
std::optional<std::vector<MountTableEntry>> readMountTable(const std::filesystem::path& at = "/proc/self/mountinfo");

}  // namespace dorovuzeze
