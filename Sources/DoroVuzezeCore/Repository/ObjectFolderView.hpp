#pragma once
// A view of a repository's "Objects" folder for one operation.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "System/UniqueFD.hpp"

namespace dorovuzeze {

// Examines objects through one open handle of a repository's "Objects" folder for the length of
// one operation, testing each prefix folder for a symbolic link only once (the answer cannot
// change while the operation runs). Shared safely between threads.
class ObjectFolderView {
public:
    explicit ObjectFolderView(const std::filesystem::path& objects);
    ObjectFolderView(const ObjectFolderView&) = delete;
    ObjectFolderView& operator=(const ObjectFolderView&) = delete;

    // The object's own status for a valid reference, nothing when it cannot be examined. Throws
    // the symbolic-link error when its prefix folder or the object itself is a symbolic link.
    std::optional<struct stat> objectStatus(std::string_view reference);
    // Whether the prefix folder of a valid reference is a symbolic link.
    bool prefixIsLink(std::string_view reference);

private:
    std::optional<struct stat> look(const std::string& relative) const;

    std::filesystem::path objects_;
    UniqueFD descriptor_;                         // none: examined by full paths
    std::array<std::once_flag, 256> prefixOnce_;  // by the prefix's byte value
    std::array<bool, 256> prefixIsLink_{};
};

}  // namespace dorovuzeze
