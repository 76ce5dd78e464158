// The new-backup sheet's Drive browser on a folder of many subfolders: how long the listing takes
// (all pages), how long the GUI thread stalls meanwhile (a repeating 5 ms probe timer), and what
// a frame of the list costs while it scrolls from top to bottom. The fake Google server runs in
// a child process. Offscreen.
// Usage: NewUnitBrowserBenchmark [subfolders]   (default 5000)
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "BenchmarkSupport.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeServerChild.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/GoogleAccount.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/NewUnitView.hpp"
#include "StoreBenchmarkSupport.hpp"
#include "System/Files.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

namespace {

constexpr auto probeInterval = std::chrono::milliseconds(5);

// Processes events until `done` holds.
template <class Done>
void until(Done done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest gap between two firings of the probe while `action` runs to `done`, in ms.
template <class Action, class Done>
double longestStall(Action action, Done done) {
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probeInterval);
    auto last = Clock::now();
    double longest = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    probe.start();
    last = Clock::now();
    action();
    until(done);
    probe.stop();
    return std::max(0.0, longest - static_cast<double>(probeInterval.count()));
}

void openRow(NewUnitView& sheet, DriveLocationList& list, const std::string& name) {
    const auto& shown = list.locations();
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& l) { return l.name == name; });
    if (found != shown.end()) sheet.open(*found);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Forked while this process has no other thread yet.
    const FakeServerChild server(
        [count](test::FakeGoogleServer& fake) {
            test::FakeDrive& drive = test::FakeDrive::of(fake);
            drive.add(test::FakeDrive::folder("big", "Big", "root"));
            for (int i = 0; i < count; ++i)
                drive.add(test::FakeDrive::folder("sub-" + std::to_string(i), "Folder " + std::to_string(i), "big"));
        },
        true);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TemporaryFolder work("new-unit-browser-benchmark");

    AppConfiguration configuration;
    configuration.accounts = {GoogleAccount{"bench", "bench@example.com", "Bench", false}};
    AppStore store(prepare(work.path(), configuration, server.endpoints()));
    until([&] { return store.tasks().runningTasks() == 0; });

    QWidget window;
    window.resize(1060, 740);
    window.show();
    NewUnitView sheet(store, &window);
    sheet.open();
    until([&] { return !store.auth() || (!sheet.isLoading() && !sheet.roots().empty()); });
    auto* list = sheet.findChild<DriveLocationList*>(QStringLiteral("driveList"));
    openRow(sheet, *list, "My Drive");
    until([&] { return !sheet.isLoading(); });

    const auto start = Clock::now();
    const double stall = longestStall([&] { openRow(sheet, *list, "Big"); }, [&] { return !sheet.isLoading(); });
    const double listing = secondsSince(start);
    const bool sorted = list->locations().size() >= 11 && list->locations()[10].name == "Folder 10";
    std::printf(
        "listing %d subfolders: %zu rows in %.2f s (%d pages of 1000), name order %s; longest GUI-thread "
        "stall %.1f ms (goal < 50 ms)%s\n",
        count, list->locations().size(), listing, (count + 999) / 1000, sorted ? "right" : "WRONG", stall,
        sheet.error() ? (" error: " + *sheet.error()).c_str() : "");

    // Scroll from top to bottom a viewport at a time, drawing each frame.
    QScrollBar* bar = list->verticalScrollBar();
    const int step = std::max(1, list->viewport()->height());
    double longestFrame = 0;
    double total = 0;
    int frames = 0;
    for (int value = 0; value <= bar->maximum(); value += step) {
        bar->setValue(value);
        const auto frame = Clock::now();
        list->viewport()->repaint();
        const double ms = secondsSince(frame) * 1000;
        longestFrame = std::max(longestFrame, ms);
        total += ms;
        ++frames;
    }
    std::printf(
        "scrolling through them: %d frames, %.2f ms per frame on average, longest %.2f ms (goal < 16 ms); "
        "peak memory %.0f MB\n",
        frames, frames ? total / frames : 0, longestFrame, peakMB());
    return 0;
}
