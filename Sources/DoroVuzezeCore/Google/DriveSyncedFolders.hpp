#pragma once
// Folders that Google Drive keeps in sync on this computer, which cannot hold a backup of Drive.
#include <filesystem>

namespace dorovuzeze {

// Whether a folder (symbolic links already resolved) lies inside a folder that Google Drive keeps
// in sync on this computer: a Google Drive for desktop folder, or a Google account's drive that
// the desktop mounted through GNOME Online Accounts (GVfs).
bool isGoogleDriveSyncedFolder(const std::filesystem::path& resolved);

}  // namespace dorovuzeze
