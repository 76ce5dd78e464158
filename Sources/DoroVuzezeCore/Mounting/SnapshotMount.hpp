#pragma once
// Read-only snapshot volumes and the registry of everything they start.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/MountSystem.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Calendar.hpp"
#include "System/Cancellation.hpp"
#include "System/JSON.hpp"
#include "System/MountTable.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class JSONValue;
class RepositoryLock;

inline constexpr const char* snapshotMountBusyMessage =
    "Another snapshot mount operation is still finishing. Try again in a moment.";
// A mount or eject of a snapshot whose mount or eject is still under way.
inline constexpr const char* snapshotMountInProgressMessage = "This snapshot mount operation is already in progress.";

// One component per registry directory, kept for the life of the process. Its operations block
// while the tools run and may be called from several threads; the registry lock keeps them
// apart within this process and across processes.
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
        // False when the volume at the mount point stopped working (its FUSE daemon died): it is
        // still mounted, but nothing can be read from it until it is detached.
        bool isUsable = true;

        bool operator==(const Attachment&) const = default;
    };

    // Sizes past which the registry and a marker are refused unread.
    static constexpr std::size_t registrySizeLimit = 16'000'000;
    static constexpr std::size_t markerSizeLimit = 1'000'000;

    static constexpr std::string_view imageName = "Snapshot.dmg";
    static constexpr std::string_view markerName = ".dorovuzeze-mount.json";
    static constexpr std::string_view filesName = "Files";

    // Touches no file; every operation creates the folders it needs on first use. A relative
    // registry folder is taken from the current folder, since the registry stores whole paths;
    // one that cannot be made absolute is refused by every operation.
    explicit SnapshotMount(const std::filesystem::path& registryDirectory);
    SnapshotMount(const std::filesystem::path& registryDirectory, std::shared_ptr<SnapshotMountSystem> system);

    // Restores the snapshot into a private work folder, makes a read-only image of it and
    // attaches it. The repository lock is held only while the snapshot is restored.
    Mounted mount(const Snapshot& snapshot, const SyncUnit& unit, const std::filesystem::path& destination,
                  const CancellationToken& cancel = {});
    // Detaches the image and removes everything the mount made.
    void unmount(const Mounted& mounted, const CancellationToken& cancel = {});
    // The snapshot with its current mount point, when it is provably mounted; never throws.
    std::optional<Mounted> validatedMounted(const UUID& id, const CancellationToken& cancel = {});
    // Removes the leftovers that are provably safe to remove and reports what is mounted now.
    // Never throws.
    Reconciliation reconcile(const CancellationToken& cancel = {});

    // The volume name: "DoroVuzeze ", up to 14 of the unit name's ASCII letters, digits, spaces,
    // "_" and "-", a space and the completion time as "MM-dd HHmm" in the given zone.
    static std::string name(const SyncUnit& unit, const Snapshot& snapshot,
                            const CalendarContext& calendar = CalendarContext::current());

    // <user data folder>/DoroVuzeze/SnapshotMounts; the controller passes its own folder instead.
    static std::filesystem::path defaultRegistryDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& workRoot() const { return workRoot_; }
    const std::filesystem::path& registryURL() const { return registryURL_; }

    // ---- The disk-image inventory and attach answers (XML property lists)

    // Attached images of an "info -plist" answer, in its order. The mount point is the first
    // usable one among the image's entities, else the first one (an entity whose "usable" is
    // false has stopped working).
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
    // A mount point as the system reports it is the folder or lies beneath it; the mount point is
    // compared as given, never resolved.
    static bool isMountPointWithin(const std::filesystem::path& mountPoint, const std::filesystem::path& folder);

private:
    friend struct SnapshotMountTestAccess;

    void ensureDirectories() const;
    Registry load() const;
    void save(const Registry& registry) const;
    // The registry lock; busy gives LockBusyError with the busy message, of kind mountBusy.
    std::unique_ptr<RepositoryLock> lockRegistry() const;
    // Proves the entry names a work folder of this component's own making.
    void validate(const Entry& entry, bool requireMarker) const;

    // Every image the system reports as attached.
    std::vector<Attachment> inspect(const CancellationToken& cancel);
    // Deletes one mount's work folder and then its registry rows, once every check proves they
    // are this component's own and unused. Callers hold the registry lock.
    void removeOwned(const Entry& entry, const CancellationToken& cancel);
    // Recovery's guarded removal: skips an entry that is busy here or still attached.
    void reconcileRemove(const Entry& entry, const CancellationToken& cancel);
    // Recovery of a volume that stopped working: detaches it, then removes what it leaves.
    void reconcileUnusable(const Entry& entry, const Attachment& attachment, const CancellationToken& cancel);
    // Keeps a snapshot id in `active` for the life of the claim, when it was not there yet.
    class Claim {
    public:
        Claim(SnapshotMount& owner, const UUID& id);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        bool claimed() const { return claimed_; }

    private:
        SnapshotMount& owner_;
        UUID id_;
        bool claimed_ = false;
    };
    ProcessRunner::Result runTool(MountTool tool, const std::vector<std::string>& arguments,
                                  const CancellationToken& cancel);
    static bool isSameImage(const std::filesystem::path& a, const std::filesystem::path& b);

    // The item's own status (a final link not followed); the platform's error when it fails.
    static struct stat itemStatus(const std::filesystem::path& item);
    // The existence test that follows links: a dangling link counts as absent.
    static bool itemExists(const std::filesystem::path& item);
    // Atomic replacement, written out but not flushed, with the permissions the platform gives a
    // new file.
    static void writeMountFile(const std::filesystem::path& path, const std::string& bytes);

    std::filesystem::path directory_;
    std::filesystem::path workRoot_;
    std::filesystem::path registryURL_;
    std::shared_ptr<SnapshotMountSystem> system_;

    std::mutex mutex_;  // guards active_ and reconciling_; never held while a tool runs
    std::set<UUID> active_;
    bool reconciling_ = false;
};

void toJSON(JSONWriter& w, const SnapshotMount::Entry& v);
void toJSON(JSONWriter& w, const SnapshotMount::Registry& v);
void fromJSON(const JSONValue& json, SnapshotMount::Entry& v);
void fromJSON(const JSONValue& json, SnapshotMount::Registry& v);

}  // namespace dorovuzeze
