#pragma once
// The repository on a destination: its tree, lock, validation and object store.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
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
    // Whether the prefix folder of a valid reference is a symbolic link.
    bool prefixIsLink(std::string_view reference);

private:
    std::optional<struct stat> look(const std::string& relative) const;

    std::filesystem::path objects_;
    UniqueFD descriptor_;  // none: examined by full paths
    std::array<std::once_flag, 256> prefixOnce_;  // by the prefix's byte value
    std::array<bool, 256> prefixIsLink_{};
};

// The version of a file as the file system shows it: replacing, rewriting or touching the file
// gives another.
struct FileVersion {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;   // last status change, nanoseconds since 1970

    static FileVersion of(const struct stat& info);
    bool operator==(const FileVersion&) const = default;
};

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

// Reads an open file from its offset to its end once, in 1 MiB chunks, for its SHA-256 and, when
// asked, its MD5 (else left empty), handing each chunk to `chunk` when one is given. Cancellation
// is noticed between chunks; a read failure names `pathForErrors`.
FileDigest readDigest(int fd, const std::filesystem::path& pathForErrors, const CancellationToken& cancel, bool withMD5,
                      const std::function<void(std::string_view)>& chunk);
// The same for a file whose status the caller has read already.
FileDigest readDigest(int fd, const struct stat& info, const std::filesystem::path& pathForErrors,
                      const CancellationToken& cancel, bool withMD5, const std::function<void(std::string_view)>& chunk);

// Stores the downloads of one run by content, a group of files at a time and several groups at
// once: each file is read once for its checks and made private, the group's bytes reach stable
// storage together (see GroupFlush), and only then is each file moved into place. The folders
// that received entries are added to `folders`, for the caller to flush once before a commit.
// Caller holds the repository's lock for the importer's life.
class ObjectImporter {
public:
    ObjectImporter(const BackupRepository& repository, PendingFolderFlushes& folders);
    ~ObjectImporter();
    ObjectImporter(const ObjectImporter&) = delete;
    ObjectImporter& operator=(const ObjectImporter&) = delete;

    // importFile for each file and its listing entry, with the result of importing them one after
    // another: the entries in order, or the first failing file's error.
    std::vector<SnapshotEntry> importFiles(const std::vector<std::filesystem::path>& files,
                                           const std::vector<SourceEntry>& sources, const CancellationToken& cancel);
    // How many groups are worth storing at once for each one being downloaded.
    std::size_t groupsPerDownload() const;

private:
    // Moves one checked file into place, or checks the object already there.
    SnapshotEntry store(const std::filesystem::path& at, const SourceEntry& source, const FileDigest& content,
                        const CancellationToken& cancel);

    struct State;
    std::unique_ptr<State> state_;
};

// Makes one folder inside the repository and never its parents, so that a repository removed or
// unplugged meanwhile is not partly made again (on the computer's own disk, where the mount point
// stays); a parent that is gone is the destination-unavailable error. With a mode the folder must
// be new and gets exactly that mode; without one, a folder already there is fine.
void createRepositoryFolder(const std::filesystem::path& folder, std::optional<mode_t> mode = std::nullopt);

// Whether a content reference is 64 lower-case hexadecimal digits.
bool isValidObjectReference(std::string_view reference);

// ---------------------------------------------------------------------------------------------
// What the repository's operations share about snapshot files

// A valid content reference as its 32 bytes.
using ObjectKey = std::array<std::uint8_t, 32>;
ObjectKey objectKey(std::string_view reference);
// The bytes of a reference when it is valid, in one pass over it.
std::optional<ObjectKey> parsedObjectReference(std::string_view reference);
std::string referenceText(const ObjectKey& key);

// The entries of one snapshot held compactly: their texts in one arena, references as bytes and
// each MIME type once. What the engine keeps of the previous snapshot.
class SnapshotEntries {
public:
    std::size_t size() const { return items_.size(); }
    std::string_view id(std::size_t i) const { return text(i, 0); }
    std::string_view path(std::size_t i) const { return text(i, 1); }
    std::string_view version(std::size_t i) const { return text(i, 2); }
    std::optional<std::string_view> md5(std::size_t i) const;
    std::string_view mimeType(std::size_t i) const { return mimeTypes_[items_[i].mimeType]; }
    std::int64_t sourceSize(std::size_t i) const { return items_[i].size; }
    bool isDirectory(std::size_t i) const { return items_[i].flags & folderFlag; }
    // The reference of a file entry; folder entries keep none.
    std::optional<ObjectKey> reference(std::size_t i) const;
    std::int64_t storedSize(std::size_t i) const { return items_[i].storedSize; }

    // Adds an entry. A file entry's reference must be valid.
    void append(std::string_view id, std::string_view path, std::string_view version, std::string_view mimeType,
                std::int64_t size, std::optional<std::string_view> md5, bool isDirectory,
                std::optional<std::string_view> reference, std::int64_t storedSize);
    void reserve(std::size_t entries, std::size_t textBytes);

    // The flat form of a snapshot's entries, for the cache, handed to `piece` a part at a time.
    static void serialize(const std::vector<SnapshotEntry>& entries, const std::function<void(std::string_view)>& piece);
    // Reads the flat form found in `bytes` from `from` on, keeping `bytes` as the arena; nothing
    // when the bytes are not such a form.
    static std::optional<SnapshotEntries> deserialized(std::string bytes, std::size_t from);

private:
    static constexpr std::uint8_t folderFlag = 1, md5Flag = 2, referenceFlag = 4;
    struct Item {
        std::uint64_t text = 0;  // id, path, version and MD5 follow one another from here
        std::array<std::uint32_t, 4> lengths{};
        std::uint32_t mimeType = 0;
        std::uint8_t flags = 0;
        std::int64_t size = 0;
        std::int64_t storedSize = 0;
        ObjectKey reference{};
    };
    std::string_view text(std::size_t i, int field) const;

    std::vector<Item> items_;
    std::string arena_;
    std::vector<std::string> mimeTypes_;
};

// One snapshot file as the listing knows it once it passed the checks.
struct SnapshotRecord {
    Snapshot snapshot;  // without entries
    FileVersion file;
    std::int64_t logicalBytes = 0;  // the storage figures' full size of the snapshot
    bool sizesKnown = true;         // no negative stored size and no overflow among its files
    bool folderReferences = false;  // a folder entry carries an object reference
};

// An object that a snapshot's files refer to, at the size they record for it.
struct ObjectUse {
    ObjectKey key{};
    std::int64_t size = 0;

    bool operator==(const ObjectUse&) const = default;
    // By key byte for byte, then by size; the first eight bytes compared as one number.
    friend bool operator<(const ObjectUse& a, const ObjectUse& b) {
        std::uint64_t x, y;
        std::memcpy(&x, a.key.data(), 8);
        std::memcpy(&y, b.key.data(), 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
        if (const int order = std::memcmp(a.key.data() + 8, b.key.data() + 8, a.key.size() - 8)) return order < 0;
        return a.size < b.size;
    }
};

// What the catalog learns from reading one snapshot file.
struct SnapshotFileSummary {
    SnapshotRecord record;
    std::vector<ObjectUse> uses;             // of its file entries: distinct, sorted
    std::optional<SnapshotEntries> entries;  // when asked for
};

// A file of "Snapshots" to read.
struct SnapshotFileToRead {
    std::string name;
    unsigned char type = 0;     // the listing's d_type
    std::size_t position = 0;   // in the folder's listing
    bool keepEntries = false;
    std::optional<FileVersion> checked;  // the file passed the checks at this version
};

// Reads the files on several threads, in the order given, with the checks of snapshots() unless
// a file is still at its `checked` version; each summary reaches `take` in that order, one at a
// time. The first failure by listing position is thrown, once every file before it was read;
// cancellation skips the files not begun.
void readSnapshotSummaries(const BackupRepository& repository, const std::vector<SnapshotFileToRead>& files,
                           unsigned threads, const CancellationToken& cancel,
                           const std::function<void(std::size_t, SnapshotFileSummary&)>& take);
// One listed snapshot's entries or whole record, the checks made in the same way; a file that is
// gone since throws the platform's error.
SnapshotEntries readSnapshotEntries(const BackupRepository& repository, const UUID& id,
                                    const std::optional<FileVersion>& checked);
Snapshot readSnapshot(const BackupRepository& repository, const UUID& id, const std::optional<FileVersion>& checked);

// The history of one repository as its snapshot files show it, kept in the cache between calls:
// each file's record and the table of which snapshots refer to which objects. Opening it reads
// and checks every file the cache has not seen in its present form.
class SnapshotCatalog {
public:
    struct Options {
        bool keepLatestEntries = false;  // keep the latest snapshot's entries when its file is read
        // Files read at once; each holds about two and a half times its size while it is read.
        unsigned readingThreads = 4;
    };
    // Reads what it must. A bad file throws as snapshots() would for it, the first failure in
    // listing order; what was learnt from the other files is kept in the cache all the same.
    // Cancellation stops the reading between files with the cancellation error.
    static SnapshotCatalog open(const BackupRepository& repository, Options options,
                                const CancellationToken& cancel = {});
    ~SnapshotCatalog();
    SnapshotCatalog(SnapshotCatalog&&) noexcept;
    SnapshotCatalog& operator=(SnapshotCatalog&&) noexcept;

    // Every snapshot, oldest completion first; equal completions in listing order.
    std::vector<const SnapshotRecord*> records() const;
    // The storage figures of the whole history, equal to BackupStorageUsage::measure of snapshots().
    BackupStorageUsage usage() const;
    // The latest snapshot's entries (nothing without snapshots), from the cache when it holds them
    // for the file as it is, else read from the file. Hands them over: a second call reads again.
    std::optional<SnapshotEntries> takeLatestEntries();
    // The distinct objects that the files of the snapshots with these ids refer to, sorted.
    std::vector<ObjectUse> objectsUsedBy(const std::vector<UUID>& ids) const;
    // Whether a folder entry of one of these snapshots carries an object reference.
    bool hasFolderReferences(const std::vector<UUID>& ids) const;

    // Works out what add() needs of the entries of a snapshot about to be published and writes
    // them aside, so that this can run while the run does other work. No other call of the catalog
    // may run meanwhile.
    void prepare(const std::vector<SnapshotEntry>& entries);
    // Records a snapshot just published by this process, and keeps its entries as the latest;
    // what prepare() worked out is taken to be of these entries.
    void add(const Snapshot& snapshot, const FileVersion& file);
    // Forgets snapshots whose files were removed.
    void remove(const std::vector<UUID>& ids);
    // Writes the cache; failures only cost time later.
    void save() noexcept;
    // Removes the cache, found wrong about the files: the next opening reads every file again, and
    // nothing of this catalog is saved.
    void discard() noexcept;

    struct State;

private:
    explicit SnapshotCatalog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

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
    // staging folder (as many batches at once as the source allows, the earliest failure the one
    // reported), stores it by content, lists again and publishes the snapshot only when both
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
