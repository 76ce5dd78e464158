/*
 * Wraps POSIX calls for reading, writing, creating and listing files and folders, turning errno
 * into a thrown FileError except where a helper returns nothing or ignores the failure. Reads pass
 * through openRegularFile, then a loop sized from the file's status, or readAll when no size is
 * reported. Whole-file writes go to a temporary file through writeAll, are optionally flushed, and
 * reach their final name by a rename. UniqueFD owns the descriptors opened here, so an exception
 * on the way still closes them.
 */
#include "Platform/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Platform/Errors.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// Takes the descriptor out of `other`, leaving it at -1, so exactly one object closes it; the one
// held before is closed by reset.
UniqueFD& UniqueFD::operator=(UniqueFD&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// The held descriptor is closed before `fd` is stored, so `fd` must not be the one already held.
// With -1 the object ends up empty, which is how the destructor uses it.
void UniqueFD::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Any lstat failure gives nullopt, a denied search permission as much as a missing item, so an
// empty result does not prove that the path is free.
std::optional<struct stat> linkStatus(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// True for a dangling link too, since the target is never looked at; false when the item cannot be
// examined.
bool isSymbolicLink(const fs::path& path) {
    auto info = linkStatus(path);
    return info && S_ISLNK(info->st_mode);
}

static std::string fileText(const fs::path& path) { return quoted(path.string()); }

std::string readAll(int fd, const fs::path& pathForErrors) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any data was read; nothing is lost, so the call is repeated.
            if (errno == EINTR) continue;
            throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be read");
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Symbolic links are followed, so a link to a regular file is accepted. The type is checked with
// fstat on the open descriptor, not on the path beforehand, so the answer holds for the very file
// that will be read even if the path is replaced meanwhile. `info` is filled for the caller, and
// readFile takes the size from it.
UniqueFD openRegularFile(const fs::path& path, struct stat& info) {
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer that never comes.
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throwFileError(errno, "The file " + fileText(path) + " could not be opened");
    if (::fstat(fd.get(), &info) != 0) throwFileError(errno, "The file " + fileText(path) + " could not be read");
    if (S_ISDIR(info.st_mode)) throwFileError(EISDIR, "The file " + fileText(path) + " could not be read");
    if (!S_ISREG(info.st_mode)) {
        throw FileError(EINVAL, "The file " + fileText(path) + " could not be read: Not a regular file.");
    }
    // Ordinary blocking reads from here on.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags as F_GETFL reported them.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throwFileError(errno, "The file " + fileText(path) + " could not be read");
    }
    return fd;
}

// The size from fstat is only a first guess; the end is known when read returns 0. A file that
// shrank is cut to what was read, and the padding is appended after the real content, so the
// result is always content length plus `padding`.
std::string readFile(const fs::path& path, std::size_t padding) {
    struct stat info {};
    const UniqueFD fd = openRegularFile(path, info);
    std::string out;
    if (info.st_size > 0) {
        // Read straight into the final buffer; grow only if the file grew meanwhile.
        const std::size_t expected = static_cast<std::size_t>(info.st_size);
        out.resize(expected + padding);
        std::size_t filled = 0;
        for (;;) {
            // Keeps room for at least one more byte, because a read of length 0 would return 0 and
            // look like the end of the file. A 10-byte file with padding 4 starts at 14 bytes;
            // after 10 are read the buffer grows by 65536, the next read returns 0, and the string
            // is cut to 10 and padded to 14.
            if (filled == out.size() - padding) out.resize(out.size() + 65536);
            const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - padding - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwFileError(errno, "The file " + fileText(path) + " could not be read");
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        out.resize(filled);
    } else {
        // Files that report no size (those of /proc) are read to their end.
        out = readAll(fd.get(), path);
    }
    out.append(padding, '\0');
    return out;
}

// write may accept only part of the data: if 4 of 10 bytes go out, the next call starts at offset
// 4 with 6 left. Empty input makes no call at all.
void writeAll(int fd, std::string_view bytes, const fs::path& pathForErrors) {
    std::size_t written = 0;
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
    if (::fsync(fd) != 0) throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be saved to disk");
}

void syncFolder(const fs::path& folder) {
    UniqueFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwFileError(errno, "The folder " + fileText(folder) + " could not be opened");
    // fsync reports EINVAL where the file system does not support syncing a folder; that is
    // accepted, other errors are thrown.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        throwFileError(errno, "The folder " + fileText(folder) + " could not be saved to disk");
    }
}

// Unlike createFolders, this fails with EEXIST when the item is already there, so success means
// the folder is new.
void createFolder(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) throwFileError(errno, "The folder " + fileText(path) + " could not be created");
    // mkdir applies the umask; set the exact mode asked for.
    if (::chmod(path.c_str(), mode) != 0) throwFileError(errno, "The folder " + fileText(path) + " could not be created");
}

// Works from the top down by recursing into the parent first. Folders that already exist keep
// their mode. stat follows links, so a link to a folder counts as a folder.
void createFolders(const fs::path& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throwFileError(EEXIST, "The folder " + fileText(path) + " could not be created");
    }
    const fs::path parent = path.parent_path();
    // Ends the recursion: the parent of "a" is empty, and the parent of "/" is "/" itself.
    if (!parent.empty() && parent != path) createFolders(parent, mode);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Another process may have created the folder since the stat above; a trailing slash leads
        // here too, as "a/b/" has the parent "a/b", which the recursion has just created.
        if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        throwFileError(errno, "The folder " + fileText(path) + " could not be created");
    }
    if (::chmod(path.c_str(), mode) != 0) throwFileError(errno, "The folder " + fileText(path) + " could not be created");
}

void createFolders(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throwFileError(EEXIST, "The folder " + fileText(path) + " could not be created");
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) createFolders(parent);
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        throwFileError(errno, "The folder " + fileText(path) + " could not be created");
    }
}

void setMode(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        throwFileError(errno, "The permissions of " + fileText(path) + " could not be changed");
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, AtomicWriteOptions options) {
    writeFileAtomically(path, [&](const std::function<void(std::string_view)>& piece) { piece(bytes); }, options);
}

void writeFileAtomically(const fs::path& path,
                         const std::function<void(const std::function<void(std::string_view)>& piece)>& write,
                         AtomicWriteOptions options) {
    // The temporary file must share the target's folder because rename cannot cross file systems;
    // a bare file name means the current folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary name never ends in ".json", so a listing of snapshot files never sees it.
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp replaces the X characters in `pattern` itself, so the real name can be read only
    // after this call.
    UniqueFD fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) throwFileError(errno, "The file " + fileText(path) + " could not be written");
    const fs::path temporary = pattern;
    try {
        // Set on the descriptor before any content is written; fchmod ignores the umask.
        if (::fchmod(fd.get(), options.mode) != 0) throwFileError(errno, "The file " + fileText(path) + " could not be written");
        write([&](std::string_view bytes) { writeAll(fd.get(), bytes, path); });
        // The flush must come before the rename, or a crash could leave the new name on incomplete
        // content.
        if (options.durable) syncDescriptor(fd.get(), path);
        fd.reset();
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throwFileError(errno, "The file " + fileText(path) + " could not be written");
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throwFileError(errno, "The folder " + fileText(folder) + " could not be read");
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call and saved before closedir can change it.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0) throwFileError(code, "The folder " + fileText(folder) + " could not be read");
            return entries;
        }
        const std::string_view name(item->d_name);
        if (name != "." && name != "..") entries.push_back(FolderEntry{std::string(name), item->d_type});
    }
}

void removeTreeQuietly(const fs::path& path) noexcept {
    std::error_code error;
    fs::remove_all(path, error);  // does not follow symbolic links
}

fs::path temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (dir && *dir) return fs::path(dir);
    return fs::path("/tmp");
}

// mkdtemp writes the chosen name into `pattern`. If it fails the constructor throws, so the
// destructor never runs and nothing is removed.
TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = (temporaryDirectory() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throwFileError(errno, "The temporary folder could not be created");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() { removeTreeQuietly(path_); }

}  // namespace dorovuzeze
