#pragma once
// Whole-file reads with a size limit, which never wait on a pipe or device.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "System/UniqueFD.hpp"

namespace dorovuzeze {

// Opens a file for reading and refuses anything but a regular file, without ever waiting on it: a
// named pipe or device where a file belongs would otherwise block its reader for good.
UniqueFD openRegularFile(const std::filesystem::path& path, struct stat& info);

// The size limit of a whole-file read that names none.
inline constexpr std::size_t defaultFileSizeLimit = 16'000'000;

struct FileReadOptions {
    std::size_t maxBytes = defaultFileSizeLimit;  // a larger file is refused before it is read
    std::size_t padding = 0;                      // zero bytes appended, for parsers that read past the end
};
// Reads a whole regular file; see readToEnd for the limit.
std::string readFile(const std::filesystem::path& path, FileReadOptions options = {});
// Reads everything from an open descriptor, starting at its current offset.
std::string readAll(int fd, const std::filesystem::path& pathForErrors, std::size_t maxBytes = defaultFileSizeLimit);
// The one loop behind every whole-file reader: reads `fd` from its offset to its end. `room(filled)`
// gives the buffer being filled, its first `filled` bytes read already; it grows the buffer first
// when they fill it. Returns the bytes read. More than `maxBytes` in all, or a buffer that cannot
// grow for want of memory, throws ReadLimitError.
std::size_t readToEnd(int fd, const std::filesystem::path& pathForErrors, std::size_t maxBytes,
                      const std::function<std::span<char>(std::size_t filled)>& room);
// The errors of a file refused for its size or for want of memory, naming the file.
[[noreturn]] void throwFileTooLarge(const std::filesystem::path& path, std::size_t maxBytes);
[[noreturn]] void throwOutOfMemory(const std::filesystem::path& path);

}  // namespace dorovuzeze
