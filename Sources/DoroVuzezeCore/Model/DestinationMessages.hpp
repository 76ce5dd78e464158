#pragma once
// What the user is told when the destination or a download is missing.
#include <string>

#include "System/Errors.hpp"

namespace dorovuzeze {

// What the user is told when the destination, or the repository on it, is not there (an unplugged
// disk, a share that went away, a repository removed) or is not the one expected.
inline constexpr const char* destinationUnavailableMessage =
    "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
inline BackupError destinationUnavailableError() {
    return BackupError(destinationUnavailableMessage, ErrorKind::destinationUnavailable);
}
// What the user is told when the destination went away while a run was writing to it.
inline constexpr const char* destinationWentAwayMessage =
    "The backup destination went away during the backup. Earlier backups are safe; reconnect the disk or NAS share, "
    "then back up again.";
inline BackupError destinationWentAwayError() {
    return BackupError(destinationWentAwayMessage, ErrorKind::destinationUnavailable);
}
// What the user is told when a destination is on a share the file manager mounted.
inline std::string fileManagerMountMessage(const std::string& folder) {
    return "The folder " + quoted(folder) +
           " is on a share opened in the file manager, which cannot hold a backup: it cannot keep files private, "
           "flush them or lock them. Mount the share through the system or with sshfs instead.";
}
// What the user is told when a file a download should have left in place is not there.
inline std::string missingDownloadMessage(const std::string& path) { return "A downloaded file is missing: " + path; }

}  // namespace dorovuzeze
