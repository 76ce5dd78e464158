/*
 * Does the program's work on files and folders: flushing, setting modes, moving without replacing,
 * creating folders, writing atomically and listing. Calls whose support differs between disks go
 * through the shared table of fileSystemCalls(), and the answers of statfs and the mount table
 * decide which refusals are tolerated. An atomic write builds on the smaller helpers: it fills a
 * temporary file beside the target, flushes it if asked, and renames it into place. Other failures
 * mostly surface as a FileError that carries the errno value.
 */
#include "System/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "System/Errors.hpp"
#include "System/MountTable.hpp"
#include "System/Parallel.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

void FolderStreamCloser::operator()(DIR* stream) const noexcept { ::closedir(stream); }

// Uses lstat, so a link is described itself, even one whose target is gone. Any failure gives
// nothing, not only a missing item.
std::optional<struct stat> linkStatus(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

bool isSymbolicLink(const fs::path& path) {
    auto info = linkStatus(path);
    return info && S_ISLNK(info->st_mode);
}

static std::string fileText(const fs::path& path) { return quoted(path.string()); }

void writeAll(int fd, std::string_view bytes, const fs::path& pathForErrors) {
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. Empty
    // input never reaches write.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be written");
        }
        written += static_cast<std::size_t>(n);
    }
}

void syncDescriptor(int fd, const fs::path& pathForErrors) {
    if (fileSystemCalls().syncFile(fd) != 0) {
        throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be saved to disk");
    }
}

void startWriteOut(int fd) { fileSystemCalls().startWriteOut(fd); }

void syncFileSystem(int fd, const fs::path& pathForErrors) {
    if (fileSystemCalls().syncFileSystem(fd) != 0) {
        throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be saved to disk");
    }
}

// Works on a file that was written and closed earlier, because fsync flushes the file's data
// whichever descriptor wrote it. O_NOFOLLOW makes a symbolic link at the end of the path an error.
void flushFile(const fs::path& path) {
    UniqueFD fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) throwFileError(errno, "The file " + fileText(path) + " could not be opened");
    syncDescriptor(fd.get(), path);
    // The result of closing counts as well: some network file systems report a failed write only
    // then.
    if (fd.close() != 0) throwFileError(errno, "The file " + fileText(path) + " could not be saved to disk");
}

void syncFolder(const fs::path& folder) {
    UniqueFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwFileError(errno, "The folder " + fileText(folder) + " could not be opened");
    // EINVAL means that the file system cannot flush a folder at all, which is not treated as a
    // failure.
    if (fileSystemCalls().syncFolder(fd.get()) != 0 && errno != EINVAL) {
        throwFileError(errno, "The folder " + fileText(folder) + " could not be saved to disk");
    }
}

void PendingFolderFlushes::add(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    // The set keeps a folder from being flushed twice. It compares the path's text, so "/a" and
    // "/a/" count as two.
    if (added_.insert(folder.native()).second) folders_.push_back(folder);
}

void PendingFolderFlushes::flush() {
    std::vector<fs::path> folders;
    {
        std::lock_guard lock(mutex_);
        // The list is taken under the lock but flushed outside it, so add() never waits for the
        // disk. A folder added meanwhile belongs to the next flush.
        folders.swap(folders_);
        added_.clear();
    }
    // A disk takes many flushes in flight at once far faster than one after another.
    forEachInParallel(
        folders.size(), [&](std::size_t i) { syncFolder(folders[i]); }, 1, 32);
}

std::size_t PendingFolderFlushes::size() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

// ---------------------------------------------------------------------------------------------
// Modes, links and moves on every kind of disk

namespace {

// The kernel checks for the target and moves the file in one step, so no other process can slip a
// file in between. An existing target gives EEXIST.
int systemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// A length of 0 means up to the end of the file. This only starts the writing and does not wait,
// so it gives no promise that the data is on disk.
int systemStartWriteOut(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// The answers that say a call is not available on this file system, rather than that it failed.
bool renameIsUnsupported(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP; }
// EPERM is the answer of file systems without hard links, and EMLINK says that the file can take
// no more of them. Either way moveWithoutReplacing may still try a plain rename.
bool linkIsUnsupported(int code) {
    return code == EPERM || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK;
}

// FAT, exFAT and NTFS by their statfs numbers (linux/magic.h).
constexpr long msdosMagic = 0x4d44;
constexpr long exfatMagic = 0x2011BAB0;
constexpr long ntfsMagic = 0x5346544e;   // the old ntfs driver
constexpr long ntfs3Magic = 0x7366746e;  // ntfs3
constexpr long fuseMagic = 0x65735546;
// These two have the top bit set. They are 32-bit unsigned, and keepsOwners converts f_type
// likewise, so a sign-extended value still matches.
constexpr std::uint32_t cifsMagic = 0xFF534D42;
constexpr std::uint32_t smb2Magic = 0xFE534D42;
// The kinds whose group flushes were measured.
constexpr long ext4Magic = 0xEF53;  // ext2 and ext3 too
constexpr long xfsMagic = 0x58465342;
constexpr long btrfsMagic = 0x9123683E;

// The mount-table line of the file system holding `item`.
std::optional<MountTableEntry> mountOf(const fs::path& item) {
    struct stat info {};
    if (::stat(item.c_str(), &info) != 0) return std::nullopt;
    // The mount table names devices as "major:minor", for instance "8:1".
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    auto table = readMountTable();
    if (!table) return std::nullopt;
    for (MountTableEntry& entry : *table) {
        if (entry.device == device) return std::move(entry);
    }
    return std::nullopt;
}

// The mount-table type of a FUSE file system: fuseblk (ntfs-3g, exfat-fuse) or fuse.<subtype>.
bool isModelessFUSE(const fs::path& item) {
    const auto mount = mountOf(item);
    // An unknown mount counts as one that keeps modes, so a refused change of mode is reported
    // rather than ignored.
    if (!mount) return false;
    const std::string& type = mount->fileSystemType;
    return type == "fuseblk" || type == "fuse.exfat" || type == "fuse.ntfs" || type == "fuse.ntfs-3g";
}

// Whether an SMB share shows the server's owners: the kernel names the extensions that carry
// them among the share's options.
bool shareShowsOwners(const fs::path& item) {
    const auto mount = mountOf(item);
    if (!mount) return true;
    // The added commas make the search match whole options at either end of the list too:
    // "rw,unix" becomes ",rw,unix," and matches, while "nounix" does not.
    const std::string options = "," + mount->superOptions + ",";
    return options.find(",unix,") != std::string::npos || options.find(",posix,") != std::string::npos;
}

bool isModelessType(const fs::path& item, long type) {
    if (type == msdosMagic || type == exfatMagic || type == ntfsMagic || type == ntfs3Magic) return true;
    // All FUSE file systems share one number, so only for them is the mount table read to tell the
    // driver.
    return type == fuseMagic && isModelessFUSE(item);
}

}  // namespace

// The values are matched by position, so their order must follow the fields. fsync stands twice,
// once for files and once for folders; the empty last value leaves the choice of group flush to
// groupFlushFor.
FileSystemCalls FileSystemCalls::system() {
    return FileSystemCalls{::chmod, ::fchmod, systemRenameNoReplace, ::link,   ::statfs,
                           ::fsync, ::fsync,  systemStartWriteOut,   ::syncfs, std::nullopt};
}

// Hands out one table for the whole process by reference, so a replaced entry affects every later
// call made through it. Nothing guards such a change against threads already using the table.
FileSystemCalls& fileSystemCalls() {
    static FileSystemCalls calls = FileSystemCalls::system();
    return calls;
}

GroupFlush groupFlushFor(const fs::path& folder) {
    const FileSystemCalls& calls = fileSystemCalls();
    if (calls.groupFlush) return *calls.groupFlush;
    struct statfs info {};
    // Flushing each file is the fallback whenever the kind of disk is not known.
    if (calls.statfs(folder.c_str(), &info) != 0) return GroupFlush::eachFile;
    // ext4 and XFS write a file system's pending changes out together far faster than file by file;
    // btrfs commits a whole transaction for a flush of the file system, so there each file is
    // flushed on its own (through its log), many at once.
    switch (static_cast<long>(info.f_type)) {
        case ext4Magic:
        case xfsMagic: return GroupFlush::wholeFileSystem;
        case btrfsMagic:
        default: return GroupFlush::eachFile;
    }
}

bool keepsPOSIXModes(const fs::path& item) {
    struct statfs info {};
    // If the disk cannot be examined, modes are assumed to work; setMode then throws its EPERM
    // instead of swallowing it.
    if (fileSystemCalls().statfs(item.c_str(), &info) != 0) return true;
    return !isModelessType(item, static_cast<long>(info.f_type));
}

bool keepsOwners(const fs::path& item) {
    struct statfs info {};
    if (fileSystemCalls().statfs(item.c_str(), &info) != 0) return true;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    // For an SMB share the type number does not settle the matter; its mount options do.
    if (type == cifsMagic || type == smb2Magic) return shareShowsOwners(item);
    return !isModelessType(item, static_cast<long>(info.f_type));
}

bool isFileManagerMount(const fs::path& item) {
    const auto mount = mountOf(item);
    if (!mount) return false;
    // The daemon's name, and its name before GVfs 1.26.
    return mount->fileSystemType == "fuse.gvfsd-fuse" || mount->fileSystemType == "fuse.gvfs-fuse-daemon";
}

void setMode(const fs::path& path, mode_t mode) {
    if (fileSystemCalls().chmod(path.c_str(), mode) == 0) return;
    // Saved at once, because keepsPOSIXModes makes system calls of its own that can overwrite
    // errno.
    const int code = errno;
    if (code == EPERM && !keepsPOSIXModes(path)) return;
    throwFileError(code, "The permissions of " + fileText(path) + " could not be changed");
}

void setMode(int fd, const fs::path& path, mode_t mode) {
    if (fileSystemCalls().fchmod(fd, mode) == 0) return;
    const int code = errno;
    // The descriptor takes the change; the path serves to examine the disk and to name the file in
    // the message.
    if (code == EPERM && !keepsPOSIXModes(path)) return;
    throwFileError(code, "The permissions of " + fileText(path) + " could not be changed");
}

// Returns true once the file is moved and false when the target exists; any other outcome throws.
// The attempts run from the strictest to the weakest: a rename that refuses to replace, then a
// hard link, then a plain rename after a look at the target. With linkFirst the hard link is also
// tried before all of them.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to, bool linkFirst) {
    const FileSystemCalls& calls = fileSystemCalls();
    if (linkFirst) {
        // link never replaces an existing name. Until the unlink both names lead to the same file,
        // so its content is reachable throughout.
        if (calls.link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) return false;
    }
    if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return true;
    int code = errno;
    if (code == EEXIST) return false;
    // The file system is examined only after a refusal: the common disk pays nothing for it.
    std::optional<bool> modeless;
    const auto isModeless = [&] {
        // Examines the parent folder, since the target itself should not exist yet. The answer is
        // kept because it can be needed twice.
        if (!modeless) modeless = !keepsPOSIXModes(to.parent_path());
        return *modeless;
    };
    if (renameIsUnsupported(code) || isModeless()) {
        // A hard link fails when the target exists.
        if (calls.link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        code = errno;
        if (code == EEXIST) return false;
        if (linkIsUnsupported(code) || isModeless()) {
            // A plain rename would replace the target, so the name is looked up first. linkStatus
            // also notices a link that leads nowhere.
            if (linkStatus(to)) return false;
            if (::rename(from.c_str(), to.c_str()) == 0) return true;
            code = errno;
        }
    }
    // The code is that of the last attempt made, not of the first refusal.
    throwFileError(code, "The file " + fileText(from) + " could not be moved to " + fileText(to));
}

// ---------------------------------------------------------------------------------------------
// Folders

void createFolder(const fs::path& path, mode_t mode) {
    // An existing folder is an error here, unlike in createFolderIfMissing and createFolders.
    if (::mkdir(path.c_str(), mode) != 0)
        throwFileError(errno, "The folder " + fileText(path) + " could not be created");
    // mkdir applies the umask; set the exact mode asked for.
    try {
        setMode(path, mode);
    } catch (const FileError& error) {
        throwFileError(error.code().value(), "The folder " + fileText(path) + " could not be created");
    }
}

void createFolderIfMissing(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    const int code = errno;
    struct stat info {};
    // stat follows links, so a symbolic link to a folder is accepted as the folder.
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    throwFileError(code, "The folder " + fileText(path) + " could not be created");
}

// Goes up to the nearest existing ancestor and creates downwards from there: with only "/a"
// present, "/a/b/c" makes "/a/b" and then "/a/b/c". The mode is set only on folders made here;
// existing ones keep theirs.
void createFolders(const fs::path& path, std::optional<mode_t> mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throwFileError(EEXIST, "The folder " + fileText(path) + " could not be created");
    }
    const fs::path parent = path.parent_path();
    // The parent is empty for a single relative name and equals the path at the root; either ends
    // the recursion.
    if (!parent.empty() && parent != path) createFolders(parent, mode);
    if (::mkdir(path.c_str(), mode.value_or(0777)) != 0) {
        // Another process may have made the folder since the first look. A path ending in a slash
        // also comes here, as its parent is the same folder and was just created.
        if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        throwFileError(errno, "The folder " + fileText(path) + " could not be created");
    }
    if (!mode) return;
    try {
        setMode(path, *mode);
    } catch (const FileError& error) {
        throwFileError(error.code().value(), "The folder " + fileText(path) + " could not be created");
    }
}

// The system frees a replaced file when its last reference goes, which for a large one takes
// about as long as writing it anew. A reference (to the item itself, never opening it) kept over
// the rename lets that happen on a thread of its own instead.
static UniqueFD holdLargeFile(const fs::path& path) {
    // 4 << 20 is 4,194,304 bytes. Anything smaller, missing or not a regular file yields an empty
    // descriptor, and releaseElsewhere then does nothing.
    constexpr off_t large = off_t{4} << 20;
    UniqueFD item(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!item || ::fstat(item.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < large) return {};
    return item;
}

static void releaseElsewhere(UniqueFD item) {
    if (!item) return;
    try {
        // The thread owns the descriptor through the move. If it cannot be started, the lambda is
        // destroyed along with the descriptor it holds.
        std::thread([item = std::move(item)]() mutable { item.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the file is freed here.
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, AtomicWriteOptions options) {
    writeFileAtomically(
        path, [&](const std::function<void(std::string_view)>& piece) { piece(bytes); }, options);
}

// The temporary file of an atomic write: "." + the name + ".tmp-" + six characters of mkstemp.
// It never ends in ".json", so a listing of snapshot files never sees it.
static std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + ".tmp-"; }

void writeFileAtomically(const fs::path& path,
                         const std::function<void(const std::function<void(std::string_view)>& piece)>& write,
                         AtomicWriteOptions options) {
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
    UniqueFD fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) throwFileError(errno, "The file " + fileText(path) + " could not be written");
    // Copied only now, after mkostemp has put the real characters in place of the X's.
    const fs::path temporary = pattern;
    try {
        try {
            // mkostemp creates the file for its owner alone; fchmod sets the wanted mode exactly,
            // untouched by the umask, before any content is written.
            setMode(fd.get(), temporary, options.mode);
        } catch (const FileError& error) {
            throwFileError(error.code().value(), "The file " + fileText(path) + " could not be written");
        }
        // Errors name the target, which the user knows, rather than the temporary file.
        write([&](std::string_view bytes) { writeAll(fd.get(), bytes, path); });
        if (options.durable) {
            // durable wins over writtenOutFirst. The latter waits for the data to be written but
            // not for the file's metadata, so it is weaker than a flush.
            syncDescriptor(fd.get(), path);
        } else if (options.writtenOutFirst && ::sync_file_range(fd.get(), 0, 0,
                                                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                                    SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            throwFileError(errno, "The file " + fileText(path) + " could not be written");
        }
        fd.reset();
        // Must come before the rename; afterwards the path leads to the new file and the old one
        // can no longer be reached by name.
        UniqueFD replaced = holdLargeFile(path);
        // Replaces the name in one step, so a reader finds either the old content or all of the
        // new. The folder is not flushed here; that is the work of syncFolder.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throwFileError(errno, "The file " + fileText(path) + " could not be written");
        }
        releaseElsewhere(std::move(replaced));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

bool isUnfinishedAtomicWriteName(const fs::path& path, std::string_view name) {
    const std::string prefix = temporaryPrefix(path);
    // For "state.json" the prefix ".state.json.tmp-" has 16 characters, so only names of exactly
    // 22 fit.
    return name.starts_with(prefix) && name.size() == prefix.size() + 6;
}

// A write still under way has a name of the same form, so call this only while nobody is writing
// the file. Errors end the clean-up silently.
void removeUnfinishedAtomicWrites(const fs::path& path) noexcept {
    try {
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        for (const FolderEntry& item : listFolder(folder)) {
            if (!isUnfinishedAtomicWriteName(path, item.name)) continue;
            const fs::path leftover = folder / item.name;
            const auto status = linkStatus(leftover);
            // A folder or link that happens to bear a fitting name is left alone.
            if (status && S_ISREG(status->st_mode)) ::unlink(leftover.c_str());
        }
    } catch (...) {
    }
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
    const UniqueDIR dir(::opendir(folder.c_str()));
    if (!dir) throwFileError(errno, "The folder " + fileText(folder) + " could not be read");
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be cleared before each call.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) throwFileError(errno, "The folder " + fileText(folder) + " could not be read");
            return entries;
        }
        const std::string_view name(item->d_name);
        // The name is copied because the next readdir may overwrite the entry. Some file systems
        // report the type as DT_UNKNOWN, so callers cannot rely on it alone.
        if (name != "." && name != "..") entries.push_back(FolderEntry{std::string(name), item->d_type});
    }
}

void removeTreeQuietly(const fs::path& path) noexcept {
    std::error_code error;
    fs::remove_all(path, error);  // does not follow symbolic links
}

fs::path temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    if (dir && *dir) return fs::path(dir);
    return fs::path("/tmp");
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = (temporaryDirectory() / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the X's and creates the folder, open to its owner only. After a throw here
    // the destructor does not run, and there is nothing to remove.
    if (!::mkdtemp(pattern.data())) throwFileError(errno, "The temporary folder could not be created");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() { removeTreeQuietly(path_); }

}  // namespace dorovuzeze
