#include "Google/DriveSyncedFolders.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// GVfs mounts a Google account's drive as "google-drive:host=…,user=…" inside the user's runtime
// folder ("/run/user/<uid>/gvfs"), where file managers reach it through its FUSE view.
bool isGVfsGoogleDrive(const std::string& path) {
    static const std::string marker = "/gvfs/google-drive:";
    const auto found = path.find(marker);
    if (found == std::string::npos) return false;
    const std::string runtime = path.substr(0, found);
    if (const char* variable = std::getenv("XDG_RUNTIME_DIR"); variable && *variable) {
        std::string own = fs::path(variable).lexically_normal().string();
        while (own.size() > 1 && own.ends_with('/')) own.pop_back();
        if (own == runtime) return true;
    }
    static const std::string users = "/run/user/";
    if (!runtime.starts_with(users) || runtime.size() == users.size()) return false;
    return std::all_of(runtime.begin() + static_cast<std::ptrdiff_t>(users.size()), runtime.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isGoogleDriveSyncedFolder(const fs::path& resolved) {
    const std::string path = resolved.lexically_normal().string();
    if (path.find("/Library/CloudStorage/GoogleDrive-") != std::string::npos) return true;
    return isGVfsGoogleDrive(path);
}

}  // namespace dorovuzeze
