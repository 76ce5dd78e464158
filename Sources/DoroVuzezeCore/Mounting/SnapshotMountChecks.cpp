// The checks that prove a registry entry is the component's own before anything touches it.
#include <sys/stat.h>

#include <algorithm>

#include "Mounting/PathForms.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Errors.hpp"
#include "System/JSONReader.hpp"
#include "System/MountTable.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// Path texts compared component-wise: equal, or the candidate continues with "/" after the
// container (a sibling "Work2" is not inside "Work").
static bool isAtOrBelow(const std::string& candidate, const std::string& container) {
    if (candidate == container) return true;
    if (container == "/") return candidate.starts_with("/");
    return candidate.size() > container.size() && candidate.starts_with(container) &&
           candidate[container.size()] == '/';
}

bool SnapshotMount::isInside(const fs::path& candidate, const fs::path& container) {
    return isAtOrBelow(resolvedPath(candidate).string(), resolvedPath(container).string());
}

bool SnapshotMount::hasNestedMount(const fs::path& folder) { return hasNestedMount(folder, readMountTable()); }

bool SnapshotMount::isMountPointWithin(const fs::path& mountPoint, const fs::path& folder) {
    // Neither the mount point nor the folder itself is examined (either may be a hung mount):
    // the folder's parent is resolved and its name appended, and the lexical form is checked too.
    const fs::path lexical = standardizedPath(folder);
    const fs::path throughParent = lexical.has_parent_path() && lexical != lexical.root_path()
                                       ? standardizedPath(resolvedPath(lexical.parent_path()) / lexical.filename())
                                       : lexical;
    const std::string point = standardizedPath(mountPoint).string();
    return isAtOrBelow(point, lexical.string()) || isAtOrBelow(point, throughParent.string());
}

bool SnapshotMount::hasNestedMount(const fs::path& folder, const std::optional<std::vector<MountTableEntry>>& table) {
    // An unreadable table counts as a nested mount.
    if (!table || table->empty()) return true;
    return std::any_of(table->begin(), table->end(),
                       [&](const MountTableEntry& entry) { return isMountPointWithin(entry.mountPoint, folder); });
}

void SnapshotMount::validate(const Entry& entry, bool requireMarker) const {
    for (const fs::path& root : {directory_, workRoot_}) {
        if (!S_ISDIR(itemStatus(root).st_mode)) throw BackupError("Unsafe snapshot mount root was retained.");
    }
    const fs::path folder = standardizedPath(entry.workingDirectory);
    if (folder.parent_path() != standardizedPath(workRoot_)) {
        throw BackupError("Invalid snapshot mount identity was retained.");
    }
    if (standardizedPath(entry.image) != standardizedPath(folder / imageName)) {
        throw BackupError("Invalid snapshot mount identity was retained.");
    }
    if (resolvedPath(folder).parent_path() != resolvedPath(workRoot_)) {
        throw BackupError("Escaping snapshot mount path was retained.");
    }
    if (!requireMarker) return;

    const fs::path marker = folder / markerName;
    for (const fs::path& item : {folder, marker, entry.image}) {
        if (!itemExists(item)) continue;
        if (S_ISLNK(itemStatus(item).st_mode) || !isOwnedByCurrentUser(item)) {
            throw BackupError("Untrusted snapshot mount data was retained.");
        }
    }
    if (!S_ISREG(itemStatus(marker).st_mode)) throw BackupError("Invalid snapshot mount marker was retained.");
    const Entry recorded = decodeJSONFile<Entry>(marker, markerSizeLimit);
    if (recorded.id != entry.id || recorded.unitID != entry.unitID || recorded.displayName != entry.displayName ||
        standardizedPath(recorded.workingDirectory) != folder ||
        standardizedPath(recorded.image) != standardizedPath(entry.image)) {
        throw BackupError("Mismatched snapshot mount marker was retained.");
    }
}

}  // namespace dorovuzeze
