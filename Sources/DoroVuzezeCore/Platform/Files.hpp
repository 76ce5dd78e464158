#pragma once
// File-system helpers shared by the core. Every descriptor is opened with O_CLOEXEC, and every
// failure is a FileError whose text is one sentence naming the item and the reason.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorovuzeze {

// Owns a file descriptor.
class UniqueFD {
public:
    UniqueFD() = default;
    explicit UniqueFD(int fd) : fd_(fd) {}
    UniqueFD(UniqueFD&& other) noexcept : fd_(other.release()) {}
    UniqueFD& operator=(UniqueFD&& other) noexcept;
    UniqueFD(const UniqueFD&) = delete;
    UniqueFD& operator=(const UniqueFD&) = delete;
    ~UniqueFD() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The item's own status (lstat); nothing when it cannot be examined.
std::optional<struct stat> linkStatus(const std::filesystem::path& path);
bool isSymbolicLink(const std::filesystem::path& path);

// Opens a file for reading and refuses anything but a regular file, without ever waiting on it: a
// named pipe or device where a file belongs would otherwise block its reader for good.
UniqueFD openRegularFile(const std::filesystem::path& path, struct stat& info);
// Reads a whole regular file; `padding` extra zero bytes are appended (for parsers that read past the end).
std::string readFile(const std::filesystem::path& path, std::size_t padding = 0);
// Reads everything from an open descriptor, starting at its current offset.
std::string readAll(int fd, const std::filesystem::path& pathForErrors);
// Writes all bytes or throws.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors);
void syncDescriptor(int fd, const std::filesystem::path& pathForErrors);
// Flushes a folder's entries to stable storage.
void syncFolder(const std::filesystem::path& folder);

// Creates one folder with the given mode (exactly that mode, whatever the umask).
void createFolder(const std::filesystem::path& path, mode_t mode);
// Creates the folder and any missing parents, each new one with `mode`.
void createFolders(const std::filesystem::path& path, mode_t mode);
// Creates the folder and any missing parents with the default permissions (the umask applies);
// an existing folder is fine.
void createFolders(const std::filesystem::path& path);
void setMode(const std::filesystem::path& path, mode_t mode);

struct AtomicWriteOptions {
    mode_t mode = 0600;
    bool durable = true;  // fsync the file before the rename
};
// Writes `bytes` to a temporary file beside `path` (never ending in ".json"), flushes it and
// renames it over `path`; readers see the old or the new content, never a mix. A symbolic link
// at `path` is replaced, never written through.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options = {});
// The same for content made piece by piece: `write` hands each piece to the function it is given.
void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const std::function<void(std::string_view)>& piece)>& write,
                         AtomicWriteOptions options = {});

// One entry of a folder listing; `type` is the listing's own d_type (DT_UNKNOWN when none).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};
// Every entry of a folder except "." and "..", hidden ones included, in listing order.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder);

// Removes a tree without following symbolic links; errors are ignored.
void removeTreeQuietly(const std::filesystem::path& path) noexcept;

// A private temporary folder (mode 0700) removed when the object is destroyed.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "dorovuzeze");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The system's temporary directory ($TMPDIR, else /tmp).
std::filesystem::path temporaryDirectory();

}  // namespace dorovuzeze
