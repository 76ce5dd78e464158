// A network share on loopback: passes every call through to a backing folder, as a share mounted
// with sshfs does (made-up inode numbers, a new device at each mount, no renameat2 flags, flock
// held in the local kernel) or, with --file-manager, as one the file manager mounted through gvfs
// (chmod, fsync, read-write opens and flock refused). Serves in the foreground until unmounted.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int backingFolder = -1;
bool fileManager = false;

// Closes its descriptor when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The folder holding an item and the item's name in it. Paths are walked one folder at a time
// below the backing folder without following links, and "." and ".." are refused, so nothing
// outside the backing folder can be reached. The backing folder itself is "." in itself.
struct Location {
    Descriptor parent{-1};
    std::string name;
    int error = 0;  // a negative errno when the path cannot be walked
};

Location locate(const char* path) {
    Location location;
    location.parent.fd = ::fcntl(backingFolder, F_DUPFD_CLOEXEC, 0);
    if (location.parent.fd < 0) {
        location.error = -errno;
        return location;
    }
    std::string_view rest = path ? path : "";
    std::string pending;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            location.error = -EINVAL;
            return location;
        }
        if (!pending.empty()) {
            const int next =
                ::openat(location.parent.fd, pending.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                location.error = -errno;
                return location;
            }
            ::close(location.parent.fd);
            location.parent.fd = next;
        }
        pending = part;
    }
    location.name = pending.empty() ? "." : pending;
    return location;
}

int result(int value) { return value < 0 ? -errno : 0; }

// Runs `call` on the item's folder and name, or answers why the path cannot be walked.
template <typename Call>
int at(const char* path, Call call) {
    const Location location = locate(path);
    if (location.error) return location.error;
    return call(location.parent.fd, location.name.c_str());
}

void* initialize(fuse_conn_info* connection, fuse_config* config) {
    // What a test writes straight into the backing folder shows on the share at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 0;
    if (fileManager && (connection->capable & FUSE_CAP_FLOCK_LOCKS)) connection->want |= FUSE_CAP_FLOCK_LOCKS;
    return nullptr;
}

int getAttributes(const char* path, struct stat* info, fuse_file_info* file) {
    if (file) return result(::fstat(static_cast<int>(file->fh), info));
    return at(path, [&](int parent, const char* name) {
        return result(::fstatat(parent, name, info, AT_SYMLINK_NOFOLLOW));
    });
}

int readLink(const char* path, char* buffer, size_t size) {
    return at(path, [&](int parent, const char* name) {
        const ssize_t length = ::readlinkat(parent, name, buffer, size - 1);
        if (length < 0) return -errno;
        buffer[length] = '\0';
        return 0;
    });
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    return at(path, [&](int parent, const char* name) {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -errno;
        DIR* folder = ::fdopendir(fd);
        if (!folder) {
            const int error = -errno;
            ::close(fd);
            return error;
        }
        while (const dirent* entry = ::readdir(folder)) {
            if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0))) break;
        }
        ::closedir(folder);
        return 0;
    });
}

int makeFolder(const char* path, mode_t mode) {
    return at(path, [&](int parent, const char* name) { return result(::mkdirat(parent, name, mode)); });
}

int removeFolder(const char* path) {
    return at(path, [&](int parent, const char* name) { return result(::unlinkat(parent, name, AT_REMOVEDIR)); });
}

int removeFile(const char* path) {
    return at(path, [&](int parent, const char* name) { return result(::unlinkat(parent, name, 0)); });
}

int makeLink(const char* target, const char* path) {
    return at(path, [&](int parent, const char* name) { return result(::symlinkat(target, parent, name)); });
}

// Both ends of a rename or hard link.
template <typename Call>
int between(const char* from, const char* to, Call call) {
    const Location source = locate(from);
    if (source.error) return source.error;
    const Location target = locate(to);
    if (target.error) return target.error;
    return result(call(source.parent.fd, source.name.c_str(), target.parent.fd, target.name.c_str()));
}

int renameItem(const char* from, const char* to, unsigned int flags) {
    // sftp has no such flags; sshfs refuses them all.
    if (flags != 0) return -EINVAL;
    return between(from, to, [](int a, const char* an, int b, const char* bn) { return ::renameat(a, an, b, bn); });
}

int hardLink(const char* from, const char* to) {
    return between(from, to, [](int a, const char* an, int b, const char* bn) { return ::linkat(a, an, b, bn, 0); });
}

int changeMode(const char* path, mode_t mode, fuse_file_info* file) {
    if (fileManager) return -EOPNOTSUPP;
    if (file) return result(::fchmod(static_cast<int>(file->fh), mode));
    return at(path, [&](int parent, const char* name) {
        // Through an O_PATH descriptor, so a link in the backing folder is never followed.
        const int fd = ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -errno;
        const Descriptor item(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) return -errno;
        if (S_ISLNK(info.st_mode)) return -EOPNOTSUPP;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return result(::chmod(self.c_str(), mode));
    });
}

int changeOwner(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
    if (file) return result(::fchown(static_cast<int>(file->fh), user, group));
    return at(path, [&](int parent, const char* name) {
        return result(::fchownat(parent, name, user, group, AT_SYMLINK_NOFOLLOW));
    });
}

int truncateFile(const char* path, off_t size, fuse_file_info* file) {
    if (file) return result(::ftruncate(static_cast<int>(file->fh), size));
    return at(path, [&](int parent, const char* name) {
        const int fd = ::openat(parent, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -errno;
        const Descriptor item(fd);
        return result(::ftruncate(fd, size));
    });
}

int setTimes(const char* path, const struct timespec times[2], fuse_file_info* file) {
    if (file) return result(::futimens(static_cast<int>(file->fh), times));
    return at(path, [&](int parent, const char* name) {
        return result(::utimensat(parent, name, times, AT_SYMLINK_NOFOLLOW));
    });
}

int openAt(const char* path, int flags, mode_t mode, fuse_file_info* file) {
    if (fileManager && (flags & O_ACCMODE) == O_RDWR) return -EOPNOTSUPP;
    return at(path, [&](int parent, const char* name) {
        const int fd = ::openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return -errno;
        file->fh = static_cast<uint64_t>(fd);
        return 0;
    });
}

int createFile(const char* path, mode_t mode, fuse_file_info* file) {
    return openAt(path, file->flags | O_CREAT, mode, file);
}

int openFile(const char* path, fuse_file_info* file) { return openAt(path, file->flags & ~O_CREAT, 0, file); }

int readFile(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int writeFile(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t count = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int releaseFile(const char*, fuse_file_info* file) { return result(::close(static_cast<int>(file->fh))); }

int synchronize(const char*, int dataOnly, fuse_file_info* file) {
    if (fileManager) return -EOPNOTSUPP;
    const int fd = static_cast<int>(file->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int fileSystemStatistics(const char*, struct statvfs* info) { return result(::fstatvfs(backingFolder, info)); }

int checkAccess(const char* path, int mask) {
    return at(path, [&](int parent, const char* name) {
        return result(::faccessat(parent, name, mask, AT_SYMLINK_NOFOLLOW));
    });
}

// Only set in file-manager mode: elsewhere the kernel keeps flock to itself.
int refuseFlock(const char*, fuse_file_info*, int) { return -EOPNOTSUPP; }

// Escapes what the -o option list would otherwise split or unescape.
std::string optionValue(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == ',' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--file-manager")) {
        std::fprintf(stderr, "usage: %s <backing-folder> <mount-point> [--file-manager]\n", argv[0]);
        return 2;
    }
    fileManager = argc == 4;
    backingFolder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFolder < 0) {
        std::fprintf(stderr, "share-fs: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    fuse_operations operations{};
    operations.init = initialize;
    operations.getattr = getAttributes;
    operations.readlink = readLink;
    operations.readdir = readFolder;
    operations.mkdir = makeFolder;
    operations.rmdir = removeFolder;
    operations.unlink = removeFile;
    operations.symlink = makeLink;
    operations.rename = renameItem;
    operations.link = hardLink;
    operations.chmod = changeMode;
    operations.chown = changeOwner;
    operations.truncate = truncateFile;
    operations.utimens = setTimes;
    operations.create = createFile;
    operations.open = openFile;
    operations.read = readFile;
    operations.write = writeFile;
    operations.release = releaseFile;
    operations.fsync = synchronize;
    operations.statfs = fileSystemStatistics;
    operations.access = checkAccess;
    if (fileManager) operations.flock = refuseFlock;

    // The names the real mounts show in the mount table.
    const std::string options =
        "default_permissions," +
        (fileManager ? std::string("fsname=gvfsd-fuse,subtype=gvfsd-fuse")
                     : "fsname=" + optionValue(std::string("localhost:") + argv[1]) + ",subtype=sshfs");
    // One thread: every call is a quick local one, and the order of calls stays plain.
    std::string program = argv[0], foreground = "-f", single = "-s", option = "-o", list = options,
                mountPoint = argv[2];
    char* arguments[] = {program.data(), foreground.data(), single.data(), option.data(),
                         list.data(),    mountPoint.data(), nullptr};
    return fuse_main(6, arguments, &operations, nullptr);
}
