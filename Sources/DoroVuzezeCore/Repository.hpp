#pragma once
// The repository on a destination: its tree, lock, validation and object store.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Models.hpp"

namespace dorovuzeze {

// The busy message of the repository, application and credential locks.
inline constexpr const char* backupInUseMessage = "This backup is already in use. Wait for the other job to finish.";

// Carries the busy message of a lock that another holder has.
class LockBusyError : public std::exception {
public:
    explicit LockBusyError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An exclusive, non-blocking lock on a file, held while the object lives. Two locks on one file
// conflict inside one process as well, on every file system.
class RepositoryLock {
public:
    RepositoryLock(const std::filesystem::path& at, const std::string& busyMessage);
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace dorovuzeze
