// Restoring and mounting a snapshot of 10,000 files (about 1 GB), beside the same read-only image
// made by hand from the restored tree with mksquashfs (the options the mount uses) and attached
// with squashfuse, in the same run. Needs squashfs-tools, squashfuse and /dev/fuse.
// Usage: RestoreMountBenchmark [work folder]   (default: a temporary folder, removed afterwards)
// The files stay in the page cache between steps, for ours and the hand-made image alike.
#include <stdlib.h>

#include <cstdio>

#include "BenchmarkSupport.hpp"
#include "Repository.hpp"
#include "SnapshotMount.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

const UUID unitID = *UUID::parse("7A1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6C");
constexpr int fileCount = 10000;

double gigabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "restore-benchmark");
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    createFolders(work / "run", 0700);
    ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);

    const fs::path tree = work / "tree";
    std::int64_t bytes = 0;
    if (!fs::exists(tree)) {
        for (int n = 0; n < fileCount; ++n) {
            const std::size_t size = 4096 + static_cast<std::size_t>((n * 2654435761ULL) % 201000);
            writeMadeUpFile(tree / ("Folder " + std::to_string(n / 100)) / ("File " + std::to_string(n) + ".bin"), size,
                            static_cast<std::uint64_t>(n) + 1);
        }
    }
    SyncUnit unit;
    unit.id = unitID;
    unit.name = "Benchmark";
    const BackupRepository repository(work, unitID);
    repository.initialize();
    FolderSource source(tree);
    const Snapshot snapshot = BackupEngine().run(unit, work, source, [](const std::string&) {});
    for (const SnapshotEntry& entry : snapshot.entries) bytes += entry.source.isDirectory ? 0 : entry.storedSize;
    std::printf("snapshot: %zu entries, %.2f GB\n", snapshot.entries.size(), gigabytes(bytes));

    // Restores, best of three.
    double restore = 1e9;
    for (int round = 0; round < 3; ++round) {
        const fs::path target = work / ("restored-" + std::to_string(round));
        fs::remove_all(target);
        const auto start = Clock::now();
        BackupEngine().restore(snapshot, unit, work, target);
        restore = std::min(restore, secondsSince(start));
    }
    std::printf("restore of %d files / %.2f GB: %.2f s (target < 3 s; one file after another it took about 11 s)\n",
                fileCount, gigabytes(bytes), restore);

    // Our mount (restore, image and attach) and the hand-made image of the latest restored tree
    // with the options the mount uses, taking turns, best of two each.
    SnapshotMount mounts(work / "registry");
    const fs::path image = work / "hand-made.squashfs";
    const fs::path point = work / "hand-made";
    createFolders(point);
    double ours = 1e9, imageSeconds = 1e9, handMade = 1e9;
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        const SnapshotMount::Mounted mounted = mounts.mount(snapshot, unit, work);
        ours = std::min(ours, secondsSince(start));
        mounts.unmount(mounted);

        fs::remove(image);
        start = Clock::now();
        const bool made = runProgram("mksquashfs", {(work / "restored-2").string(), image.string(), "-noappend",
                                                    "-no-recovery", "-exit-on-error", "-no-duplicates", "-comp", "lz4",
                                                    "-quiet", "-no-progress"});
        const double imaged = secondsSince(start);
        const bool attached = made && runProgram("squashfuse", {"-o", "ro", image.string(), point.string()});
        const double total = secondsSince(start);
        if (!attached) {
            std::printf("mount: %.2f s; the hand-made image could not be %s\n", ours, made ? "attached" : "made");
            return 1;
        }
        runProgram("fusermount", {"-u", point.string()});
        if (total < handMade) handMade = total, imageSeconds = imaged;
    }
    std::printf("mount of the same: %.2f s; by hand mksquashfs %.2f s + squashfuse %.2f s = %.2f s; %.2f times the "
                "hand-made image (target <= 2; it was 6.3)\n",
                ours, imageSeconds, handMade - imageSeconds, handMade, ours / handMade);
    return 0;
}
