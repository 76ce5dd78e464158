#pragma once
// Small helpers shared by the benchmark programs.
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "Model/BackupSource.hpp"
#include "Model/Snapshot.hpp"
#include "System/Cancellation.hpp"
#include "System/Files.hpp"
#include "System/UniqueFD.hpp"

extern char** environ;

namespace dorovuzeze::benchmark {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A memory figure of this process's status ("VmRSS:", "VmHWM:"), in MB.
inline double statusMB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

// The high-water mark of this process's own memory (VmHWM; the rusage figure would carry over
// the parent's peak into a child started with posix_spawn).
inline double peakMB() { return statusMB("VmHWM:"); }

// This process's resident memory now.
inline double residentMB() { return statusMB("VmRSS:"); }

// Resident memory once what is only free is given back (else it would count as still in use).
inline double trimmedResidentMB() {
    ::malloc_trim(0);
    return residentMB();
}

// What the process's allocations hold right now, whatever the allocator keeps besides.
inline double liveHeapMB() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// "load average 1.00 2.00 3.00": how busy the machine was, for figures taken beside other work.
inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// The work folder: the first argument, else a temporary folder kept in `temporary`.
inline std::filesystem::path workFolder(int argc, char** argv, std::optional<TemporaryFolder>& temporary,
                                        const std::string& name) {
    if (argc >= 2) {
        std::filesystem::create_directories(argv[1]);
        return argv[1];
    }
    temporary.emplace(name);
    return temporary->path();
}

// Runs a program with `arguments` and this process's environment; true when it exits with 0.
inline bool runProgram(const std::string& program, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);  // keep this process's lines before the child's
    pid_t child = -1;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs this program again with `arguments` in a fresh process, so that its peak memory is its
// own; true when it exits with 0.
inline bool runSelf(std::vector<std::string> arguments) {
    return runProgram(std::filesystem::read_symlink("/proc/self/exe").string(), std::move(arguments));
}

// A Drive of 100,000 files in 1,000 folders made up in memory. A file's content follows from its
// number and how often it was edited, so every program can make the same tree again.
class SyntheticDrive {
public:
    static constexpr int fileCount = 100000;
    static constexpr int folderCount = 1000;

    std::vector<int> edits = std::vector<int>(fileCount, 0);

    static std::string content(int n, int edit) {
        std::string text = "Content of file " + std::to_string(n) + "\n";
        if (edit > 0) text += "Edit " + std::to_string(edit) + "\n";
        text.append(static_cast<std::size_t>(64 + (n * 37 + edit * 11) % 448), static_cast<char>('a' + n % 26));
        return text;
    }
    std::string content(int n) const { return content(n, edits[n]); }
    static std::string folderPath(int f) { return "Team " + std::to_string(f / 50) + "/Folder " + std::to_string(f); }
    static std::string filePath(int n) {
        return folderPath(n % folderCount) + "/Document " + std::to_string(n) + ".txt";
    }
    static std::string md5Of(const std::string& content) { return hexDigest(content, EVP_md5()); }
    static std::string sha256Of(const std::string& content) { return hexDigest(content, EVP_sha256()); }

    SourceEntry folderEntry(int f) const {
        return SourceEntry{"1folder" + std::to_string(100000000 + f),
                           folderPath(f),
                           "directory",
                           "application/vnd.google-apps.folder",
                           0,
                           std::nullopt,
                           true};
    }
    SourceEntry fileEntry(int n) const {
        const std::string text = content(n);
        return SourceEntry{"1file" + std::to_string(1000000000000LL + n) + "AbCdEfGhIjKlMnOpQrS",
                           filePath(n),
                           std::to_string(n % 97 + 1 + edits[n]),
                           "text/plain",
                           static_cast<std::int64_t>(text.size()),
                           md5Of(text),
                           false};
    }
    // Sorted by path, as the Drive inventory gives it.
    std::vector<SourceEntry> listing() const {
        std::vector<SourceEntry> out;
        out.reserve(folderCount + fileCount);
        for (int f = 0; f < folderCount; ++f) out.push_back(folderEntry(f));
        for (int n = 0; n < fileCount; ++n) out.push_back(fileEntry(n));
        std::sort(out.begin(), out.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.path < b.path; });
        return out;
    }

private:
    static std::string hexDigest(const std::string& content, const EVP_MD* type) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(content.data(), content.size(), digest, &length, type, nullptr);
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
        return out;
    }
};

// The synthetic Drive as a backup source; downloads write the files' contents.
class SyntheticSource : public BackupSource {
public:
    explicit SyntheticSource(SyntheticDrive drive = {}) : drive_(std::move(drive)), listing_(drive_.listing()) {
        for (int n = 0; n < SyntheticDrive::fileCount; ++n) index_[SyntheticDrive::filePath(n)] = n;
    }

    std::vector<SourceEntry> inventory(const CancellationToken&) override { return listing_; }

    // Each batch's files go into a folder of their own, named by their places.
    std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                const std::filesystem::path& root, const CancellationToken&) override {
        const auto start = Clock::now();
        const std::filesystem::path batch = root / std::to_string(++batches_);
        createFolders(batch);
        std::vector<std::filesystem::path> files;
        for (const SourceEntry& entry : entries) {
            const std::filesystem::path target = files.emplace_back(batch / std::to_string(files.size()));
            const std::string text = drive_.content(index_.at(entry.path));
            UniqueFD fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            writeAll(fd.get(), text, target);
        }
        writingSeconds += secondsSince(start);
        return files;
    }

    double writingSeconds = 0;

private:
    SyntheticDrive drive_;
    std::vector<SourceEntry> listing_;
    std::unordered_map<std::string, int> index_;
    int batches_ = 0;
};

// A folder on disk as a backup source: the inventory walks it (sizes, no checksums), a download
// copies each file into the staging folder in the kernel, as a download leaves it in the page
// cache. `concurrent` batches at once, as the rclone source allows.
class FolderSource : public BackupSource {
public:
    explicit FolderSource(std::filesystem::path root, std::size_t concurrent = 4)
        : root_(std::move(root)), concurrent_(concurrent) {}

    std::vector<SourceEntry> inventory(const CancellationToken&) override {
        std::vector<SourceEntry> out;
        const std::size_t prefix = root_.native().size() + 1;  // paths below the root, without its "/"
        for (const auto& item : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string path = item.path().native().substr(prefix);
            if (item.is_directory()) {
                out.push_back(
                    {"dir:" + path, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true});
            } else {
                out.push_back({"file:" + path, path, "1", "application/octet-stream",
                               static_cast<std::int64_t>(item.file_size()), std::nullopt, false});
            }
        }
        std::sort(out.begin(), out.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.path < b.path; });
        return out;
    }

    std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                const std::filesystem::path& root, const CancellationToken&) override {
        const std::filesystem::path batch = root / std::to_string(++batches_);
        createFolders(batch);
        std::vector<std::filesystem::path> files;
        for (const SourceEntry& entry : entries) {
            const std::filesystem::path target = files.emplace_back(batch / std::to_string(files.size()));
            const std::filesystem::path from = root_ / entry.path;
            UniqueFD in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
            UniqueFD out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (!in || !out) throw std::runtime_error("cannot copy " + from.string());
            ssize_t copied;
            while ((copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0)) > 0) {
            }
            if (copied < 0) {
                // Between two file systems: through a buffer.
                char buffer[1 << 16];
                for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) > 0;) {
                    writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)), target);
                }
            }
        }
        return files;
    }
    std::size_t concurrentDownloads() const override { return concurrent_; }

private:
    std::filesystem::path root_;
    std::size_t concurrent_;
    std::atomic<int> batches_{0};
};

// Writes `size` bytes made from `seed` (little repetition, so nothing compresses or deduplicates
// much) to a new file, creating its folder.
inline void writeMadeUpFile(const std::filesystem::path& file, std::size_t size, std::uint64_t seed) {
    createFolders(file.parent_path());
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    writeAll(fd.get(), bytes, file);
}

// Wall-clock seconds of a program run, or nothing when it failed or is not installed.
inline std::optional<double> timedProgram(const std::string& program, std::vector<std::string> arguments) {
    const auto start = Clock::now();
    if (!runProgram(program, std::move(arguments))) return std::nullopt;
    return secondsSince(start);
}

}  // namespace dorovuzeze::benchmark
