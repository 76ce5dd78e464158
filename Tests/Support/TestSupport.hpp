#pragma once
// Shared fixtures for the test suites: temporary folders and a small file-tree builder.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Counts the files opened inside one folder (inotify), e.g. to see how often a store is read.
class FolderOpenCounter {
public:
    explicit FolderOpenCounter(const std::filesystem::path& folder);
    ~FolderOpenCounter();
    FolderOpenCounter(const FolderOpenCounter&) = delete;
    FolderOpenCounter& operator=(const FolderOpenCounter&) = delete;
    // Opens of the file `name` (every file when empty) since the last call.
    int take(const std::string& name = "");

private:
    int fd_ = -1;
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

// The what() text of the error `action` ends with ("(no error)" if none), run on a thread of its
// own. Should it still be waiting on the named pipe `fifo` after a few seconds, a writer opens and
// closes the pipe to release it and the text is "(blocked)": a hang fails instead of stalling.
std::string errorUnlessBlockedOn(const std::filesystem::path& fifo, const std::function<void()>& action);

}  // namespace dorovuzeze::test
