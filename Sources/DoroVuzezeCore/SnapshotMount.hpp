#pragma once
// Read-only snapshot volumes: a snapshot is restored into a private work folder, packed into a
// read-only disk image and attached; everything the component starts is written into its registry
// first, so recovery after a crash can find every leftover and remove only what is its own.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Models.hpp"
#include "Platform/Cancellation.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/UUID.hpp"

namespace dorovuzeze {

class JSONValue;
class RepositoryLock;

inline constexpr const char* snapshotMountBusyMessage =
    "Another snapshot mount operation is still finishing. Try again in a moment.";

class SnapshotMount {
public:
    // A mounted snapshot as the controller keeps it.
    struct Mounted {
        UUID id;
        UUID unitID;
        std::string displayName;
        std::filesystem::path volume;            // the mount point the system reports
        std::filesystem::path workingDirectory;  // the mount's work folder

        bool operator==(const Mounted&) const = default;
    };

    // What a recovery run found.
    struct Reconciliation {
        std::vector<Mounted> mounted;
        std::optional<std::string> issue;  // the first problem met
        bool isAuthoritative = false;      // false when the run was skipped or could not start

        bool operator==(const Reconciliation&) const = default;
    };

    enum class Phase { preparing, attached };

    // One registry row, and the content of a work folder's marker.
    struct Entry {
        UUID id;  // the snapshot's id
        UUID unitID;
        std::string displayName;
        std::filesystem::path workingDirectory;  // workRoot + a fresh upper-case UUID
        std::filesystem::path image;             // workingDirectory + "Snapshot.dmg"
        std::optional<std::filesystem::path> volume;
        Phase phase = Phase::preparing;

        bool operator==(const Entry&) const = default;
    };

    // The content of "mounts.json".
    struct Registry {
        std::int64_t version = 1;
        std::vector<Entry> entries;  // in the order they were added

        bool operator==(const Registry&) const = default;
    };

    // One image the system reports as attached.
    struct Attachment {
        std::filesystem::path image;
        std::optional<std::filesystem::path> mountPoint;

        bool operator==(const Attachment&) const = default;
    };

    static constexpr std::string_view imageName = "Snapshot.dmg";
    static constexpr std::string_view markerName = ".dorovuzeze-mount.json";
    static constexpr std::string_view filesName = "Files";

    // Touches no file; every operation creates the folders it needs on first use.
    explicit SnapshotMount(const std::filesystem::path& registryDirectory);

    // <user data folder>/DoroVuzeze/SnapshotMounts; the controller passes its own folder instead.
    static std::filesystem::path defaultRegistryDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& workRoot() const { return workRoot_; }
    const std::filesystem::path& registryURL() const { return registryURL_; }

    // ---- The disk-image inventory and attach answers (XML property lists)

    // Attached images of an "info -plist" answer, in its order.
    static std::vector<Attachment> parse(std::string_view plist);
    // The first mount point of an "attach -plist" answer; nothing when no entity has one.
    static std::optional<std::filesystem::path> attachPoint(std::string_view plist);

    // ---- Checks

    // Whether the item itself (a final link not followed) belongs to the user the process runs as;
    // throws the platform's error when it cannot be examined.
    static bool isOwnedByCurrentUser(const std::filesystem::path& item);
    // The candidate is the container or lies beneath it, once links are resolved.
    static bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& container);
    // A mounted file system has its mount point at or beneath the folder; also when the mount
    // table cannot be read. Mount points are compared as the table gives them, never resolved,
    // so a hung mount cannot block the check.
    static bool hasNestedMount(const std::filesystem::path& folder);
    static bool hasNestedMount(const std::filesystem::path& folder,
                               const std::optional<std::vector<MountTableEntry>>& table);

private:
    friend struct SnapshotMountTestAccess;

    void ensureDirectories() const;
    Registry load() const;
    void save(const Registry& registry) const;
    // The registry lock; busy gives LockBusyError with the busy message.
    std::unique_ptr<RepositoryLock> lockRegistry() const;
    // Proves the entry names a work folder of this component's own making.
    void validate(const Entry& entry, bool requireMarker) const;

    // The item's own status (a final link not followed); the platform's error when it fails.
    static struct stat itemStatus(const std::filesystem::path& item);
    // The existence test that follows links: a dangling link counts as absent.
    static bool itemExists(const std::filesystem::path& item);
    // Atomic replacement with the permissions the platform gives a new file.
    static void writeMountFile(const std::filesystem::path& path, const std::string& bytes);

    std::filesystem::path directory_;
    std::filesystem::path workRoot_;
    std::filesystem::path registryURL_;
};

void toJSON(JSONWriter& w, const SnapshotMount::Entry& v);
void toJSON(JSONWriter& w, const SnapshotMount::Registry& v);
void fromJSON(const JSONValue& json, SnapshotMount::Entry& v);
void fromJSON(const JSONValue& json, SnapshotMount::Registry& v);

// Path forms the component compares: standardized ("." and ".." removed lexically, no trailing
// "/"), and resolved (links resolved where the path exists, then standardized).
std::filesystem::path standardizedPath(const std::filesystem::path& path);
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace dorovuzeze
