// First backups through the engine beside restic and borg on the same tree in the same run: a
// 2 GB mix (4 x 256 MiB, 50 x 10 MiB, 20,000 small files) and 300,000 small files. Also prints
// what one core's SHA-256 and a write with fsync (dd) reach here.
// Usage: FirstBackupBenchmark [mix|small|both] [work folder]   (default both, a temporary folder)
// The source copies each file into staging in the kernel, four batches at once as the rclone
// source does; its time counts as the engine's. restic and borg are Debian's packages
// (apt-get install restic borgbackup); a missing one is skipped. The tree is flushed to disk
// before each backup, so no program pays for the writing of another.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "BenchmarkSupport.hpp"
#include "Platform/Digest.hpp"
#include "Repository.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

const UUID unitID = *UUID::parse("2B1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6D");

std::int64_t treeBytes(const fs::path& tree) {
    std::int64_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
        if (item.is_regular_file()) bytes += static_cast<std::int64_t>(item.file_size());
    }
    return bytes;
}

void makeMix(const fs::path& tree) {
    std::uint64_t seed = 1;
    for (int i = 0; i < 4; ++i) writeMadeUpFile(tree / "large" / ("video " + std::to_string(i) + ".bin"), 256u << 20, seed++);
    for (int i = 0; i < 50; ++i) writeMadeUpFile(tree / "medium" / ("scan " + std::to_string(i) + ".pdf"), 10u << 20, seed++);
    for (int i = 0; i < 20000; ++i) {
        const std::size_t size = 1024 + static_cast<std::size_t>((i * 2654435761ULL) % 50000);
        writeMadeUpFile(tree / "small" / ("folder " + std::to_string(i / 200)) / ("note " + std::to_string(i) + ".txt"),
                        size, seed++);
    }
}

void makeSmall(const fs::path& tree) {
    for (int i = 0; i < 300000; ++i) {
        const std::size_t size = 100 + static_cast<std::size_t>((i * 2654435761ULL) % 1900);
        writeMadeUpFile(tree / ("team " + std::to_string(i / 30000)) / ("folder " + std::to_string(i / 100)) /
                            ("file " + std::to_string(i) + ".txt"),
                        size, static_cast<std::uint64_t>(i) + 7);
    }
}

// Our first backup of `tree` into a fresh repository below `work`; seconds.
double ours(const fs::path& tree, const fs::path& work) {
    const fs::path destination = work / "ours";
    fs::remove_all(destination);
    createFolders(destination);
    BackupRepository(destination, unitID).initialize();
    SyncUnit unit;
    unit.id = unitID;
    FolderSource source(tree);
    ::sync();
    const auto start = Clock::now();
    const Snapshot snapshot = BackupEngine().run(unit, destination, source, [](const std::string&) {});
    const double seconds = secondsSince(start);
    std::printf("  ours: %lld files stored\n", static_cast<long long>(snapshot.summary.added));
    return seconds;
}

std::optional<double> restic(const fs::path& tree, const fs::path& work) {
    if (!runProgram("restic", {"version", "--quiet"})) return std::nullopt;
    const fs::path repository = work / "restic";
    fs::remove_all(repository);
    ::setenv("RESTIC_PASSWORD", "benchmark", 1);
    ::setenv("RESTIC_REPOSITORY", repository.c_str(), 1);
    ::setenv("RESTIC_CACHE_DIR", (work / "restic-cache").c_str(), 1);
    if (!runProgram("restic", {"init", "--quiet"})) return std::nullopt;
    ::sync();
    return timedProgram("restic", {"backup", "--quiet", tree.string()});
}

std::optional<double> borg(const fs::path& tree, const fs::path& work) {
    const fs::path repository = work / "borg";
    fs::remove_all(repository);
    ::setenv("BORG_BASE_DIR", (work / "borg-base").c_str(), 1);
    ::setenv("BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK", "yes", 1);
    if (!runProgram("borg", {"init", "--encryption=none", repository.string()})) return std::nullopt;
    ::sync();
    return timedProgram("borg", {"create", repository.string() + "::first", tree.string()});
}

std::string peer(const char* name, std::optional<double> seconds, std::int64_t bytes, double oursSeconds) {
    if (!seconds) return std::string("  ") + name + ": not installed or failed\n";
    char text[200];
    std::snprintf(text, sizeof text, "  %s: %.1f s, %.0f MB/s; ours takes %.2f times its time\n", name, *seconds,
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
    const auto dd = timedProgram("dd", {"if=/dev/zero", "of=" + file.string(), "bs=1M", "count=1024", "conv=fsync", "status=none"});
    fs::remove(file);
    std::printf("this machine: one core's SHA-256 %.0f MB/s, MD5 %.0f MB/s; dd with fsync %.0f MB/s\n", sha, md5Rate,
                dd ? 1073.741824 / *dd : 0.0);
}

void run(const char* name, const fs::path& work, void (*make)(const fs::path&), const char* target) {
    const fs::path tree = work / name / "tree";
    if (!fs::exists(tree)) make(tree);
    const std::int64_t bytes = treeBytes(tree);
    std::printf("%s: %.2f GB\n", name, static_cast<double>(bytes) / 1e9);
    const double seconds = ours(tree, work / name);
    std::printf("  ours: %.1f s, %.0f MB/s (%s)\n", seconds, static_cast<double>(bytes) / 1e6 / seconds, target);
    std::fputs(peer("restic", restic(tree, work / name), bytes, seconds).c_str(), stdout);
    std::fputs(peer("borg", borg(tree, work / name), bytes, seconds).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc >= 2 ? argv[1] : "both";
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc - 1, argv + 1, temporary, "first-backup-benchmark");
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    machineFigures(work);
    if (which == "mix" || which == "both") run("mix", work, makeMix, "target >= 150 MB/s");
    if (which == "small" || which == "both") run("small", work, makeSmall, "target: within 1.5 times restic's time");
    return 0;
}
