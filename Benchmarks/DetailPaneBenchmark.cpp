// How the backup detail pane copes with a long history: the time until it is shown, the row
// widgets it makes, the time each frame takes while scrolling the whole list, and the memory it
// needs, over a controller holding generated snapshots (with storage figures and one run record
// each, as a unit on the 10-minute schedule collects them).
// Usage: DetailPaneBenchmark [snapshots (50000)] [comparison snapshots (5000)] [scroll step px (120)]
// Each case runs in a process of its own, so its memory is its own.
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Date.hpp"
#include "System/Files.hpp"
#include "System/JSONFile.hpp"
#include "System/UUID.hpp"
#include "TestAccounts.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/UnitDetailView.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

namespace {

// The one id that ties a case together: the unit, its repository, the generated snapshots, the
// pane and the list reloads use it. The dereference relies on the literal being a valid UUID.
const UUID unitID = *UUID::parse("5E1F2A3B-4C5D-4E6F-8071-829304A5B6C7");

// Polls `done` while keeping the event loop turning, since work queued for this thread could not
// run if it simply blocked. There is no time limit: it returns only once `done` gives true.
void waitFor(const std::function<bool()>& done) {
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
}

// The parts are linked by snapshot id: `usage.bySnapshot` is keyed by it and `runs[i].snapshotID`
// names `snapshots[i]`, so they have to be generated together.
struct History {
    std::vector<Snapshot> snapshots;  // newest first, without entries
    BackupStorageUsage usage;
    std::vector<RunRecord> runs;  // newest first
};

// `count` snapshots ten minutes apart, each named by a run record whose summary was e-mailed.
History generate(const SyncUnit& unit, int count) {
    History history;
    history.snapshots.reserve(static_cast<std::size_t>(count));
    history.runs.reserve(static_cast<std::size_t>(count));
    // The newest date moves with `count` while the oldest stays put: for i = count - 1 the
    // completion is 800,000,000 + 600 = 800,000,600 seconds, whatever the count.
    const Date newest(800000000.0 + count * 600.0);
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const Date completed = newest.adding(-600.0 * i);
        Snapshot snapshot(UUID::random(), unitID, completed.adding(-40), completed, {},
                          RunSummary{i % 7, i % 3, 0, 4000 + i % 11, 0, 0});
        // The oldest snapshot carries the full 18 GB; the later ones add 0 to 5 MB in a cycle of
        // five. With a count of 5 the increments are 0, 1.25, 2.5 and 3.75 MB and then 18 GB, a
        // total of 18,007,500,000 bytes.
        const bool baseline = i == count - 1;
        const std::int64_t incremental = baseline ? 18'000'000'000 : (i % 5) * 1'250'000;
        total += incremental;
        history.usage.bySnapshot.emplace(snapshot.id, SnapshotStorageUsage{18'000'000'000 + i, incremental, baseline});
        RunRecord record(unit, "ann@example.com", true);
        record.startedAt = snapshot.startedAt;
        record.endedAt = completed;
        record.outcome = RunOutcome::succeeded;
        record.summary = snapshot.summary;
        record.snapshotID = snapshot.id;
        record.emailSent = true;
        record.emailSentAt = completed.adding(5);
        record.notificationPolicy = NotificationPolicy::all;
        history.runs.push_back(std::move(record));
        // Moved last, because the record above still reads the snapshot's id, times and summary.
        history.snapshots.push_back(std::move(snapshot));
    }
    history.usage.totalRetainedBytes = total;
    history.usage.latestSnapshotBytes = 18'000'000'000;
    return history;
}

// Timings in the order the frames were taken. `worstAt` reports a position in that order, so no
// method here may sort the vector itself.
struct Frames {
    std::vector<double> milliseconds;
    double worst() const {
        return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
    // Index of the slowest frame, counted from 0, and the first of them on a tie. Without frames
    // both iterators are the end, which gives 0 too.
    std::size_t worstAt() const {
        return static_cast<std::size_t>(std::max_element(milliseconds.begin(), milliseconds.end()) -
                                        milliseconds.begin());
    }
    // Frames slower than `limit` milliseconds.
    std::size_t over(double limit) const {
        // A frame of exactly `limit` milliseconds is still within the goal and is not counted.
        return static_cast<std::size_t>(
            std::count_if(milliseconds.begin(), milliseconds.end(), [&](double ms) { return ms > limit; }));
    }
    double mean() const {
        return milliseconds.empty() ? 0
                                    : std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) /
                                          static_cast<double>(milliseconds.size());
    }
    // `p` lies between 0 and 1, and the position is rounded down: for 0.99 of 200 frames, 0.99 *
    // 199 = 197.01 picks sorted[197], the third slowest.
    double percentile(double p) const {
        if (milliseconds.empty()) return 0;
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }
};

// Moves the scroll bar by `step` from top to bottom. Each frame is the event loop's turn after the
// move (the rows placed and bound, the uncovered strip painted), timed in `frames`; `repaints`
// times drawing the whole viewport anew there, as if no pixel could be reused.
void scrollThrough(QScrollArea* area, int step, Frames& frames, Frames& repaints) {
    QScrollBar* bar = area->verticalScrollBar();
    // The move to the top is worked off before timing starts, so the first timed frame, also at 0,
    // moves nothing.
    bar->setValue(0);
    QApplication::processEvents();
    // The last step is cut short to land on the maximum: with a maximum of 300 and a step of 120
    // the places are 0, 120, 240 and 300. The maximum is read anew each turn, as it may change
    // while rows are laid out. `step` must be positive, or the end is not reached.
    for (int value = 0;; value = std::min(bar->maximum(), value + step)) {
        auto start = Clock::now();
        bar->setValue(value);
        QApplication::processEvents();
        frames.milliseconds.push_back(secondsSince(start) * 1000);
        start = Clock::now();
        // Grabbed after the events are worked off, so that pending layout counts towards `frames`
        // and not towards the repaint.
        [[maybe_unused]] const QPixmap drawn = area->viewport()->grab();
        repaints.milliseconds.push_back(secondsSince(start) * 1000);
        if (value == bar->maximum()) break;
    }
}

// Drags the scroll bar's thumb through the list in large jumps: every frame shows new rows.
Frames jumpThrough(QScrollArea* area, int jumps) {
    Frames frames;
    QScrollBar* bar = area->verticalScrollBar();
    // Both ends are included, which makes jumps + 1 frames. The first is a leap back to the top
    // when the bar was left at the bottom, as `scrollThrough` leaves it.
    for (int i = 0; i <= jumps; ++i) {
        const auto start = Clock::now();
        // Multiplied before dividing to keep the places even, and in 64 bits: a maximum of
        // 4,000,000 times 600 is 2.4 billion, more than an int holds.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / jumps));
        QApplication::processEvents();
        frames.milliseconds.push_back(secondsSince(start) * 1000);
    }
    return frames;
}

// Measures one history size. Resident memory is read at fixed points and each reported figure is
// the difference of two readings, so moving an allocation or a release across a reading shifts
// memory from one figure to another. The text goes to stdout, and three of the differences go to
// `resultFile` for the parent process to compare.
int runCase(int argc, char** argv, int count, int step, const std::string& resultFile) {
    // Qt picks its platform plugin when the QApplication is made, so this has to come first. With
    // "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TemporaryFolder work("detail-pane");
    const fs::path disk = work.path() / "Disk";
    const fs::path data = work.path() / "Data";
    fs::create_directories(disk);
    createFolders(data, 0700);
    ::setenv("TAVO_DATA_DIR", data.c_str(), 1);

    const SyncUnit unit(unitID, "Reports", test::ann().id, DriveLocation{"root", "My Drive", std::nullopt},
                        disk.string(), {}, BackupSchedule{ScheduleFrequency::tenMinutes}, std::nullopt,
                        AccentTheme::teal, NotificationPolicy::all);
    BackupRepository(disk, unitID).initialize();
    // The base of the later differences; it already includes Qt and the application object.
    const double residentAtStart = trimmedResidentMB();
    History history = generate(unit, count);
    AppConfiguration configuration;
    configuration.accounts = {test::ann()};
    configuration.units = {unit};
    // Unlike the snapshots, the run records are not handed to the store by a call: they are
    // written to the configuration file in the folder that TAVO_DATA_DIR names.
    configuration.runs = std::move(history.runs);
    JSONFile::write(configuration, data / "Configuration.json");
    // Drops the run records held here, so that the next reading adds only the snapshots and their
    // figures to the base.
    configuration = AppConfiguration();
    const double residentWithSnapshots = trimmedResidentMB();

    AppEnvironment environment;
    // A tick this long keeps periodic work from falling into the measurements.
    environment.timings.tick = std::chrono::hours(24);
    auto store = std::make_unique<AppStore>(environment);
    // Tasks begun by making the store must be over before the reading, or their memory and time
    // would leak into later figures.
    waitFor([&] { return store->tasks().runningTasks() == 0; });
    const double residentWithRuns = trimmedResidentMB();
    store->setSnapshots(std::move(history.snapshots));
    store->setStorageUsage(std::move(history.usage));
    // Whatever the moves left behind is released before the pane's starting figures are read;
    // releasing it later would make the pane look smaller.
    history = History();
    QApplication::processEvents();
    const double residentBefore = trimmedResidentMB();
    const double heapBefore = liveHeapMB();

    // Shown: made, laid out, on screen and painted once.
    QWidget window;
    // The window is 816 by 740. Its height limits how many rows are visible, and so how many row
    // widgets are needed.
    window.resize(1060 - 244, 740);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto shownStart = Clock::now();
    auto* pane = new UnitDetailView(*store, unitID);
    layout->addWidget(pane);
    window.show();
    // The result is ignored: a window that is not exposed in time shows up as a long `shown`
    // figure.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&window);
    QApplication::processEvents();  // the first paint
    const double shown = secondsSince(shownStart);
    SnapshotListView* list = pane->snapshotList();
    // Read before any scrolling, to be printed beside the count afterwards: the two show whether
    // row widgets pile up as the list moves.
    const int rowsAtFirst = list->rowWidgetCount();
    // What a change of the run records costs the list (a run starting or ending, an e-mail sent).
    std::vector<double> reloads;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        list->reload(unitID);
        reloads.push_back(secondsSince(start) * 1000);
    }
    // The output takes reloads[2] as the median, which holds only for five sorted values: 4, 9, 5,
    // 4, 6 becomes 4, 4, 5, 6, 9 and gives 5.
    std::sort(reloads.begin(), reloads.end());

    Frames smooth;
    Frames repaints;
    scrollThrough(pane->scrollArea(), step, smooth, repaints);
    const Frames jumps = jumpThrough(pane->scrollArea(), 600);
    QApplication::processEvents();
    const double residentAfter = trimmedResidentMB();
    const double heapAfter = liveHeapMB();

    std::printf(
        "%d snapshots: shown in %.1f ms (goal < 300 ms); %d row widgets when shown, %d after scrolling "
        "(goal < 100)\n",
        list->count(), shown * 1000, rowsAtFirst, list->rowWidgetCount());
    std::printf(
        "  scrolling top to bottom by %d px: %zu frames, %.2f ms mean, %.2f ms 99th percentile, %.2f ms worst "
        "(frame %zu), %zu over 16 ms (goal < 16 ms)\n",
        step, smooth.milliseconds.size(), smooth.mean(), smooth.percentile(0.99), smooth.worst(), smooth.worstAt(),
        smooth.over(16));
    std::printf(
        "  repainting the whole viewport at each of those places: %.2f ms mean, %.2f ms 99th percentile, "
        "%.2f ms worst\n",
        repaints.mean(), repaints.percentile(0.99), repaints.worst());
    std::printf("  reading the list and the run records again after a change: %.1f ms median\n", reloads[2]);
    std::printf("  dragging the scroll bar in %zu jumps: %.2f ms mean, %.2f ms worst\n", jumps.milliseconds.size(),
                jumps.mean(), jumps.worst());
    std::printf(
        "  resident memory: the controller with its run records %.1f MB, the published snapshots and figures "
        "%.1f MB, the pane %.1f MB (%.1f MB allocated)\n",
        residentWithRuns - residentWithSnapshots, residentWithSnapshots - residentAtStart,
        residentAfter - residentBefore, heapAfter - heapBefore);
    // The order must match the reads in `main`: all, without runs, pane. The middle figure adds
    // two separate spans and so skips the one in which the store loads the run records. With
    // readings of 60 at the start, 80 with snapshots, 130 before the pane and 140 after it, the
    // line is "80 30 10".
    if (!resultFile.empty())
        std::ofstream(resultFile) << residentAfter - residentAtStart << " "
                                  << (residentWithSnapshots - residentAtStart) + (residentAfter - residentBefore) << " "
                                  << residentAfter - residentBefore << "\n";
    // The pane refers to the store, so it must go first. Deleting it also takes it out of the
    // window, which would otherwise delete it later, after the store is gone.
    delete pane;
    store.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The form in which `measured` below starts this program again. It is checked first because
    // the plain usage would read "--case" as a number and get 0.
    if (argc >= 5 && std::string(argv[1]) == "--case")
        return runCase(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    const int count = argc >= 2 ? std::atoi(argv[1]) : 50000;
    const int comparison = argc >= 3 ? std::atoi(argv[2]) : 5000;
    const int step = argc >= 4 ? std::atoi(argv[3]) : 120;
    TemporaryFolder results("detail-pane-results");
    // Resident memory a case added: in all, without the run records, and the pane's alone.
    struct Growth {
        double all = 0, withoutRuns = 0, pane = 0;
    };
    // Runs one case in a child process and reads its figures back from a file named by the
    // snapshot count; gives nothing when the child fails.
    const auto measured = [&](int snapshots) -> std::optional<Growth> {
        const fs::path file = results.path() / std::to_string(snapshots);
        if (!runSelf({"--case", std::to_string(snapshots), std::to_string(step), file.string()})) return std::nullopt;
        Growth growth;
        std::ifstream(file) >> growth.all >> growth.withoutRuns >> growth.pane;
        return growth;
    };
    // The cases run one after the other, so they do not compete for the processor while frames are
    // timed.
    const auto small = measured(comparison);
    const auto large = measured(count);
    if (!small || !large) return 1;
    // Subtracting the small case cancels what both have in common, such as Qt and the window. With
    // the defaults the rest is the cost of 45,000 more snapshots.
    std::printf(
        "%d snapshots against %d, more resident memory (goal < 50 MB): %.1f MB for the published snapshots "
        "with their figures and the pane (the pane alone %.1f MB); %.1f MB with the run records in the "
        "configuration as well\n",
        count, comparison, large->withoutRuns - small->withoutRuns, large->pane - small->pane, large->all - small->all);
    return 0;
}
