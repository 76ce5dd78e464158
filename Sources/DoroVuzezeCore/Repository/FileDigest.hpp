#pragma once
// A file's SHA-256 and MD5, read once.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "System/Cancellation.hpp"

namespace dorovuzeze {

// What one read of a file gives: both digests in lower-case hexadecimal and the byte count.
struct FileDigest {
    std::string sha256;
    std::string md5;
    std::int64_t size = 0;

    bool operator==(const FileDigest&) const = default;
};

// Reads an open file from its offset to its end once, in 1 MiB chunks, for its SHA-256 and, when
// asked, its MD5 (else left empty), handing each chunk to `chunk` when one is given. Cancellation
// is noticed between chunks; a read failure names `pathForErrors`.
FileDigest readDigest(int fd, const std::filesystem::path& pathForErrors, const CancellationToken& cancel, bool withMD5,
                      const std::function<void(std::string_view)>& chunk);
// The same for a file whose status the caller has read already.
FileDigest readDigest(int fd, const struct stat& info, const std::filesystem::path& pathForErrors,
                      const CancellationToken& cancel, bool withMD5,
                      const std::function<void(std::string_view)>& chunk);

}  // namespace dorovuzeze
