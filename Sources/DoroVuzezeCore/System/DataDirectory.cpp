/*
 * Derives the folders from environment variables, falling back to the home directory; an empty
 * variable counts as unset.
 */
#include "System/DataDirectory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace dorovuzeze {

static std::filesystem::path homeDirectory() {
    // HOME wins over the password database, and "/" is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path userDataFolderPath() {
    // A relative value is ignored, as the XDG specification asks, and the default applies.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') return xdg;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path userCacheFolderPath() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && xdg[0] == '/') return xdg;
    return homeDirectory() / ".cache";
}

std::filesystem::path dataDirectoryPath() {
    if (const char* custom = std::getenv("TAVO_DATA_DIR"); custom && *custom) return custom;
    return userDataFolderPath() / "DoroVuzeze";
}

}  // namespace dorovuzeze
