#pragma once
// Where the application keeps its files: $TAVO_DATA_DIR, else "DoroVuzeze" in the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share). The controller and the credential store share it.
// Caches live apart, in the user's cache folder.
#include <filesystem>

namespace dorovuzeze {

// The data directory's path; nothing is created.
std::filesystem::path dataDirectoryPath();
// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path userDataFolderPath();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache. Nothing is created.
std::filesystem::path userCacheFolderPath();

}  // namespace dorovuzeze
