// How long the controller takes to start on a long run history (from constructing it to its
// published configuration, which includes the first save), how long a save of the configuration
// takes (including the flush to disk), and the peak memory of the process. Each measurement runs
// in a fresh process on the live desktop environment, so that its peak memory is its own.
// Usage: StartUpBenchmark [work folder] [runs (50000)] [units (20)] [processes (7)]
// A work folder given is kept, and its data directory written anew on every run.
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/StoredCases.hpp"
#include "Model/SyncUnit.hpp"
#include "StoreBenchmarkSupport.hpp"
#include "System/Bookmark.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

namespace {

constexpr int accountCount = 3;
// Also fixes the layout of a result line: one start-up time, three saves and two peaks make six
// values, which readResults() checks for.
constexpr int savesPerProcess = 3;
// The two time goals are in seconds, like the measured values, and are turned into milliseconds
// only when printed. The peak goal is already in MB.
constexpr double startUpGoal = 0.300;
constexpr double persistGoal = 0.150;
constexpr double peakGoal = 150;
// A loopback address in place of the Google endpoints, so the figures do not depend on the network
// or on the real service.
const GoogleEndpoints unreachable = GoogleEndpoints::at("http://127.0.0.1:9");

// `units` units of three accounts, each on the 10-minute schedule with its own destination, and
// `runs` finished runs of theirs ten minutes apart, newest first, as a year of use leaves them:
// mostly succeeded and e-mailed, now and then failed, cancelled or after missed runs.
AppConfiguration history(const fs::path& work, int runs, int units) {
    AppConfiguration configuration;
    configuration.email = EmailSettings{EmailProvider::gmail, "account-0", "backups@example.com"};
    for (int a = 0; a < accountCount; ++a) {
        const std::string id = "10987654321098765432" + std::to_string(a);
        configuration.accounts.push_back(
            GoogleAccount{id, "user" + std::to_string(a) + "@example.com", "User " + std::to_string(a), a == 0});
    }
    // Replaces the provisional account ID set above, now that the accounts exist. It has to happen
    // before the runs are made, since each record takes a copy of these settings.
    configuration.email.accountID = configuration.accounts[0].id;
    // One moment for the whole history, so the distances between the runs are exact however long
    // building it takes.
    const Date now = Date::now();
    for (int u = 0; u < units; ++u) {
        const fs::path destination =
            work / "Disks" / ("Backup Disk " + std::to_string(u % 4)) / ("Unit " + std::to_string(u));
        // The folder is created before the unit because the bookmark below is made from it. Units
        // share four disk folders but not their own subfolder: unit 6 goes to "Backup Disk 2/Unit
        // 6".
        createFolders(destination);
        // Variety comes from the unit number: accounts take turns, every fifth unit has a shared
        // drive, every third carries the value 90, and the themes rotate. The index modulo 8
        // requires at least eight AccentTheme cases.
        SyncUnit unit(
            UUID::random(), "Team folder " + std::to_string(u), configuration.accounts[u % accountCount].id,
            DriveLocation{"0AbCdEfGhIjKlMnOpQrStUv" + std::to_string(u), "Projects " + std::to_string(u),
                          u % 5 == 0 ? std::optional<std::string>("0SharedDrive" + std::to_string(u)) : std::nullopt},
            destination.string(), Bookmark::create(destination), BackupSchedule{ScheduleFrequency::tenMinutes, 9, 0, 2},
            u % 3 == 0 ? std::optional<std::int64_t>(90) : std::nullopt,
            allCases<AccentTheme>()[static_cast<std::size_t>(u) % 8], NotificationPolicy::all, now);
        unit.nextRun = now.adding(3600);  // nothing falls due while measuring
        configuration.units.push_back(std::move(unit));
    }
    configuration.runs.reserve(static_cast<std::size_t>(runs));
    for (int r = 0; r < runs; ++r) {
        const SyncUnit& unit = configuration.units[static_cast<std::size_t>(r % units)];
        // Repeats the rule by which the unit got its account, so that the e-mail address in the
        // record is the owner's. With 20 units, run 27 belongs to unit 7, and 7 % 3 gives account
        // 1 in both places.
        const GoogleAccount& owner = configuration.accounts[static_cast<std::size_t>(r % units % accountCount)];
        RunRecord record(unit, owner.email, true);
        // The integer division counts whole rounds of the units, 600 seconds each, and the
        // remainder shifts each unit by a second. With 20 units, run 0 started 600 s ago, run 19
        // 619 s ago and run 20 1200 s ago. The list stays strictly newest first for up to 600
        // units.
        record.startedAt = now.adding(-600.0 * (r / units + 1) - r % units);
        // Runs last 20 to 59 seconds, so even the newest, started 600 seconds ago, has ended
        // before now.
        record.endedAt = record.startedAt.adding(20 + r % 40);
        // The differing moduli keep the figures from repeating in step, so the stored records are
        // not copies of one another.
        record.summary = RunSummary{r % 7, r % 11, r % 13 == 0 ? 1 : 0, 4000 + r % 500, r % 3, 1024LL * (r % 997)};
        record.emailSettings = configuration.email;
        record.notificationPolicy = NotificationPolicy::all;
        record.emailSent = true;
        record.emailAttempts = 1;
        record.emailSentAt = record.endedAt->adding(2);
        // The two remainders cannot coincide, as 11 % 50 is not 7. Of 50000 runs 1000 fail, 250
        // are cancelled and 48750 succeed; only the last group gets a snapshot ID.
        if (r % 50 == 7) {
            record.outcome = RunOutcome::failed;
            record.detail = "The Google Drive request failed: The network connection was lost.";
        } else if (r % 200 == 11) {
            record.outcome = RunOutcome::cancelled;
            record.detail = "The backup was cancelled.";
        } else {
            record.outcome = RunOutcome::succeeded;
            record.snapshotID = UUID::random();
        }
        // Independent of the outcome, so it can meet any of the branches above: run 1557 has
        // failed and also follows missed runs.
        if (r % 97 == 5) record.missedRuns = 2;
        configuration.runs.push_back(std::move(record));
    }
    return configuration;
}

// Reads the whole file into memory before hashing it. Only the parent process calls this, so the
// copy does not show in the peak memory of a measuring process.
std::string fileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return hexLower(sha256(bytes.str()));
}

// One measuring process: starts the controller, saves a few times, and appends
// "<start-up s> <save s>... <peak MB before> <peak MB>" to `results`.
int measure(int argc, char** argv, const fs::path& work, const fs::path& results, std::size_t runs) {
    QCoreApplication application(argc, argv);
    // The replacements have to be made before the store is constructed from this environment.
    AppEnvironment environment = AppEnvironment::live();
    environment.resources = work / "Resources";
    environment.endpoints = unreachable;
    // Taken after the application and the environment exist but before the store does, so the
    // report can tell how much of the peak was there without the controller.
    const double peakBefore = peakMB();

    const auto start = Clock::now();
    auto store = std::make_unique<AppStore>(environment);
    const double startUp = secondsSince(start);
    // A start that loaded a different number of runs would give a meaningless time, so it counts
    // as a failure. The process then exits with 1 and adds no line to the results.
    if (store->errorMessage() || store->configuration().runs.size() != runs) {
        std::printf("start-up failed: %s\n", store->errorMessage().value_or("runs missing").c_str());
        return 1;
    }
    std::vector<double> saves;
    for (int i = 0; i < savesPerProcess; ++i) {
        const auto saveStart = Clock::now();
        // Nothing in this loop changes the configuration, so each round times a save of the same
        // content.
        store->persist();
        saves.push_back(secondsSince(saveStart));
    }
    const double peak = peakMB();
    store.reset();

    // Opened for appending because every process adds its line to the same file, and only after
    // all its measurements are done.
    std::ofstream out(results, std::ios::app);
    out << startUp;
    for (double save : saves) out << ' ' << save;
    out << ' ' << peakBefore << ' ' << peak << '\n';
    return 0;
}

// Each accepted line adds one value to every vector except the saves, which receive three. Saves
// of all processes are pooled: seven processes give 21.
struct Figures {
    std::vector<double> startUps, saves, peaks, peaksBefore;
};

Figures readResults(const fs::path& results) {
    Figures figures;
    std::ifstream in(results);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> values;
        for (double value = 0; fields >> value;) values.push_back(value);
        // Skips a line that does not hold exactly six numbers, so the fixed positions below exist:
        // 0 is the start-up, 1 to 3 are the saves, 4 is the peak before and 5 the peak.
        if (values.size() != savesPerProcess + 3) continue;
        figures.startUps.push_back(values[0]);
        figures.saves.insert(figures.saves.end(), values.begin() + 1, values.begin() + 1 + savesPerProcess);
        figures.peaksBefore.push_back(values[savesPerProcess + 1]);
        figures.peaks.push_back(values[savesPerProcess + 2]);
    }
    return figures;
}

// Takes its argument by value because it sorts it. An even count yields the upper of the two
// middle values, index 2 of 4. The list must not be empty, which main() ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Values and goal come in the same unit and are scaled alike. The worst value is judged first:
// with a goal of 300 ms, a worst of 320 ms and a median of 280 ms give "met by the median only".
// Reaching the goal exactly does not count as met.
void printAgainstGoal(const char* name, const std::vector<double>& values, double scale, const char* unit,
                      double goal) {
    const double m = median(values) * scale, w = worst(values) * scale;
    std::printf("%-28s median %7.1f %s, worst %7.1f %s (goal < %.0f %s): %s\n", name, m, unit, w, unit, goal * scale,
                unit, w < goal * scale ? "met" : (m < goal * scale ? "met by the median only" : "MISSED"));
}

}  // namespace

int main(int argc, char** argv) {
    // The measuring processes are this same program, started below with exactly these arguments.
    // This comes before the work folder is chosen and the data is rebuilt, since a measuring
    // process must use what the parent prepared.
    if (argc == 5 && std::string(argv[1]) == "--measure") {
        return measure(argc, argv, argv[2], argv[3], static_cast<std::size_t>(std::atol(argv[4])));
    }
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "start-up-benchmark");
    const int runs = argc >= 3 ? std::atoi(argv[2]) : 50000;
    const int units = argc >= 4 ? std::atoi(argv[3]) : 20;
    const int processes = argc >= 5 ? std::atoi(argv[4]) : 7;

    fs::remove_all(work / "Data");
    auto start = Clock::now();
    prepare(work, history(work, runs, units), unreachable);
    const fs::path file = work / "Data" / "Configuration.json";
    // Taken before any measuring process runs and compared at the end, which shows whether loading
    // and saving reproduce the file exactly.
    const std::string written = fileDigest(file);
    std::printf("%d units, %d runs: Configuration.json of %.1f MB (%ju bytes), written in %.2f s\n", units, runs,
                static_cast<double>(fs::file_size(file)) / 1e6, static_cast<std::uintmax_t>(fs::file_size(file)),
                secondsSince(start));

    const fs::path results = work / "results.txt";
    // Measuring processes append, so results left in a kept work folder would otherwise be mixed
    // into this report. A file that does not exist is no error here.
    fs::remove(results);
    for (int p = 0; p < processes; ++p) {
        // The number of runs is passed along so that each process can check that it loaded the
        // full history. One failing process ends the benchmark without a report.
        if (!runSelf({"--measure", work.string(), results.string(), std::to_string(runs)})) {
            std::printf("measuring process %d failed\n", p + 1);
            return 1;
        }
    }
    const Figures figures = readResults(results);
    // The median and the worst value need at least one entry. Every accepted line fills all four
    // lists, so checking one of them is enough; a process count of zero ends here.
    if (figures.startUps.empty()) return 1;
    std::printf("%zu processes, %d saves each:\n", figures.startUps.size(), savesPerProcess);
    printAgainstGoal("start-up to configuration", figures.startUps, 1000, "ms", startUpGoal);
    printAgainstGoal("persist() with fsync", figures.saves, 1000, "ms", persistGoal);
    printAgainstGoal("peak memory of the process", figures.peaks, 1, "MB", peakGoal);
    std::printf("(of which %.1f MB before the controller was made)\n", median(figures.peaksBefore));
    std::printf("Configuration.json after start-up and saves: %s\n",
                fileDigest(file) == written ? "byte for byte as written" : "CHANGED");
    return 0;
}
