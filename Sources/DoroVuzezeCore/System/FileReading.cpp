#include "System/FileReading.hpp"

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
#include "System/Formatting.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

static std::string fileText(const fs::path& path) { return quoted(path.string()); }

void throwFileTooLarge(const fs::path& path, std::size_t maxBytes) {
    throw ReadLimitError(EFBIG, "The file " + fileText(path) + " could not be read: it is larger than " +
                                    formatByteCount(static_cast<std::int64_t>(maxBytes)) + ".");
}

void throwOutOfMemory(const fs::path& path) {
    throw ReadLimitError(ENOMEM, "The file " + fileText(path) + " could not be read: " + errnoText(ENOMEM) + ".");
}

std::size_t readToEnd(int fd, const fs::path& pathForErrors, std::size_t maxBytes,
                      const std::function<std::span<char>(std::size_t filled)>& room) {
    std::size_t filled = 0;
    for (;;) {
        std::span<char> buffer;
        try {
            buffer = room(filled);
        } catch (const std::bad_alloc&) {
            throwOutOfMemory(pathForErrors);
        }
        // One byte past the limit is asked for, so a file of exactly the limit still passes.
        const std::size_t allowed = maxBytes - std::min(maxBytes, filled) + 1;
        const std::size_t wanted = std::min(buffer.size() - filled, allowed);
        const ssize_t n = ::read(fd, buffer.data() + filled, wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "The file " + fileText(pathForErrors) + " could not be read");
        }
        if (n == 0) return filled;
        filled += static_cast<std::size_t>(n);
        if (filled > maxBytes) throwFileTooLarge(pathForErrors, maxBytes);
    }
}

// Reads to the end into a string that starts at `expected` bytes (plus one, to meet the end
// without growing) and doubles when full; `padding` zero bytes stay after the content.
static std::string readIntoString(int fd, const fs::path& path, std::size_t maxBytes, std::size_t expected,
                                  std::size_t padding) {
    std::string out;
    const std::size_t filled = readToEnd(fd, path, maxBytes, [&](std::size_t filled) {
        if (filled + padding >= out.size()) {
            const std::size_t content = std::max({expected + 1, filled * 2, std::size_t{4096}});
            out.resize(std::min(content, maxBytes + 1) + padding);
        }
        return std::span<char>(out.data(), out.size() - padding);
    });
    out.resize(filled + padding);  // what lies past the content was never written: zeros
    return out;
}

std::string readAll(int fd, const fs::path& pathForErrors, std::size_t maxBytes) {
    return readIntoString(fd, pathForErrors, maxBytes, 0, 0);
}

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
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throwFileError(errno, "The file " + fileText(path) + " could not be read");
    }
    return fd;
}

std::string readFile(const fs::path& path, FileReadOptions options) {
    struct stat info {};
    const UniqueFD fd = openRegularFile(path, info);
    // Refused before anything is allocated; files that report no size (those of /proc) are read
    // to their end, under the same limit.
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (size > options.maxBytes) throwFileTooLarge(path, options.maxBytes);
    return readIntoString(fd.get(), path, options.maxBytes, size, options.padding);
}

}  // namespace dorovuzeze
