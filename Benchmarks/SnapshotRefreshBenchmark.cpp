// How fast the controller refreshes the selected unit's snapshot list over a long history, and
// how much memory the published list keeps.
// Usage: SnapshotRefreshBenchmark [work folder] [snapshots (5000)] [files per snapshot (100)]
// A work folder given is kept and its history reused on the next run with the same figures.
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Files.hpp"
#include "System/JSONFile.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

namespace {

// Fixed, not random, because the repository opened in a kept work folder and the unit in the
// configuration must carry the same ID from one run to the next. The dereference relies on the
// literal being a well-formed UUID.
const UUID unitID = *UUID::parse("5E1F2A3B-4C5D-4E6F-8071-829304A5B6C7");

// A history of `count` snapshots of `files` files each, one file changing per snapshot, ten
// minutes apart. Objects are referenced only: listing never reads them.
void writeHistory(const BackupRepository& repository, int count, int files) {
    std::vector<SnapshotEntry> entries;
    // Makes up the two checksums of a file's content from its number and generation: version(3, 4)
    // hashes "3/4". The second value is the first 16 bytes of the SHA-256 digest, which gives 32
    // hex digits, the length of an MD5, without being one. Equal arguments give equal checksums.
    auto version = [](int file, int generation) {
        const std::string name = std::to_string(file) + "/" + std::to_string(generation);
        const Bytes digest = sha256(name);
        return std::make_pair(hexLower(digest), hexLower(std::span(digest).first(16)));
    };
    for (int i = 0; i < files; ++i) {
        // File 42 becomes "Reports 02 - File 00042.pdf". The zero-padded number is different for
        // each file, so no two entries share a path.
        char path[64];
        std::snprintf(path, sizeof path, "Reports %02d - File %05d.pdf", i % 40, i);
        const auto [hash, md5] = version(i, 0);
        const std::int64_t size = 20000 + i;
        entries.push_back(SnapshotEntry{
            SourceEntry{"1drive" + std::to_string(i), path, "1", "application/pdf", size, md5, false}, hash, size});
    }
    for (int s = 0; s < count; ++s) {
        // The entries live on between rounds, so every snapshot carries the changes of all earlier
        // ones plus one more. With 100 files, snapshot 250 changes file 50 to generation 251. The
        // remainder requires at least one file.
        SnapshotEntry& changed = entries[static_cast<std::size_t>(s % files)];
        const auto [hash, md5] = version(s % files, s + 1);
        // The entries start at version "1", so the first change, at s = 0, has to give "2".
        // Version, MD5 and object hash change together, while the size stays as it was.
        changed.source.version = std::to_string(s + 2);
        changed.source.md5 = md5;
        changed.objectHash = hash;
        RunSummary summary;
        summary.updated = 1;
        summary.unchanged = files - 1;
        // Snapshot s starts s * 600 seconds after the first and ends 30 seconds after its start,
        // so the runs do not overlap and a higher s is always newer.
        const Date started(800000000.0 + s * 600.0);
        const Snapshot snapshot(UUID::random(), unitID, started, started.adding(30), entries, summary);
        // The file is named after the random ID of the snapshot, so the order of the names says
        // nothing about the age of the snapshots.
        JSONFile::write(snapshot, repository.root / "Snapshots" / (snapshot.id.string() + ".json"));
    }
}

// Processes events until `done` holds.
void waitFor(const std::function<bool()>& done) {
    // WaitForMoreEvents blocks until something arrives. The 20 ms timer guarantees such an event,
    // so a condition that becomes true without one of its own is still noticed soon, at the cost
    // of up to about 20 ms in the measured time.
    QTimer wake;
    wake.start(20);
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One awaited refresh, timed until the list is current (an unchanged list is not announced again).
double timedRefresh(AppStore& store) {
    // The flag is shared with the coroutine, which holds its own reference for as long as it runs.
    auto finished = std::make_shared<bool>(false);
    const auto start = Clock::now();
    // The lambda captures nothing and takes the store and the flag as parameters, because
    // parameters are kept in the coroutine frame. Captures would belong to the temporary lambda
    // object, which is gone once this statement ends, while the coroutine may still be suspended.
    store.tasks().spawn([](AppStore& s, std::shared_ptr<bool> flag) -> Task<void> {
        co_await s.refreshSnapshots();
        *flag = true;
    }(store, finished));
    waitFor([&] { return *finished; });
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "snapshot-refresh");
    const int count = argc >= 3 ? std::atoi(argv[2]) : 5000;
    const int files = argc >= 4 ? std::atoi(argv[3]) : 100;

    // Both figures are part of the name, for example "Disk-5000x100", so a kept work folder holds
    // a separate history for each pair and does not mix them.
    const fs::path disk = work / ("Disk-" + std::to_string(count) + "x" + std::to_string(files));
    const fs::path data = work / "Data";
    fs::create_directories(disk);
    const BackupRepository repository(disk, unitID);
    // The existence of the repository folder alone decides whether the history is reused; the
    // number of snapshots in it is not counted here.
    if (!fs::exists(repository.root)) {
        repository.initialize();
        const auto start = Clock::now();
        writeHistory(repository, count, files);
        std::printf("wrote %d snapshots of %d files in %.1f s\n", count, files, secondsSince(start));
    }
    // Unlike the history, the data folder is emptied on every run, so the controller starts with
    // the configuration written below and nothing left from an earlier run.
    fs::remove_all(data);
    createFolders(data, 0700);
    ::setenv("TAVO_DATA_DIR", data.c_str(), 1);
    // The controller gets this configuration through the file, so it has to be written before the
    // store is constructed. Its one unit has the ID and the destination of the history above.
    AppConfiguration configuration;
    configuration.units = {SyncUnit(unitID, "Reports", "sub", DriveLocation{"root", "My Drive", std::nullopt},
                                    disk.string(), {}, BackupSchedule{}, std::nullopt, AccentTheme::blue,
                                    NotificationPolicy::all)};
    JSONFile::write(configuration, data / "Configuration.json");

    AppEnvironment environment;
    // A tick only once a day keeps the scheduler out of the measurements.
    environment.timings.tick = std::chrono::hours(24);
    // The baselines are taken after the history and the configuration were written, so that this
    // work does not count as the controller's. The peak difference therefore shows only growth
    // beyond the highest level reached so far.
    const double residentBefore = trimmedResidentMB();
    const double heapBefore = liveHeapMB();
    const double peakBefore = peakMB();

    // The start-up lists the selected unit once: the first refresh.
    const auto start = Clock::now();
    auto store = std::make_unique<AppStore>(environment);
    // A failed listing would never reach the expected count, so an issue with the destination ends
    // the wait too and is reported below.
    waitFor([&] { return store->snapshots().size() == static_cast<std::size_t>(count) || store->destinationIssue(); });
    const double first = secondsSince(start);
    if (store->destinationIssue()) {
        std::printf("listing failed: %s\n", store->destinationIssue()->c_str());
        return 1;
    }
    // The full list can be there while tasks are still running. Waiting for them keeps their work
    // out of the memory figures and out of the later refreshes.
    waitFor([&] { return store->tasks().runningTasks() == 0; });
    const double residentAfter = trimmedResidentMB();
    const double heapAfter = liveHeapMB();
    const double peakAfter = peakMB();

    std::vector<double> later;
    for (int i = 0; i < 5; ++i) later.push_back(timedRefresh(*store));
    // Once the five times are sorted, index 2 is the median and the front is the best.
    std::sort(later.begin(), later.end());

    std::printf(
        "%d snapshots of %d files: first refresh %.3f s; later refreshes %.3f s median, %.3f s best "
        "(goal < 0.5 s)\n",
        count, files, first, later[later.size() / 2], later.front());
    std::printf(
        "controller memory: %.1f MB more allocated after the first refresh (goal < 50 MB); resident "
        "memory %.1f MB more, peak %.1f MB more (the allocator keeps what the listing threads freed)\n",
        heapAfter - heapBefore, residentAfter - residentBefore, peakAfter - peakBefore);
    store.reset();
    return 0;
}
