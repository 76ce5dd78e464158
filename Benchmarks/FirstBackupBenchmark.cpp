// First backups through the engine beside restic and borg on the same tree in the same run: a
// 2 GB mix (4 x 256 MiB, 50 x 10 MiB, 20,000 small files), 300,000 files of 100 to 2,000 bytes and
// 300,000 files of 1 to 8 KiB. Also prints what this machine's disk and cores allow: one core's
// SHA-256 and MD5, a write with fsync (dd), and for each tree the floor of creating, writing and
// flushing as many files of the same sizes with as many threads as the engine stores with.
// Usage: FirstBackupBenchmark [mix|small|kib|all] [work folder] [rounds] [each|whole|chosen] [alone]
//        (default all, a temporary folder, 3 rounds, the flush chosen for the work folder's disk);
//        each: every object flushed on its own, whole: the file system flushed once per group;
//        alone: ours only, without the floors and the peers (for profiling)
// The source copies each file into staging in the kernel, four batches at once as the rclone
// source does; its time counts as the engine's. Every program starts with the tree read into the
// page cache, as a download would come from memory. restic and borg are Debian's packages
// (apt-get install restic borgbackup); a missing one is skipped. Neither compresses (the engine
// stores files as they are); borg does not encrypt, restic always does. The tree is flushed to
// disk before each backup, so no program pays for the writing of another. Each round runs ours
// and then each peer, and the ratios are taken within the round.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "BenchmarkSupport.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Digest.hpp"
#include "System/Files.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

const UUID unitID = *UUID::parse("2B1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6D");
bool alone = false;  // ours only

// The sizes of the tree's files, in listing order.
std::vector<std::size_t> fileSizes(const fs::path& tree) {
    std::vector<std::size_t> sizes;
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
        if (item.is_regular_file()) sizes.push_back(static_cast<std::size_t>(item.file_size()));
    }
    return sizes;
}

void makeMix(const fs::path& tree) {
    std::uint64_t seed = 1;
    for (int i = 0; i < 4; ++i)
        writeMadeUpFile(tree / "large" / ("video " + std::to_string(i) + ".bin"), 256u << 20, seed++);
    for (int i = 0; i < 50; ++i)
        writeMadeUpFile(tree / "medium" / ("scan " + std::to_string(i) + ".pdf"), 10u << 20, seed++);
    for (int i = 0; i < 20000; ++i) {
        const std::size_t size = 1024 + static_cast<std::size_t>((i * 2654435761ULL) % 50000);
        writeMadeUpFile(tree / "small" / ("folder " + std::to_string(i / 200)) / ("note " + std::to_string(i) + ".txt"),
                        size, seed++);
    }
}

// 300,000 files of `least` to `least + spread - 1` bytes, a hundred to a folder.
void makeSmallFiles(const fs::path& tree, std::size_t least, std::size_t spread) {
    for (int i = 0; i < 300000; ++i) {
        const std::size_t size = least + static_cast<std::size_t>((i * 2654435761ULL) % spread);
        writeMadeUpFile(tree / ("team " + std::to_string(i / 30000)) / ("folder " + std::to_string(i / 100)) /
                            ("file " + std::to_string(i) + ".txt"),
                        size, static_cast<std::uint64_t>(i) + 7);
    }
}
void makeSmall(const fs::path& tree) { makeSmallFiles(tree, 100, 1900); }
void makeKiB(const fs::path& tree) { makeSmallFiles(tree, 1024, 7 * 1024 + 1); }

// Reads every file of the tree, so that the next program finds it in the page cache.
void warm(const fs::path& tree) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }
    forEachInParallel(
        files.size(),
        [&](std::size_t i) {
            UniqueFD fd(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC));
            char buffer[1 << 16];
            while (fd && ::read(fd.get(), buffer, sizeof buffer) > 0) {
            }
        },
        64);
    ::sync();
}

struct Timed {
    double seconds = 0;
    std::string steps;  // what the run's own progress shows of where its time went
};

// Our first backup of `tree` into a fresh repository below `work`.
Timed ours(const fs::path& tree, const fs::path& work) {
    const fs::path destination = work / "ours";
    fs::remove_all(destination);
    createFolders(destination);
    BackupRepository(destination, unitID).initialize();
    SyncUnit unit;
    unit.id = unitID;
    FolderSource source(tree);
    warm(tree);
    const auto start = Clock::now();
    double downloading = -1, verifying = -1;
    const Snapshot snapshot = BackupEngine().run(unit, destination, source, [&](const std::string& text) {
        if (downloading < 0 && text.starts_with("Downloading")) downloading = secondsSince(start);
        if (verifying < 0 && text.starts_with("Verifying")) verifying = secondsSince(start);
    });
    Timed timed{secondsSince(start), {}};
    char text[200];
    std::snprintf(text, sizeof text,
                  "%lld files stored; listing %.1f s, downloads and storing %.1f s, second listing and commit %.1f s",
                  static_cast<long long>(snapshot.summary.added), downloading, verifying - downloading,
                  timed.seconds - verifying);
    timed.steps = text;
    return timed;
}

std::optional<double> restic(const fs::path& tree, const fs::path& work) {
    if (!runProgram("restic", {"version", "--quiet"})) return std::nullopt;
    const fs::path repository = work / "restic";
    fs::remove_all(repository);
    ::setenv("RESTIC_PASSWORD", "benchmark", 1);
    ::setenv("RESTIC_REPOSITORY", repository.c_str(), 1);
    ::setenv("RESTIC_CACHE_DIR", (work / "restic-cache").c_str(), 1);
    // The second repository version is the first that can store without compression.
    if (!runProgram("restic", {"init", "--quiet", "--repository-version", "2"})) return std::nullopt;
    warm(tree);
    return timedProgram("restic", {"backup", "--quiet", "--compression", "off", tree.string()});
}

std::optional<double> borg(const fs::path& tree, const fs::path& work) {
    const fs::path repository = work / "borg";
    fs::remove_all(repository);
    ::setenv("BORG_BASE_DIR", (work / "borg-base").c_str(), 1);
    ::setenv("BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes", 1);
    if (!runProgram("borg", {"init", "--encryption=none", repository.string()})) return std::nullopt;
    warm(tree);
    return timedProgram("borg", {"create", "--compression", "none", repository.string() + "::first", tree.string()});
}

std::string peer(const char* name, std::optional<double> seconds, std::int64_t bytes, double oursSeconds) {
    if (!seconds) return std::string("    ") + name + ": not installed or failed\n";
    char text[200];
    std::snprintf(text, sizeof text, "    %s: %.1f s, %.0f MB/s; ours takes %.2f times its time\n", name, *seconds,
                  static_cast<double>(bytes) / 1e6 / *seconds, oursSeconds / *seconds);
    return text;
}

void machineFigures(const fs::path& work) {
    std::string buffer(256u << 20, 'x');
    Digest digest(Digest::Algorithm::sha256);
    auto start = Clock::now();
    digest.update(buffer);
    digest.finish();
    const double sha = static_cast<double>(buffer.size()) / 1e6 / secondsSince(start);
    Digest md5(Digest::Algorithm::md5);
    start = Clock::now();
    md5.update(buffer);
    md5.finish();
    const double md5Rate = static_cast<double>(buffer.size()) / 1e6 / secondsSince(start);
    const fs::path file = work / "dd.bin";
    const auto dd =
        timedProgram("dd", {"if=/dev/zero", "of=" + file.string(), "bs=1M", "count=1024", "conv=fsync", "status=none"});
    fs::remove(file);
    std::printf("this machine: one core's SHA-256 %.0f MB/s, MD5 %.0f MB/s; dd with fsync %.0f MB/s; %s\n", sha,
                md5Rate, dd ? 1073.741824 / *dd : 0.0, loadAverage().c_str());
}

// Seconds to create files of these sizes below `folder`, 32 to a folder, write and flush them on
// `threads` threads: each file flushed on its own, or each folder's files written out together
// and then flushed by one syncfs.
double fileFloor(const fs::path& folder, const std::vector<std::size_t>& sizes, unsigned threads, bool grouped) {
    fs::remove_all(folder);
    const std::size_t groups = (sizes.size() + 31) / 32;
    for (std::size_t g = 0; g < groups; ++g) createFolders(folder / std::to_string(g));
    const std::string bytes(*std::max_element(sizes.begin(), sizes.end()), 'f');
    ::sync();
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (std::size_t g; (g = next++) < groups;) {
                    std::vector<UniqueFD> files;
                    for (std::size_t i = g * 32; i < std::min(sizes.size(), g * 32 + 32); ++i) {
                        const fs::path file = folder / std::to_string(g) / std::to_string(i);
                        UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                        writeAll(fd.get(), std::string_view(bytes).substr(0, sizes[i]), file);
                        if (grouped) {
                            ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
                            files.push_back(std::move(fd));
                        } else {
                            ::fsync(fd.get());
                        }
                    }
                    if (grouped && !files.empty()) ::syncfs(files.front().get());
                }
            });
        }
    }
    const double seconds = secondsSince(start);
    fs::remove_all(folder);
    return seconds;
}

void run(const char* name, const fs::path& work, void (*make)(const fs::path&), const char* target, int rounds) {
    const fs::path tree = work / name / "tree";
    if (!fs::exists(tree)) make(tree);
    const std::vector<std::size_t> sizes = fileSizes(tree);
    std::int64_t bytes = 0;
    for (std::size_t size : sizes) bytes += static_cast<std::int64_t>(size);
    const unsigned threads = workerThreads();
    std::printf("%s: %zu files, %.2f GB\n", name, sizes.size(), static_cast<double>(bytes) / 1e9);
    const double each = alone ? 0 : fileFloor(work / name / "floor", sizes, threads, false);
    const double grouped = alone ? 0 : fileFloor(work / name / "floor", sizes, threads, true);
    if (!alone) {
        std::printf(
            "  floor on %u threads: each file flushed %.1f s (%.0f files/s), 32 files a syncfs %.1f s (%.0f files/s); "
            "%s\n",
            threads, each, static_cast<double>(sizes.size()) / each, grouped,
            static_cast<double>(sizes.size()) / grouped, loadAverage().c_str());
    }
    for (int round = 1; round <= rounds; ++round) {
        const Timed timed = ours(tree, work / name);
        std::printf("  round %d: ours %.1f s, %.0f MB/s, %.2f times the faster floor (%s); %s\n    %s\n", round,
                    timed.seconds, static_cast<double>(bytes) / 1e6 / timed.seconds,
                    timed.seconds / std::min(each, grouped), target, loadAverage().c_str(), timed.steps.c_str());
        if (!alone) {
            std::fputs(peer("restic", restic(tree, work / name), bytes, timed.seconds).c_str(), stdout);
            std::fputs(peer("borg", borg(tree, work / name), bytes, timed.seconds).c_str(), stdout);
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc >= 2 ? argv[1] : "all";
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc - 1, argv + 1, temporary, "first-backup-benchmark");
    const int rounds = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string flush = argc >= 5 ? argv[4] : "chosen";
    if (flush == "each") fileSystemCalls().groupFlush = GroupFlush::eachFile;
    if (flush == "whole") fileSystemCalls().groupFlush = GroupFlush::wholeFileSystem;
    alone = argc >= 6 && std::string(argv[5]) == "alone";
    std::printf("objects flushed %s\n",
                groupFlushFor(work) == GroupFlush::eachFile ? "each on its own" : "by the file system, once per group");
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    if (!alone) machineFigures(work);
    const bool all = which == "all";
    if (all || which == "mix") run("mix", work, makeMix, "target: at least restic's MB/s", rounds);
    if (all || which == "small") run("small", work, makeSmall, "target: no slower than restic", rounds);
    if (all || which == "kib")
        run("kib", work, makeKiB, "target: no slower than restic, within 1.3 times the floor", rounds);
    return 0;
}
