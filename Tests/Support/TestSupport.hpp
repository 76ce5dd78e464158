#pragma once
// Shared fixtures for the test suites: temporary folders and a small file-tree builder.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "System/Errors.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {
// How a failure reads in a test's report.
void PrintTo(const Failure& failure, std::ostream* out);
}  // namespace dorovuzeze

namespace dorovuzeze::test {

// A fresh folder under the system temporary directory, removed with everything inside.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Writes files below `root`: each key is a relative path; a key ending in "/" makes a folder.
void writeTree(const std::filesystem::path& root, const std::map<std::string, std::string>& files);
void writeTextFile(const std::filesystem::path& path, const std::string& content);
std::string readTextFile(const std::filesystem::path& path);
// Every item below `root` as relative paths ("dir/" for folders), sorted.
std::vector<std::string> listTree(const std::filesystem::path& root);
// Permission bits of an item (without following a symbolic link).
mode_t modeOf(const std::filesystem::path& path);

// While it lives, this process (and what it starts) creates files with `mask` as its umask.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

// While it lives, the file helpers see every disk the way Linux's kernel drivers show FAT, exFAT
// and NTFS disks mounted without special options: mode changes refused with EPERM, renames that
// must not replace refused with EINVAL, hard links refused with EPERM, and (unless `asExFAT` is
// false, for a disk that keeps modes yet refuses them) statfs reporting exFAT.
class PlainDiskCalls {
public:
    explicit PlainDiskCalls(bool asExFAT = true);
    ~PlainDiskCalls();
    PlainDiskCalls(const PlainDiskCalls&) = delete;
    PlainDiskCalls& operator=(const PlainDiskCalls&) = delete;
    // How many mode changes, renames and links were refused so far.
    static int refusals();
};

// While it lives, statfs through the file helpers reports `type` (its f_type) for every disk, the
// rest of their calls unchanged: the kind of disk the helpers then take any folder to be on.
class ReportedDiskType {
public:
    explicit ReportedDiskType(long type);
    ~ReportedDiskType();
    ReportedDiskType(const ReportedDiskType&) = delete;
    ReportedDiskType& operator=(const ReportedDiskType&) = delete;
};

// While it lives, records every folder flushed through the file helpers, in order, with what
// `probe` said at that moment (the test's own question, such as whether a file exists yet); and,
// in events(), in the same order, everything else that decides what a power cut leaves: files
// flushed, write-outs begun, whole file systems flushed, items moved (or linked) without replacing
// (the probe is given where the item went).
class FolderFlushRecorder {
public:
    struct Flush {
        std::filesystem::path folder;
        std::string probe;
    };
    enum class Step { folderFlush, fileFlush, writeOut, fileSystemFlush, move };
    struct Event {
        Step step;
        std::filesystem::path path;  // the item flushed (by its name then), or what was moved
        std::filesystem::path to;    // where a move went
        std::string probe;
    };
    explicit FolderFlushRecorder(std::function<std::string(const std::filesystem::path& folder)> probe = {});
    ~FolderFlushRecorder();
    FolderFlushRecorder(const FolderFlushRecorder&) = delete;
    FolderFlushRecorder& operator=(const FolderFlushRecorder&) = delete;
    std::vector<Flush> flushes() const;
    std::vector<std::filesystem::path> folders() const;
    std::vector<Event> events() const;
};

// Runs `body` in a forked child, for what only a child may do (change its user, limit its memory),
// and returns what it said: its answer, or the what() text of what it threw. Empty when the child
// did not end normally.
std::string answerOfChild(const std::function<std::string()>& body);

// Counts the files opened inside one folder (inotify), e.g. to see how often a store is read.
class FolderOpenCounter {
public:
    explicit FolderOpenCounter(const std::filesystem::path& folder);
    // Opens of the file `name` (every file when empty) since the last call.
    int take(const std::string& name = "");

private:
    UniqueFD fd_;
};

// The what() text of the `Error` that `action` throws, or "(no error)"; other errors pass.
template <typename Error>
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// The kind and text of the error `action` ends with; none when it ends normally.
std::optional<Failure> caughtFailure(const std::function<void()>& action);

// The what() text of the error `action` ends with ("(no error)" if none), run on a thread of its
// own. Should it still be waiting on the named pipe `fifo` after a few seconds, a writer opens and
// closes the pipe to release it and the text is "(blocked)": a hang fails instead of stalling.
std::string errorUnlessBlockedOn(const std::filesystem::path& fifo, const std::function<void()>& action);

}  // namespace dorovuzeze::test
