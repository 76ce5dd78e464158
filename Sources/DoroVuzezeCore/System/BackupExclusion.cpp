/*
 * Sets and reads two independent marks, the inode flag and the extended attribute, through one
 * open descriptor, so both act on the same item even if its path is renamed meanwhile. Marking
 * tries both and reading accepts either, so support for one is enough. An item that cannot be
 * opened, a symbolic link included, gives false.
 */
#include "System/BackupExclusion.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>

#include "System/UniqueFD.hpp"

namespace dorovuzeze {

namespace {

UniqueFD openItem(const std::filesystem::path& item) {
    // O_NONBLOCK keeps a FIFO from blocking the open; the flag ioctls need a real descriptor.
    return UniqueFD(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

bool markExcludedFromBackup(const std::filesystem::path& item) noexcept {
    const UniqueFD fd = openItem(item);
    if (!fd) return false;
    bool marked = false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        if (flags & FS_NODUMP_FL) {
            marked = true;
        } else {
            // FS_IOC_SETFLAGS replaces the whole set, so the bit is added to the flags just read;
            // writing it alone would clear the others.
            flags |= FS_NODUMP_FL;
            marked = ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    static constexpr char value[] = "false";
    if (::fsetxattr(fd.get(), "user.xdg.robots.backup", value, sizeof value - 1, 0) == 0) marked = true;
    return marked;
}

bool isExcludedFromBackup(const std::filesystem::path& item) noexcept {
    const UniqueFD fd = openItem(item);
    if (!fd) return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NODUMP_FL)) return true;
    // A stored value longer than 8 bytes makes the call fail with -1, which counts as unmarked.
    char value[8] = {};
    const ssize_t length = ::fgetxattr(fd.get(), "user.xdg.robots.backup", value, sizeof value);
    return length == 5 && std::string_view(value, 5) == "false";
}

}  // namespace dorovuzeze
