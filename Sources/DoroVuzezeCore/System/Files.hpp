#pragma once
// File-system helpers shared by the core. Every descriptor is opened with O_CLOEXEC, and every
// failure is a FileError whose text is one sentence naming the item and the reason.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dorovuzeze {

// Owns an open folder stream.
struct FolderStreamCloser {
    void operator()(DIR* stream) const noexcept;
};
using UniqueDIR = std::unique_ptr<DIR, FolderStreamCloser>;

// The item's own status (lstat); nothing when it cannot be examined.
std::optional<struct stat> linkStatus(const std::filesystem::path& path);
bool isSymbolicLink(const std::filesystem::path& path);

// Writes all bytes or throws.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors);
void syncDescriptor(int fd, const std::filesystem::path& pathForErrors);
// Opens an existing file (never truncating it) and flushes its content to stable storage.
void flushFile(const std::filesystem::path& path);
// Flushes a folder's entries to stable storage.
void syncFolder(const std::filesystem::path& folder);

// Folders that received or lost entries and must reach stable storage before a record naming
// those entries is published: file systems such as btrfs or a network share can keep a flushed
// file across a power failure while its folder entry is lost. Each folder is flushed once,
// however many entries it changed. Folders may be added from several threads at once.
class PendingFolderFlushes {
public:
    void add(const std::filesystem::path& folder);
    // Flushes every folder added, several at a time, and forgets them. A failure is that of the
    // earliest added folder that failed.
    void flush();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::unordered_set<std::string> added_;
};

// Creates one folder with the given mode (exactly that mode, whatever the umask).
void createFolder(const std::filesystem::path& path, mode_t mode);
// Creates one folder with the default permissions unless a folder is there already; its parent
// is never made, so a missing one fails (ENOENT).
void createFolderIfMissing(const std::filesystem::path& path);
// Creates the folder and any missing parents; an existing folder is fine. Each new folder gets
// exactly `mode` when one is given, else the default permissions (the umask applies).
void createFolders(const std::filesystem::path& path, std::optional<mode_t> mode = std::nullopt);
// Sets an item's permission bits. Where the file system keeps no POSIX modes (see
// keepsPOSIXModes), a refused change is no error: the mount's options give every item its modes.
void setMode(const std::filesystem::path& path, mode_t mode);
// The same for an open file; `path` names it for errors and the file-system test.
void setMode(int fd, const std::filesystem::path& path, mode_t mode);

// Whether the file system holding `item` keeps each item's POSIX modes. FAT, exFAT and NTFS do
// not (kernel drivers and the fuseblk helpers alike): their permissions come from mount options,
// and they have neither symbolic nor hard links.
bool keepsPOSIXModes(const std::filesystem::path& item);
// Whether the owner and modes of items on that file system say who may change them. Not where
// it keeps no POSIX modes, nor on an SMB share without the Unix or POSIX extensions, whose owner
// and modes come from its mount options, the same for every item.
bool keepsOwners(const std::filesystem::path& item);
// Whether `item` is on a share the desktop's file manager mounted (GVfs's FUSE view), where
// files cannot be flushed to stable storage, changed in place or locked.
bool isFileManagerMount(const std::filesystem::path& item);
// How new files of a group reach stable storage together: each flushed on its own, many flushes
// in flight at once, or the whole file system flushed once after every file's write-out began.
enum class GroupFlush { eachFile, wholeFileSystem };

// The faster way of flushing a group of new files on the file system holding `folder`, as
// measured on ext4, XFS and btrfs: the whole file system on ext4 and XFS, each file elsewhere.
GroupFlush groupFlushFor(const std::filesystem::path& folder);
// Starts writing an open file's data out without waiting for it; errors wait for the flush.
void startWriteOut(int fd);
// Flushes the file system holding the open item: everything written to it before the call is on
// stable storage when this returns. `pathForErrors` names it in a failure.
void syncFileSystem(int fd, const std::filesystem::path& pathForErrors);
// Moves `from` to `to` without ever replacing an item at `to`; false when `to` exists. Where
// the file system cannot move without replacing, or keeps no POSIX modes, it falls back to a hard
// link and then to a rename checked for an existing `to` first, which the caller's lock makes
// safe: nothing else writes there meanwhile. `linkFirst` tries a hard link (and the removal of
// `from`) before anything else: many moves between folders at once go faster so, since a rename
// between two folders holds a lock of the whole file system.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, bool linkFirst = false);

// The system calls whose answers depend on the file system, so tests can give the answers of FAT,
// exFAT and NTFS disks on any disk, and see what is flushed when. The helpers above and below
// make these calls through this table.
struct FileSystemCalls {
    int (*chmod)(const char* path, mode_t mode);
    int (*fchmod)(int fd, mode_t mode);
    int (*renameNoReplace)(const char* from, const char* to);  // renameat2 with RENAME_NOREPLACE
    int (*link)(const char* from, const char* to);
    int (*statfs)(const char* path, struct statfs* info);
    int (*syncFolder)(int fd);      // fsync of an open folder
    int (*syncFile)(int fd);        // fsync of an open file
    int (*startWriteOut)(int fd);   // sync_file_range: the file's write-out begins, nothing waits
    int (*syncFileSystem)(int fd);  // syncfs of the file system holding the open item
    // When set, the way every file system flushes a group (benchmarks compare the two).
    std::optional<GroupFlush> groupFlush;

    static FileSystemCalls system();
};
// The table in use; tests swap it for a while, and only while no other thread uses the helpers.
FileSystemCalls& fileSystemCalls();

struct AtomicWriteOptions {
    mode_t mode = 0600;
    bool durable = true;  // fsync the file before the rename
    // Not durable, yet written out (and waited for) before the rename: a crash leaves the old or
    // the new content, never an empty file, and nothing waits for the disk's other writes.
    bool writtenOutFirst = false;
};
// Writes `bytes` to a temporary file beside `path` (never ending in ".json"), flushes it and
// renames it over `path`; readers see the old or the new content, never a mix. A symbolic link
// at `path` is replaced, never written through.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options = {});
// The same for content made piece by piece: `write` hands each piece to the function it is given.
void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const std::function<void(std::string_view)>& piece)>& write,
                         AtomicWriteOptions options = {});
// Removes the temporary files that writes to `path` cut short (by a kill or a power cut) left
// beside it. Only for a caller that knows no write to `path` is under way; never fails.
void removeUnfinishedAtomicWrites(const std::filesystem::path& path) noexcept;
// Whether `name`, beside `path`, is the name of such a temporary file of a write to `path`.
bool isUnfinishedAtomicWriteName(const std::filesystem::path& path, std::string_view name);

// One entry of a folder listing; `type` is the listing's own d_type (DT_UNKNOWN when none).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};
// Every entry of a folder except "." and "..", hidden ones included, in listing order.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder);

// Removes a tree without following symbolic links; errors are ignored.
void removeTreeQuietly(const std::filesystem::path& path) noexcept;

// A private temporary folder (mode 0700) removed when the object is destroyed.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "dorovuzeze");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The system's temporary directory ($TMPDIR, else /tmp).
std::filesystem::path temporaryDirectory();

}  // namespace dorovuzeze
