#pragma once
// Exclusive file locks: one run per repository, one instance per data directory, one access at
// a time to the credential store and to the mount registry, within this process and across
// processes. A held lock is never waited for.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "System/Errors.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {

// The busy message of the repository, application and credential locks.
inline constexpr const char* backupInUseMessage = "This backup is already in use. Wait for the other job to finish.";

// An exclusive, non-blocking lock on a file, held while the object lives. Two locks on one file
// conflict inside one process as well, on every file system.
class RepositoryLock {
public:
    // A busy lock throws LockBusyError with `busyMessage` and `busyKind`.
    RepositoryLock(const std::filesystem::path& at, const std::string& busyMessage,
                   ErrorKind busyKind = ErrorKind::lockBusy);
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;
    // Moving hands the held lock to the new owner.
    RepositoryLock(RepositoryLock&& other) noexcept = default;
    RepositoryLock& operator=(RepositoryLock&&) = delete;

    int descriptor() const { return descriptor_.get(); }

private:
    UniqueFD descriptor_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace dorovuzeze
