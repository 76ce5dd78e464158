#pragma once
// The repository of one unit on its destination.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Repository/FileDigest.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectFolderView.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

// Sizes past which a repository's files are refused unread: "Repository.json" is a few dozen bytes;
// a snapshot file takes about 500 bytes per entry and may hold millions of them.
inline constexpr std::size_t repositoryIdentitySizeLimit = 1'000'000;
inline constexpr std::size_t snapshotFileSizeLimit = 2'000'000'000;

inline constexpr const char* symbolicLinkMessage = "A symbolic link cannot be used inside the backup repository.";
inline constexpr const char* invalidReferenceMessage = "Invalid content reference in the backup.";

// What a listing of a repository shows: every published snapshot without its entries, oldest
// completion first, and the storage figures of the whole history.
struct SnapshotHistory {
    std::vector<Snapshot> snapshots;
    BackupStorageUsage usage;
};

// One unit's repository: destination / "DoroVuzeze" / unit id. A plain value that holds no open
// files; every operation goes to the file system afresh. What it learns from snapshot files is
// kept in a cache in the user's cache folder (see SnapshotCatalog), which only saves time: a file
// it has not seen in its present form is read and checked again.
struct BackupRepository {
    std::filesystem::path root;
    UUID unitID;

    // No file-system access.
    BackupRepository(const std::filesystem::path& destination, const UUID& unitID);

    // Creates the repository when its root does not exist, finishes an unfinished creation, else
    // validates it.
    void initialize() const;
    // Finishes what an interrupted creation left: a root without "Repository.json" that holds
    // nothing but the first of the empty folders creating makes, in its order ("Objects" first,
    // which rclone never makes on its way to a download), or, when `evenWhenEmpty`, nothing at all.
    // Anything else, a missing root included, is left as it is for validate() to judge. Never
    // makes the root itself.
    void finishUnfinishedCreation(bool evenWhenEmpty = false) const;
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
    // The same answer for a valid reference of a file entry and its stored size.
    static bool hasObject(std::string_view reference, std::int64_t storedSize, ObjectFolderView& objects);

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
    // The same, for a caller that has checked the entries' paths with BackupPaths::validateEntries
    // already. Returns the version of the file written.
    FileVersion commitChecked(const Snapshot& snapshot) const;

    // Removes snapshots completed before the cutoff (never the newest), then unreferenced objects;
    // the removals reach stable storage before it returns, the snapshots' before any object goes.
    // Caller holds the lock.
    void prune(Date olderThan) const;
    // What a restored file is made of: a copy of its own, which its user may change; or, for a
    // tree that is only read (the mount's image is made from it), the object's own data where
    // nothing can reach the object through it: a reflink clone where the disk makes them, else a
    // hard link to an object whose owner and mode are those a copy would get; a copy otherwise.
    enum class RestoredFiles { ownCopies, sharingObjectData };
    // Recreates the snapshot's tree in `to`, which must not exist; every file is checked against
    // its SHA-256 first. Caller holds the lock.
    void restore(const Snapshot& snapshot, const std::filesystem::path& to, const CancellationToken& cancel = {},
                 RestoredFiles files = RestoredFiles::ownCopies) const;

    bool operator==(const BackupRepository&) const = default;
};

// Makes one folder inside the repository and never its parents, so that a repository removed or
// unplugged meanwhile is not partly made again (on the computer's own disk, where the mount point
// stays); a parent that is gone is the destination-unavailable error. With a mode the folder must
// be new and gets exactly that mode; without one, a folder already there is fine.
void createRepositoryFolder(const std::filesystem::path& folder, std::optional<mode_t> mode = std::nullopt);

}  // namespace dorovuzeze
