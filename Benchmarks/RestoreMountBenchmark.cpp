// Restoring and mounting a snapshot of 10,000 files (about 1 GB), beside the same read-only image
// made by hand from the restored tree with mksquashfs (the options the mount uses) and attached
// with squashfuse, in the same run. Needs squashfs-tools, squashfuse and /dev/fuse.
// Usage: RestoreMountBenchmark [work folder] [rounds]   (default: a temporary folder, removed
// afterwards; 3 rounds).
// The files stay in the page cache between steps, for ours and the hand-made image alike. Every
// mount and the work folder go again on every way out, a failure included.
#include <stdlib.h>

#include <cstdio>
#include <mutex>

#include "BenchmarkSupport.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/MountSystem.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Processes/ProcessRunner.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Cancellation.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

const UUID unitID = *UUID::parse("7A1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6C");
constexpr int fileCount = 10000;

double gigabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e9; }

// The live tools, each run timed by its first argument ("create", "attach", "info", ...).
class TimedMountSystem : public SnapshotMountSystem {
public:
    ProcessRunner::Result run(MountTool tool, const std::vector<std::string>& arguments,
                              const CancellationToken& cancel) override {
        const auto start = Clock::now();
        ProcessRunner::Result result = live_.run(tool, arguments, cancel);
        const double seconds = secondsSince(start);
        std::lock_guard lock(mutex_);
        const std::string step = tool == MountTool::diskImage ? arguments.front()
                                 : tool == MountTool::lsof    ? "lsof"
                                                              : "ps";
        seconds_[step] += seconds;
        ++runs_[step];
        return result;
    }
    // The seconds of each step since the last call, and how often it ran.
    std::map<std::string, std::pair<double, int>> take() {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::pair<double, int>> out;
        for (const auto& [step, seconds] : seconds_) out[step] = {seconds, runs_[step]};
        seconds_.clear();
        runs_.clear();
        return out;
    }

private:
    LiveMountSystem live_;
    std::mutex mutex_;
    std::map<std::string, double> seconds_;
    std::map<std::string, int> runs_;
};

// Ejects our volume and detaches the hand-made one when the scope ends, whatever ended it.
struct MountsLeftBehind {
    SnapshotMount& mounts;
    std::optional<SnapshotMount::Mounted> ours;
    fs::path handMade;
    bool handMadeAttached = false;

    ~MountsLeftBehind() {
        if (ours) {
            try {
                mounts.unmount(*ours);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "our volume could not be ejected: %s\n", error.what());
            }
        }
        if (handMadeAttached) runProgram("fusermount3", {"-u", handMade.string()});
    }
};

int measure(const fs::path& work, int rounds) {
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
    std::printf("snapshot: %zu entries, %.2f GB; %s\n", snapshot.entries.size(), gigabytes(bytes),
                loadAverage().c_str());

    // Restores, best of the rounds.
    double restore = 1e9;
    const fs::path restored = work / "restored";
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(restored);
        const auto start = Clock::now();
        BackupEngine().restore(snapshot, unit, work, restored);
        restore = std::min(restore, secondsSince(start));
    }
    std::printf("restore of %d files / %.2f GB: %.2f s (target < 3 s; one file after another it took about 11 s)\n",
                fileCount, gigabytes(bytes), restore);

    // Our mount (restore, image and attach) and the hand-made image of the restored tree with the
    // options the mount uses, taking turns, each round printed.
    auto system = std::make_shared<TimedMountSystem>();
    SnapshotMount mounts(work / "registry", system);
    const fs::path image = work / "hand-made.squashfs";
    const fs::path point = work / "hand-made";
    createFolders(point);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        MountsLeftBehind left{mounts, std::nullopt, point};
        system->take();
        auto start = Clock::now();
        left.ours = mounts.mount(snapshot, unit, work);
        const double ours = secondsSince(start);
        const auto steps = system->take();
        const SnapshotMount::Mounted mounted = *left.ours;
        left.ours.reset();
        mounts.unmount(mounted);

        fs::remove(image);
        start = Clock::now();
        const bool made =
            runProgram("mksquashfs", {restored.string(), image.string(), "-noappend", "-no-recovery", "-exit-on-error",
                                      "-no-duplicates", "-comp", "lz4", "-quiet", "-no-progress"});
        const double imaged = secondsSince(start);
        left.handMadeAttached = made && runProgram("squashfuse", {"-o", "ro", image.string(), point.string()});
        const double handMade = secondsSince(start);
        if (!left.handMadeAttached) {
            std::printf("mount: %.2f s; the hand-made image could not be %s\n", ours, made ? "attached" : "made");
            return 1;
        }
        std::string stepText;
        double tools = 0;
        for (const auto& [step, figures] : steps) {
            char text[80];
            std::snprintf(text, sizeof text, "%s%s %.2f s (%d)", stepText.empty() ? "" : ", ", step.c_str(),
                          figures.first, figures.second);
            stepText += text;
            tools += figures.first;
        }
        ratios.push_back(ours / handMade);
        std::printf(
            "round %d: mount %.2f s = restore and registry %.2f s + helper: %s; by hand mksquashfs %.2f s + "
            "squashfuse %.2f s = %.2f s; %.2f times the hand-made image; %s\n",
            round + 1, ours, ours - tools, stepText.c_str(), imaged, handMade - imaged, handMade, ours / handMade,
            loadAverage().c_str());
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("mount against the hand-made image: median %.2f times (target <= 1.5; it was 2.46)\n",
                ratios[ratios.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<TemporaryFolder> temporary;
    try {
        const fs::path work = workFolder(argc, argv, temporary, "restore-benchmark");
        const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
        return measure(work, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RestoreMountBenchmark: %s\n", error.what());
        return 1;
    }
}
