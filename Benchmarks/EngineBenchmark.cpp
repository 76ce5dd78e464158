// Speed and memory of backup runs over a listing of 100,000 files, and restic's unchanged re-run
// of the same tree on this machine for comparison (when restic is installed).
// Usage: EngineBenchmark [work folder]   (default: a temporary folder, removed afterwards)
// The first run stores every file (its time per file is given without the source's own writing);
// each unchanged run then runs in a fresh process so its peak memory is its own. The cache of
// snapshot files lives in the work folder's "cache".
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Date.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

const UUID unitID = *UUID::parse("5E1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6B");

double currentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0 / (1024.0 * 1024.0);
}

// Folder flushes of the run, counted and timed through the file helpers' seam.
int folderFlushes = 0;
double folderFlushSeconds = 0;
int timedFolderFlush(int fd) {
    const auto start = Clock::now();
    const int result = ::fsync(fd);
    folderFlushSeconds += secondsSince(start);
    ++folderFlushes;
    return result;
}

int unchangedRun(const fs::path& destination) {
    SyntheticSource source;
    SyncUnit unit;
    unit.id = unitID;
    const double before = currentMB();
    const auto start = Clock::now();
    int texts = 0;
    const Snapshot snapshot = BackupEngine().run(unit, destination, source, [&](const std::string&) { ++texts; });
    const double seconds = secondsSince(start);
    std::printf(
        "unchanged run: %zu entries, %lld unchanged, %d progress texts, %.2f s (goal < 1.2 s); peak memory "
        "%.0f MB (goal < 250 MB), of which the source's own listing held %.0f MB before the run\n",
        snapshot.entries.size(), static_cast<long long>(snapshot.summary.unchanged), texts, seconds, peakMB(), before);
    std::FILE* out = std::fopen((destination / "last-run-seconds").c_str(), "w");
    if (out) std::fprintf(out, "%f\n", seconds), std::fclose(out);
    return 0;
}

double lastRunSeconds(const fs::path& work) {
    std::ifstream in(work / "last-run-seconds");
    double seconds = 0;
    in >> seconds;
    return seconds;
}

// The same 100,000 files on disk, backed up twice by restic; the second, unchanged run is timed.
void resticComparison(const fs::path& work, double oursSeconds) {
    if (!runProgram("restic", {"version"})) {
        std::printf("restic: not installed (apt-get install restic), no comparison\n");
        return;
    }
    const fs::path tree = work / "restic-tree";
    const fs::path repository = work / "restic-repository";
    ::setenv("RESTIC_PASSWORD", "benchmark", 1);
    ::setenv("RESTIC_REPOSITORY", repository.c_str(), 1);
    ::setenv("RESTIC_CACHE_DIR", (work / "restic-cache").c_str(), 1);
    if (!fs::exists(repository)) {
        const SyntheticDrive drive;
        for (int n = 0; n < SyntheticDrive::fileCount; ++n) {
            const fs::path file = tree / SyntheticDrive::filePath(n);
            createFolders(file.parent_path());
            UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            writeAll(fd.get(), drive.content(n), file);
        }
        if (!runProgram("restic", {"init", "--quiet"}) || !runProgram("restic", {"backup", "--quiet", tree.string()})) {
            std::printf("restic: the first backup failed\n");
            return;
        }
    }
    const auto start = Clock::now();
    const bool done = runProgram("restic", {"backup", "--quiet", tree.string()});
    const double seconds = secondsSince(start);
    std::printf("restic unchanged re-run: %.2f s%s; ours %.2f s, %.1f times faster (goal >= 10)\n", seconds,
                done ? "" : " (failed)", oursSeconds, seconds / oursSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--unchanged") return unchangedRun(argv[2]);
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "engine-benchmark");
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    const BackupRepository repository(work, unitID);
    if (!fs::exists(repository.root)) {
        repository.initialize();
        SyntheticSource source;
        SyncUnit unit;
        unit.id = unitID;
        fileSystemCalls().syncFolder = timedFolderFlush;
        const auto start = Clock::now();
        const Snapshot first = BackupEngine().run(unit, work, source, [](const std::string&) {});
        const double seconds = secondsSince(start);
        fileSystemCalls() = FileSystemCalls::system();
        std::printf(
            "first run: %lld files added in %.1f s; the source wrote them in %.1f s; %.3f ms per file for the "
            "engine (digest, checks, move, 0600, flush, snapshot); %d folder flushes took %.2f s of it\n",
            static_cast<long long>(first.summary.added), seconds, source.writingSeconds,
            (seconds - source.writingSeconds) * 1000.0 / SyntheticDrive::fileCount, folderFlushes, folderFlushSeconds);
    }
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Keep only the latest snapshot, so each round has exactly one previous snapshot.
        {
            const RepositoryLock lock = repository.lock();
            repository.prune(Date::now().adding(86400));
        }
        if (!runSelf({"--unchanged", work.string()})) return 1;
        best = std::min(best, lastRunSeconds(work));
    }
    resticComparison(work, best);
    return 0;
}
