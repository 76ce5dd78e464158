/*
 * Closes the descriptor an owner holds when another replaces it, or on request.
 */
#include "System/UniqueFD.hpp"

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

namespace fs = std::filesystem;

namespace dorovuzeze {

UniqueFD& UniqueFD::operator=(UniqueFD&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFD::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Ownership is given up before closing, so the destructor can't close the same number again, even
// after a failure.
int UniqueFD::close() { return ::close(release()); }

}  // namespace dorovuzeze
