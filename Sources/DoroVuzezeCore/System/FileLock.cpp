#include "System/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "System/Errors.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {

namespace {

// Locks held by this process, by (device, inode): flock is per process on some network file
// systems, so the table is what makes a second lock in this process fail there.
std::mutex heldMutex;
std::set<std::pair<dev_t, ino_t>>& heldLocks() {
    static std::set<std::pair<dev_t, ino_t>> held;
    return held;
}

}  // namespace

RepositoryLock::RepositoryLock(const std::filesystem::path& at, const std::string& busyMessage, ErrorKind busyKind) {
    UniqueFD fd(::open(at.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        throw BackupError(withSystemReason("Could not open the backup lock. Check destination permissions.", errno));
    }
    std::lock_guard guard(heldMutex);
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    if (heldLocks().count(key)) throw LockBusyError(busyMessage, busyKind);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Only a lock someone holds is busy; a file system without locks says why.
        if (errno == EWOULDBLOCK) throw LockBusyError(busyMessage, busyKind);
        throwFileError(errno, "The lock " + quoted(at.string()) + " could not be taken");
    }
    heldLocks().insert(key);
    descriptor_ = std::move(fd);
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

RepositoryLock::~RepositoryLock() {
    if (!descriptor_) return;  // moved from
    std::lock_guard guard(heldMutex);
    heldLocks().erase(std::make_pair(device_, inode_));
    ::flock(descriptor_.get(), LOCK_UN);
    descriptor_.reset();
}

}  // namespace dorovuzeze
