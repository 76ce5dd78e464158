// How long the GUI thread stalls while the controller backs up a unit of 100,000 files (a first
// run that downloads everything, then an unchanged run), measured with a repeating 10 ms probe
// timer; and what a scheduler tick costs with 20 units of 4 accounts and nothing due.
// The fake Google server and the fake rclone run in child processes.
// Usage: RunStallBenchmark [work folder]   (default: a temporary folder, removed afterwards)
//        RunStallBenchmark --tick           (the tick alone)
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Controller/AppStore.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "FakeServerChild.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupRepository.hpp"
#include "StoreBenchmarkSupport.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

namespace {

constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;
constexpr auto probeInterval = std::chrono::milliseconds(10);

std::string fileID(int n) { return "bench-file-" + std::to_string(n); }

void fillDrive(test::FakeGoogleServer& server) {
    test::FakeDrive& drive = test::FakeDrive::of(server);
    drive.add(test::FakeDrive::folder("bench-root", "Bench", "root"));
    int n = 0;
    for (int f = 0; f < folderCount; ++f) {
        const std::string folder = "bench-folder-" + std::to_string(f);
        drive.add(test::FakeDrive::folder(folder, "Folder " + std::to_string(f), "bench-root"));
        for (int k = 0; k < filesPerFolder; ++k, ++n) {
            const std::string content = test::FakeRclone::generatedContent(fileID(n));
            test::FakeDriveItem item = test::FakeDrive::file(fileID(n), "File " + std::to_string(n) + ".txt", folder,
                                                             std::to_string(content.size()));
            Digest md5(Digest::Algorithm::md5);
            md5.update(content);
            item.md5Checksum = hexLower(md5.finish());
            drive.add(std::move(item));
        }
    }
}

// The stalls the probe saw: the longest gap between two firings, apart from gaps in which the
// configuration was saved (persist() runs on the GUI thread by design), and those.
struct Stalls {
    double longest = 0;
    double longestWithSave = 0;
    int probes = 0;
    std::string during;        // the progress text shown when the longest stall ended
    double waitingForCPU = 0;  // of the longest stall, the time the GUI thread was ready but not running
};

// The time this thread has spent ready to run but waiting for a processor, in milliseconds.
double runQueueWait() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double running = 0, waiting = 0;
    stat >> running >> waiting;
    return waiting / 1e6;
}

double modified(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
}

// Runs the unit with the probe going and returns when the run has ended.
Stalls measuredRun(AppStore& store, const SyncUnit& unit, const fs::path& configurationFile) {
    Stalls stalls;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probeInterval);
    auto last = Clock::now();
    double lastSave = modified(configurationFile);
    double lastWait = runQueueWait();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        const double wait = runQueueWait();
        const double waited = wait - lastWait;
        lastWait = wait;
        ++stalls.probes;
        const double save = modified(configurationFile);
        if (save != lastSave) {
            lastSave = save;
            stalls.longestWithSave = std::max(stalls.longestWithSave, gap);
        } else if (gap > stalls.longest) {
            stalls.longest = gap;
            stalls.during = store.progress();
            stalls.waitingForCPU = waited;
        }
    });
    QEventLoop loop;
    QObject::connect(&store, &AppStore::activeUnitIDChanged, &loop, [&] {
        if (!store.activeUnitID()) loop.quit();
    });
    probe.start();
    last = Clock::now();
    store.run(unit, 0);
    if (store.activeUnitID()) loop.exec();
    probe.stop();
    return stalls;
}

void report(const char* name, const AppStore& store, const Stalls& stalls, double seconds) {
    const RunRecord& record = store.configuration().runs.front();
    const double interval = static_cast<double>(probeInterval.count());
    std::printf(
        "%s: %s in %.1f s (%lld added, %lld unchanged); %d probes; longest stall %.1f ms (gap %.1f ms, goal "
        "< 50 ms) during \"%s\", %.1f ms of it waiting for a processor; with a save of the configuration %.1f "
        "ms\n",
        name, record.outcome == RunOutcome::succeeded ? "succeeded" : record.detail.value_or("failed").c_str(), seconds,
        static_cast<long long>(record.summary.added), static_cast<long long>(record.summary.unchanged), stalls.probes,
        std::max(0.0, stalls.longest - interval), stalls.longest, stalls.during.c_str(), stalls.waitingForCPU,
        std::max(0.0, stalls.longestWithSave - interval));
}

void benchmarkRuns(const fs::path& work, const FakeServerChild& server) {
    AppConfiguration configuration;
    configuration.accounts = {GoogleAccount{"bench", "bench@example.com", "Bench", false}};
    SyncUnit unit(UUID::random(), "Bench", "bench", DriveLocation{"bench-root", "Bench", std::nullopt},
                  (work / "Destination").string(), {}, BackupSchedule{ScheduleFrequency::manual, 9, 0, 2}, std::nullopt,
                  AccentTheme::blue, NotificationPolicy::all);
    createFolders(work / "Destination");
    BackupRepository(work / "Destination", unit.id).initialize();
    configuration.units = {unit};
    AppEnvironment environment = prepare(work / "Runs", configuration, server.endpoints());

    AppStore store(environment);
    QEventLoop settle;
    while (store.tasks().runningTasks() > 0) settle.processEvents(QEventLoop::AllEvents, 10);
    const fs::path file = store.dataDirectory() / "Configuration.json";
    for (const char* name : {"first run", "unchanged run"}) {
        const auto start = Clock::now();
        const Stalls stalls = measuredRun(store, unit, file);
        report(name, store, stalls, secondsSince(start));
    }
}

void benchmarkTick(const fs::path& work) {
    AppConfiguration configuration;
    for (int a = 0; a < 4; ++a) {
        const std::string id = "account-" + std::to_string(a);
        configuration.accounts.push_back(GoogleAccount{id, id + "@example.com", id, false});
    }
    for (int u = 0; u < 20; ++u) {
        SyncUnit unit(UUID::random(), "Unit " + std::to_string(u), configuration.accounts[u % 4].id,
                      DriveLocation{"root", "My Drive", std::nullopt}, (work / "Destination").string(), {},
                      BackupSchedule{ScheduleFrequency::hourly, 9, 0, 2}, std::nullopt, AccentTheme::blue,
                      NotificationPolicy::all);
        unit.nextRun = Date::now().adding(3600);
        configuration.units.push_back(unit);
    }
    AppEnvironment environment = prepare(work / "Tick", configuration, GoogleEndpoints::at("http://127.0.0.1:9"));
    AppStore store(environment);
    QEventLoop settle;
    while (store.tasks().runningTasks() > 0) settle.processEvents(QEventLoop::AllEvents, 10);

    // Ticks and lookups alone take turns, so that both meet the same state of the machine.
    constexpr int rounds = 1000;
    test::FolderOpenCounter credentials(store.dataDirectory() / "Credentials");
    double tickSeconds = 0;
    double lookupSeconds = 0;
    int opens = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        store.tick();
        tickSeconds += secondsSince(start);
        opens += credentials.take("credentials.json");
        start = Clock::now();
        store.refreshCredentialAvailability();
        lookupSeconds += secondsSince(start);
        credentials.take();
    }
    settle.processEvents();
    const double tickMicros = tickSeconds * 1e6 / rounds;
    const double lookupMicros = lookupSeconds * 1e6 / rounds;
    std::printf(
        "tick, 20 units of 4 accounts, nothing due: %.1f us per tick, of which %.1f us are the credential "
        "lookups (%.2f reads of the credential file per account and tick); the rest %.1f us (goal < 1000 us); "
        "runs started: %zu\n",
        tickMicros, lookupMicros, static_cast<double>(opens) / (rounds * 4.0), tickMicros - lookupMicros,
        store.configuration().runs.size());
}

}  // namespace

int main(int argc, char** argv) {
    const bool tickOnly = argc >= 2 && std::string(argv[1]) == "--tick";
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(tickOnly ? 1 : argc, argv, temporary, "run-stall-benchmark");
    if (tickOnly) {
        QCoreApplication application(argc, argv);
        benchmarkTick(work);
        return 0;
    }
    // Forked while this process has no other thread yet.
    const FakeServerChild server(fillDrive, true);
    test::FakeRclone rclone;
    rclone.generated = true;
    rclone.write();
    QCoreApplication application(argc, argv);
    benchmarkRuns(work, server);
    benchmarkTick(work);
    return 0;
}
