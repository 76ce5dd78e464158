#pragma once
// The repository on a destination: its tree, lock, validation and object store.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Models.hpp"
#include "Platform/FileLock.hpp"
#include "StorageUsage.hpp"

namespace dorovuzeze {

// Sizes past which a repository's files are refused unread: "Repository.json" is a few dozen bytes;
// a snapshot file takes about 500 bytes per entry and may hold millions of them.
inline constexpr std::size_t repositoryIdentitySizeLimit = 1'000'000;
inline constexpr std::size_t snapshotFileSizeLimit = 2'000'000'000;

inline constexpr const char* symbolicLinkMessage = "A symbolic link cannot be used inside the backup repository.";
inline constexpr const char* invalidReferenceMessage = "Invalid content reference in the backup.";

// ---------------------------------------------------------------------------------------------
// The repository of one unit on its destination

// What one read of a file gives: both digests in lower-case hexadecimal and the byte count.
struct FileDigest {
    std::string sha256;
    std::string md5;
    std::int64_t size = 0;

    bool operator==(const FileDigest&) const = default;
};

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

private:
    std::filesystem::path objects_;
    UniqueFD descriptor_;  // none: examined by full paths
    std::array<std::once_flag, 256> prefixOnce_;  // by the prefix's byte value
    std::array<bool, 256> prefixIsLink_{};
};

// What a listing of a repository shows: every published snapshot without its entries, oldest
// completion first, and the storage figures of the whole history.
struct SnapshotHistory {
    std::vector<Snapshot> snapshots;
    BackupStorageUsage usage;
};

// One unit's repository: destination / "DoroVuzeze" / unit id. A plain value that holds no open
// files and caches nothing; every operation goes to the file system afresh.
struct BackupRepository {
    std::filesystem::path root;
    UUID unitID;

    // No file-system access.
    BackupRepository(const std::filesystem::path& destination, const UUID& unitID);

    // Creates the repository when its root does not exist, else validates it.
    void initialize() const;
    // Throws the user's message when the tree is not sound: symbolic links, identity, folders.
    void validate() const;
    // Throws when the item itself is a symbolic link; a missing item passes.
    static void rejectSymlink(const std::filesystem::path& url);
    // validate(), then the exclusive lock on root / ".lock".
    RepositoryLock lock() const;
    // Every published snapshot, oldest completion first. Takes no lock; any bad file fails the whole
    // listing with the first failure in listing order.
    std::vector<Snapshot> snapshots() const;
    // The same checks as snapshots(); the records come back without their entries, so a long
    // history costs little memory once listed.
    SnapshotHistory history() const;
    // One published snapshot with its entries, checked as snapshots() checks each file; nothing
    // when no snapshot of that id is published.
    std::optional<Snapshot> snapshot(const UUID& id) const;
    // root / "Objects" / first two characters / reference. Creates nothing.
    std::filesystem::path objectURL(const std::string& reference) const;
    // Creates root / "Staging" / id (0700); fails when it exists.
    std::filesystem::path staging(const UUID& id) const;
    // Removes every folder in "Staging", left there by runs that were killed: while the caller
    // holds the lock no other run can be using one. Links and stray files stay; failures are
    // silent, since the run itself does not depend on them.
    void removeAbandonedStaging() const;
    // Whether the entry's object is stored as a regular file of exactly its stored size.
    bool hasObject(const SnapshotEntry& entry) const;
    // The same answer, looking through a view of this repository's "Objects" kept by the caller.
    bool hasObject(const SnapshotEntry& entry, ObjectFolderView& objects) const;

    // Reads the file once in 1 MiB chunks for both digests; cancellation is noticed between chunks.
    static FileDigest digest(const std::filesystem::path& url, const CancellationToken& cancel = {});
    // Verifies a downloaded file against its listing and stores it once by content. The folders
    // that hold the object's entries (its prefix folder and "Objects") are added to `flushes`,
    // for the caller to flush once before a commit; without it they are flushed at once. Caller
    // holds the lock.
    SnapshotEntry importFile(const std::filesystem::path& at, const SourceEntry& source,
                             const CancellationToken& cancel = {}, PendingFolderFlushes* flushes = nullptr) const;
    // Publishes a snapshot after proving every object it refers to is present; "Snapshots" is
    // flushed after the rename, so a published snapshot stays published. Caller holds the lock.
    void commit(const Snapshot& snapshot) const;

    // Removes snapshots completed before the cutoff (never the newest), then unreferenced objects;
    // the removals reach stable storage before it returns, the snapshots' before any object goes.
    // Caller holds the lock.
    void prune(Date olderThan) const;
    // Recreates the snapshot's tree in `to`, which must not exist; every file is checked against
    // its SHA-256 first. Caller holds the lock.
    void restore(const Snapshot& snapshot, const std::filesystem::path& to, const CancellationToken& cancel = {}) const;

    bool operator==(const BackupRepository&) const = default;
};

// Whether a content reference is 64 lower-case hexadecimal digits.
bool isValidObjectReference(std::string_view reference);

// ---------------------------------------------------------------------------------------------
// The backup engine

// Turns a source listing into a published snapshot, prunes history and restores. It keeps no
// state, so calls may overlap (a restore while a run waits for its source); the repository lock
// keeps operations on one repository apart, across processes too. Every operation validates and
// locks the unit's repository first and releases the lock on every path.
class BackupEngine {
public:
    // Receives each progress text on the engine's thread; the run waits for it to return.
    using Progress = std::function<void(const std::string&)>;

    BackupEngine() = default;

    // Lists the source, downloads what the repository lacks in batches of 32 into a private
    // staging folder, stores it by content, lists again and publishes the snapshot only when both
    // listings agree. The staging folder is removed before the lock is released, whatever happens.
    Snapshot run(const SyncUnit& unit, const std::filesystem::path& destination, BackupSource& source,
                 const Progress& progress, const CancellationToken& cancel = {}) const;
    // Removes history older than the unit's retention days; does nothing at all, without touching
    // the destination, when they are absent or below 1. Once started a prune runs to its end.
    void prune(const SyncUnit& unit, const std::filesystem::path& destination, const CancellationToken& cancel = {}) const;
    // Restores a snapshot into `to`, a folder that must not exist yet.
    void restore(const Snapshot& snapshot, const SyncUnit& unit, const std::filesystem::path& destination,
                 const std::filesystem::path& to, const CancellationToken& cancel = {}) const;
};

}  // namespace dorovuzeze
