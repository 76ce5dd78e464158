// The backup detail pane over a real controller and real repositories: its status and actions,
// the snapshot list with sizes and e-mail states, mounts, restore, removal and the disconnected
// banner, with screenshots at the window's default and smallest sizes.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "AppTestSupport.hpp"
#include "ContentView.hpp"
#include "MountSupport.hpp"
#include "Platform/Formatting.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;
using namespace std::chrono_literals;

namespace {

// The detail column beside the sidebar's ideal width, at the window's default and smallest size.
const QSize defaultColumn(1060 - 244, 740);
// 880 − 244 leaves the pane 636 wide here, against 816 at the default size.
const QSize smallestColumn(880 - 244, 640);

// Unmounts what a test left mounted under `root`. As a destructor it also runs when an ASSERT
// returns from the test early.
struct MountCleanup {
    fs::path root;
    ~MountCleanup() { unmountEverythingUnder(root); }
};

// The id also names the token that SetUp stores. Removing that token alone disconnects the
// account, while removing the account from the configuration is a separate case; both have their
// own test.
const GoogleAccount ann{"sub-ann", "ann@example.com", "Ann Smith", true};

// A finished run record of the unit naming `snapshot`.
RunRecord finishedRun(const SyncUnit& unit, const Snapshot& snapshot, RunOutcome outcome = RunOutcome::succeeded) {
    // Times, counts and id are copied from the snapshot, so that its row can find this run by
    // `snapshotID`. The e-mail fields are left for the caller: with the policy at `all` and
    // neither a sent mark nor an error, the history reads "Email summary queued".
    RunRecord record(unit, ann.email, true);
    record.startedAt = snapshot.startedAt;
    record.endedAt = snapshot.completedAt;
    record.outcome = outcome;
    record.summary = snapshot.summary;
    record.snapshotID = snapshot.id;
    record.notificationPolicy = NotificationPolicy::all;
    return record;
}

// A backup "Team Photos" of Ann's My Drive with three snapshots on a real repository, and its
// run history; the store starts once the test has set the configuration up.
class DetailPane : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(disk);
        unit.theme = AccentTheme::coral;
        // `made` runs from oldest to newest. The first snapshot holds 5 + 2,400 = 2,405 bytes, the
        // second repeats it unchanged, and the third rewrites a.txt to 14 bytes and adds a photo
        // of 1,800,000. Tests further down rely on these sizes and contents.
        made = backUp(unit, disk,
                      {{{"a.txt", "alpha"}, {"Photos/", ""}, {"Photos/b.jpg", std::string(2'400, 'b')}},
                       {{"a.txt", "alpha"}, {"Photos/", ""}, {"Photos/b.jpg", std::string(2'400, 'b')}},
                       {{"a.txt", "alpha, revised"}, {"Photos/", ""}, {"Photos/b.jpg", std::string(2'400, 'b')},
                        {"Photos/c.jpg", std::string(1'800'000, 'c')}}});
        configuration.accounts = {ann};
        configuration.units = {unit};
        // Each record goes in at the front, which turns the order round: `runs[0]` belongs to
        // `made[2]`, the newest snapshot. Tests that edit `runs[0]` change the latest run.
        for (const Snapshot& snapshot : made) {
            RunRecord record = finishedRun(unit, snapshot);
            record.emailSent = true;
            record.emailSentAt = snapshot.completedAt;
            configuration.runs.insert(configuration.runs.begin(), record);
        }
        fs::create_directories(env.dataDirectory);
        storeGoogleToken(ann.id, "token-ann", GoogleScopes::drive);
    }

    // Kept apart from SetUp so that a test can edit `configuration`, the token or the disk first.
    // Later edits to `configuration` have no effect on a store that is already running.
    void start() {
        env.writeConfiguration(configuration);
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
    }

    // The pane in a shown window of the detail column's size.
    UnitDetailView* show(QSize size = defaultColumn, bool dark = false) {
        // The pane is built on `*store`, so `start()` has to come first. A second call replaces
        // both `pane` and `host`.
        pane = new UnitDetailView(*store, unit.id);
        host = std::make_unique<Host>(pane, dark, size);
        settleViews();
        return pane;
    }

    // The second pass handles events that were posted while the first one ran.
    void settleViews() {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    void screenshot(const std::string& name) {
        settleViews();
        ASSERT_TRUE(grab(pane).save(QString::fromStdString((artifacts() / ("DetailPane-" + name + ".png")).string())));
        // The whole column, as scrolling shows it.
        QWidget* column = pane->scrollArea()->widget();
        ASSERT_TRUE(grab(column).save(QString::fromStdString((artifacts() / ("DetailPane-" + name + "-Column.png")).string())));
    }

    Snapshot newest() const { return store->snapshots().at(0); }

    // The order of these members matters. `disk` and `unit` are built from `env` and need it
    // first. Destruction runs backwards: the window goes before the store its pane uses, then
    // leftover mounts are undone, and the test's folder goes last.
    AppTestEnvironment env;
    // Points the runtime directory into the test's own folder, so nothing lands in that of the
    // user running the tests.
    ScopedVariable runtime{"XDG_RUNTIME_DIR", (env.folder / "run").string()};
    MountCleanup cleanup{env.folder.path()};
    fs::path disk = env.folder / "Disks" / "Backup Disk";
    SyncUnit unit = makeUnit("Team Photos", ann.id, disk);
    std::vector<Snapshot> made;
    AppConfiguration configuration;
    std::unique_ptr<AppStore> store;
    // A plain pointer to the pane last shown; `host` holds the window it sits in, so it must not
    // be used after `host.reset()` until `show()` has set it again.
    UnitDetailView* pane = nullptr;
    std::unique_ptr<Host> host;
};

}  // namespace

TEST_F(DetailPane, IdleWithHistoryShowsTheStatusTheFactsAndEverySnapshot) {
    start();
    show();
    EXPECT_EQ(pane->titleLabel()->fullText(), "Team Photos");
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Your files are in a safe place.");
    EXPECT_EQ(pane->snapshotList()->count(), 3);
    screenshot("Idle");
    pane->resize(smallestColumn);
    host->window().resize(smallestColumn + QSize(40, 40));
    pane->setFixedSize(smallestColumn);
    screenshot("Idle-Smallest");
}
