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
#include <QTimer>

#include "AppTestSupport.hpp"
#include "BackupTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "FakeBrowser.hpp"
#include "Google/Credentials.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/ByteText.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/SettingsGear.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TabularText.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/DriveLink.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/StorageUsage.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Date.hpp"
#include "System/Formatting.hpp"
#include "System/UUID.hpp"
#include "TestWorld.hpp"
#include "ViewTestSupport.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/InfoCell.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/SnapshotRow.hpp"
#include "Window/StorageMetric.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;
using namespace std::chrono_literals;

namespace {

// The detail column beside the sidebar's ideal width, at the window's default and smallest size.
const QSize defaultColumn(1060 - 244, 740);
// With the sidebar's 244 taken off, the default column is 816 by 740 and this one 636 by 640.
// Tests pass either to show(), or shrink the pane to this one later.
const QSize smallestColumn(880 - 244, 640);

// A finished run record of the unit naming `snapshot`.
RunRecord finishedRun(const SyncUnit& unit, const Snapshot& snapshot, RunOutcome outcome = RunOutcome::succeeded) {
    // The record carries no e-mail result, detail or missed runs, so a caller sets just what its
    // case needs. Taking the times from the snapshot lets a test work out the expected date and
    // e-mail texts from the snapshot itself.
    RunRecord record(unit, ann().email, true);
    record.startedAt = snapshot.startedAt;
    record.endedAt = snapshot.completedAt;
    record.outcome = outcome;
    record.summary = snapshot.summary;
    // This ID ties the record to a row of the snapshot list. Cases about runs that produced
    // nothing reset it.
    record.snapshotID = snapshot.id;
    // With summaries on and neither a sent time nor an error, the history describes such a run as
    // "Email summary queued". The recent activity test counts on that for fourteen of its records.
    record.notificationPolicy = NotificationPolicy::all;
    return record;
}

// The pane as shown, and its whole column as scrolling through it shows it.
void saveScreenshot(UnitDetailView* pane, const std::string& name) {
    // Running animations are brought to rest first, so the two images do not catch a half-finished
    // transition. The assertions below return from this helper alone: a failed save marks the test
    // as failed, but the calling test carries on.
    settleAnimations(pane->window());
    ASSERT_TRUE(grab(pane).save(QString::fromStdString((artifacts() / ("DetailPane-" + name + ".png")).string())));
    const QImage column = grabScrolled(pane->scrollArea());
    ASSERT_TRUE(column.save(QString::fromStdString((artifacts() / ("DetailPane-" + name + "-Column.png")).string())));
}

// A backup "Team Photos" of Ann's My Drive with three snapshots on a real repository, and its
// run history; the store starts once the test has set the configuration up.
class DetailPane : public ::testing::Test {
protected:
    // Builds the state on disk and in `configuration` but starts nothing, so a test can still
    // change either before calling start(). The usual order in a test is: adjust, start(), show().
    void SetUp() override {
        fs::create_directories(disk);
        // The theme is set before `unit` is copied into the configuration below. A later change to
        // `unit` reaches the store only if the test assigns it to `configuration.units` again.
        unit.theme = AccentTheme::coral;
        // The snapshots come back oldest first. The first two versions are identical, so the
        // second adds no data. The third changes a.txt and adds c.jpg of 1.8 MB, which makes it
        // recognisable both by its size and by its restored files.
        made = backUp(unit, disk,
                      {{{"a.txt", "alpha"}, {"Photos/", ""}, {"Photos/b.jpg", std::string(2'400, 'b')}},
                       {{"a.txt", "alpha"}, {"Photos/", ""}, {"Photos/b.jpg", std::string(2'400, 'b')}},
                       {{"a.txt", "alpha, revised"},
                        {"Photos/", ""},
                        {"Photos/b.jpg", std::string(2'400, 'b')},
                        {"Photos/c.jpg", std::string(1'800'000, 'c')}}});
        configuration.accounts = {ann()};
        configuration.units = {unit};
        // Going from oldest to newest and inserting at the front leaves `runs` newest first:
        // runs[0] belongs to made[2] and runs[2] to made[0]. Tests that edit runs[0] are therefore
        // editing the latest run.
        for (const Snapshot& snapshot : made) {
            RunRecord record = finishedRun(unit, snapshot);
            record.emailSent = true;
            // Using the completion time as the sending time lets a test derive the row's "Emailed
            // …" text from the snapshot alone.
            record.emailSentAt = snapshot.completedAt;
            configuration.runs.insert(configuration.runs.begin(), record);
        }
        fs::create_directories(env.dataDirectory);
        storeToken(ann(), driveScope());
    }

    // SetUp stored the token, so that a test can take it away before the start.
    void start() { store = TestWorld{configuration}.start(env); }

    // The pane in a shown window of the detail column's size.
    UnitDetailView* show(QSize size = defaultColumn, bool dark = false) {
        // Dereferences the store, so start() must have run. `pane` is replaced on each call, and
        // tests that show a second pane reset `host` first, after which the old pointer must not
        // be used.
        pane = new UnitDetailView(*store, unit.id);
        host = std::make_unique<Host>(pane, dark, size);
        settleViews();
        return pane;
    }

    // Handling one round of events can post further ones, such as layout requests after a show or
    // resize. The second round picks those up before a test reads any geometry or text.
    void settleViews() {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    void screenshot(const std::string& name) { saveScreenshot(pane, name); }

    Snapshot newest() const { return store->snapshots().at(0); }

    // Scrolls the widget into view and clicks it (at `at`, else its centre) through the window.
    void click(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
        // The column is taller than the viewport, so a widget may lie outside it, where a click
        // through the window would miss. Events are processed after scrolling so that the widget
        // has its new position when the click is mapped.
        pane->scrollArea()->ensureWidgetVisible(widget, 0, 0);
        QApplication::processEvents();
        // `at` is in the widget's own coordinates, not the pane's or the window's.
        host->click(widget, at.value_or(widget->rect().center()));
    }

    // The order of these members matters. They are initialised from top to bottom, and the ones
    // below take paths from `env.folder`. They are destroyed in reverse: the window goes before
    // the store its pane refers to, the store before the mount cleanup, and the environment with
    // its folder last.
    AppTestEnvironment env;
    // Points the runtime directory into the test's own folder for the life of the fixture, so
    // runtime files do not mix with those of the user's session.
    ScopedVariable runtime{"XDG_RUNTIME_DIR", (env.folder / "run").string()};
    MountCleanup cleanup{env.folder.path()};
    // The last part of this path is what the destination cell shows as its value, "Backup Disk",
    // with the whole path as its detail. The spaces also take part in every backup, restore and
    // mount made here.
    fs::path disk = env.folder / "Disks" / "Backup Disk";
    SyncUnit unit = makeUnit("Team Photos", ann().id, disk);
    std::vector<Snapshot> made;
    AppConfiguration configuration;
    std::unique_ptr<AppStore> store;
    UnitDetailView* pane = nullptr;
    // Declared after `store` so that it is destroyed first. Tests that restart by hand keep the
    // same order, resetting `host` and then `store`.
    std::unique_ptr<Host> host;
};

}  // namespace

// Chooses an item of a row's menu the way a person does: the menu pops up and the item is clicked.
void choose(QMenu* menu, QAction* action) {
    // popup() returns at once, unlike exec(), so the click can be sent from the same function. The
    // menu must be exposed before the click, as its items are laid out and take input only then.
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // actionGeometry() is relative to the menu, which is why the click goes to the menu itself and
    // not through the host window.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    QApplication::processEvents();
}

// fromStdString() reads the bytes as UTF-8, so dashes, dots and curly quotes in the expected texts
// compare correctly with what the labels hold.
QString text(const std::string& value) { return QString::fromStdString(value); }

TEST_F(DetailPane, IdleWithHistoryShowsTheStatusTheFactsAndEverySnapshotWithItsSizesAndEmail) {
    // The oldest snapshot is also named by an earlier, failed delivery: the newer record wins.
    RunRecord older = finishedRun(unit, made[0]);
    // Sixty seconds before the first snapshot's own run makes this the oldest record of all. It is
    // appended at the end of the newest-first list, where its age belongs. Should it win, the last
    // row would show a failed e-mail instead of "Emailed …".
    older.startedAt = made[0].startedAt.adding(-60);
    older.emailError = "The server said no";
    older.emailAttempts = 3;
    configuration.runs.push_back(older);
    start();
    show();

    EXPECT_EQ(pane->eyebrowLabel()->fullText(), "GOOGLE DRIVE");
    EXPECT_EQ(pane->titleLabel()->fullText(), "Team Photos");
    EXPECT_EQ(pane->subtitleLabel()->fullText(), "ann@example.com");
    EXPECT_FALSE(pane->banner()->isVisible());
    EXPECT_EQ(pane->statusIcon()->symbol(), "checkmark.shield");
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Your files are in a safe place.");
    EXPECT_EQ(pane->statusLineLabel()->fullText(),
              "Next snapshot " + text(formatDateTime(*unit.nextRun, store->calendar())));
    EXPECT_FALSE(pane->progressBar()->isVisible());
    EXPECT_TRUE(pane->backUpButton()->isVisible());
    EXPECT_TRUE(pane->backUpButton()->isEnabled());
    EXPECT_FALSE(pane->cancelButton()->isVisible());
    EXPECT_EQ(pane->exploreButton()->text(), "Explore snapshot");
    EXPECT_TRUE(pane->exploreButton()->isEnabled());
    EXPECT_FALSE(pane->lastRunDetailLabel()->isVisible());
    EXPECT_FALSE(pane->destinationIssueLabel()->isVisible());

    ASSERT_TRUE(pane->originCell()->linkButton());
    EXPECT_EQ(pane->originCell()->linkButton()->text(), "My Drive");
    EXPECT_EQ(pane->originCell()->detailLabel()->fullText(), "All of My Drive");
    EXPECT_EQ(pane->destinationCell()->valueLabel()->textLabel()->fullText(), "Backup Disk");
    EXPECT_EQ(pane->destinationCell()->detailLabel()->fullText(), text(disk.string()));
    EXPECT_EQ(pane->scheduleCell()->valueLabel()->textLabel()->fullText(), "Daily at 09:00");
    ASSERT_TRUE(pane->storageFigures()->isVisible());
    EXPECT_EQ(pane->totalMetric()->figure(), text(byteText(*store->storageUsage().totalRetainedBytes)));
    EXPECT_EQ(pane->latestMetric()->figure(), text(byteText(*store->storageUsage().latestSnapshotBytes)));

    EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "3 saved snapshots");
    EXPECT_FALSE(pane->emptyState()->isVisible());
    EXPECT_TRUE(pane->listNote()->isVisible());
    SnapshotListView* list = pane->snapshotList();
    ASSERT_EQ(list->count(), 3);
    // Newest first, each with its date, counts, e-mail state and sizes.
    const std::vector<std::pair<QString, QString>> sizes{
        {"+" + text(formatByteCount(store->storageUsage().bySnapshot.at(made[2].id).incrementalBytes)) + " data",
         "1.8 MB snapshot"},
        {"+0 B data", "2 KB snapshot"},
        {"2 KB baseline", "2 KB snapshot"},
    };
    // `made` is oldest first and the list newest first, so row 0 is made[2] and row 2 is made[0].
    // The first two versions hold 5 + 2,400 = 2,405 bytes, shown as 2 KB; the second repeats the
    // first, hence +0 B. The third holds 14 + 2,400 + 1,800,000 bytes, shown as 1.8 MB.
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const Snapshot& snapshot = made[static_cast<std::size_t>(2 - index)];
        SnapshotRow* row = list->rowAt(index);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->snapshotID(), snapshot.id);
        // The widget has to sit exactly where the list reckons the row to be. The long-history
        // test relies on the same agreement for widgets that are reused while scrolling.
        EXPECT_EQ(row->geometry(), list->rowRect(index));
        EXPECT_EQ(row->dateLabel()->fullText(), text(formatDateTime(snapshot.completedAt, store->calendar())));
        EXPECT_EQ(row->countsLabel()->fullText(), QStringLiteral("%1 new · %2 updated · %3 unchanged")
                                                      .arg(snapshot.summary.added)
                                                      .arg(snapshot.summary.updated)
                                                      .arg(snapshot.summary.unchanged));
        EXPECT_TRUE(row->emailLine()->isVisible());
        EXPECT_EQ(row->emailLine()->textLabel()->fullText(),
                  "Emailed " + text(formatShortTime(snapshot.completedAt, store->calendar())));
        EXPECT_TRUE(row->sizeColumn()->isVisible());
        EXPECT_EQ(row->dataText()->text(), sizes[static_cast<std::size_t>(index)].first);
        EXPECT_EQ(row->sizeText()->fullText(), sizes[static_cast<std::size_t>(index)].second);
        EXPECT_FALSE(row->ejectButton()->isVisible());
        EXPECT_TRUE(row->menuButton()->isEnabled());
        EXPECT_EQ(row->menuButton()->toolTip(), "Snapshot actions");
        EXPECT_EQ(row->mountAction()->text(), "Mount read-only in the file manager");
        EXPECT_EQ(row->restoreAction()->text(), "Restore to a folder…");
    }
    // The expected text of row 0 was built from the store's own figure, so a wrong figure would
    // match itself in the loop. This literal pins the value independently: 14 bytes of changed
    // text plus 1,800,000 of the new photo.
    EXPECT_EQ(sizes[0].first, "+1.8 MB data");
    // A row's texts can be selected once the pointer is over it.
    SnapshotRow* first = list->rowAt(0);
    // The row must be on screen before the pointer can be moved over it, as the hover goes through
    // the window like a click.
    pane->scrollArea()->ensureWidgetVisible(first, 0, 0);
    host->hover(first->dateLabel(), QPoint(4, 4));
    EXPECT_TRUE(first->textsSelectable());
    EXPECT_TRUE(first->dateLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(first->emailLine()->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    host->leave();
    EXPECT_FALSE(first->textsSelectable());
    // Back to the top, so the screenshots below show the pane from its header and not from the
    // first row.
    pane->scrollArea()->verticalScrollBar()->setValue(0);

    EXPECT_TRUE(pane->history()->isVisible());
    EXPECT_FALSE(pane->history()->isExpanded());
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    EXPECT_EQ(pane->removeButton()->text(), "Remove backup…");
    screenshot("Idle");
    // The pane is pinned to 636 by 640 first and the window then made 40 larger each way, so the
    // second image shows the smallest layout and not the default one cut off.
    pane->setFixedSize(smallestColumn);
    host->window().resize(smallestColumn + QSize(40, 40));
    screenshot("Idle-Smallest");
}

TEST_F(DetailPane, DarkAppearanceKeepsEveryTextReadable) {
    start();
    show(defaultColumn, true);
    const QImage image = grab(pane);
    const QColor window = appearance(true).color(QPalette::Window);
    // The title is drawn in the dark appearance's primary colour, not in black.
    const QRect title =
        pane->titleLabel()->geometry().translated(pane->titleLabel()->parentWidget()->mapTo(pane, QPoint()));
    // A label's geometry is relative to its parent while the image starts at the pane's corner,
    // hence the translation above. The window colour is the reference for finding the text's
    // pixels, and the tolerance of 40 leaves room for a primary colour and glyph edges short of
    // pure white.
    EXPECT_COLOR_NEAR(extremePixel(image, title, window), QColor(Qt::white), 40);
    screenshot("Idle-Dark");
}

// Each case changes the fixture's configuration, starts a fresh store and pane and compares the
// texts. The "no runs" case clears the records while the repository still holds its three
// snapshots, and the headline expected there is the one for a first snapshot.
TEST_F(DetailPane, TheHeadlineAndScheduleTextsFollowTheNewestRunAndTheSchedule) {
    struct Case {
        const char* name;
        std::function<void(AppConfiguration&, Date now)> prepare;
        // A null string and an empty one mean different things for `line`. `{}` gives a null
        // QString, and the check is skipped, as in "failed". `""` gives an empty but non-null one,
        // and the line must then be "Next snapshot " and the date, as in "due in 30 seconds". For
        // `schedule`, null likewise skips the check.
        QString symbol, title, line, schedule;
        // Looked at only when the newest run has a detail text. Cases without one pass false, and
        // nothing is compared.
        bool orangeDetail;
    };
    const QString next = "Next snapshot ";
    const std::vector<Case> cases{
        {"failed",
         [](AppConfiguration& c, Date) {
             c.runs[0].outcome = RunOutcome::failed;
             c.runs[0].detail = "The backup destination is unavailable or its identity changed.";
         },
         "exclamationmark.circle",
         "The last snapshot needs attention.",
         {},
         {},
         true},
        {"cancelled",
         [](AppConfiguration& c, Date) {
             // The two older runs still succeeded and their snapshots remain, so a cancelled
             // newest run leaves the headline reassuring. Only the detail text turns orange.
             c.runs[0].outcome = RunOutcome::cancelled;
             c.runs[0].detail = "Cancelled before completion. Previously completed snapshots remain available.";
         },
         "checkmark.shield",
         "Your files are in a safe place.",
         {},
         {},
         true},
        {"interrupted first run",
         [](AppConfiguration& c, Date) {
             // `runs` is newest first, so this keeps the latest record and drops the two older
             // ones. With its snapshot ID gone as well, no record speaks of a completed snapshot.
             c.runs.resize(1);
             c.runs[0].outcome = RunOutcome::interrupted;
             c.runs[0].snapshotID.reset();
             // A destination that holds no snapshot yet (one that is not there is unavailable).
             c.units[0].destinationPath = (c.units[0].destinationPath + " elsewhere");
             fs::create_directories(c.units[0].destinationPath);
             // Initialising gives the new folder a repository that can be read and is empty. That
             // keeps the case apart from an unavailable destination, which has a headline of its
             // own.
             BackupRepository(c.units[0].destinationPath, c.units[0].id).initialize();
         },
         "checkmark.shield",
         "Ready for your first snapshot.",
         {},
         {},
         false},
        {"no runs",
         [](AppConfiguration& c, Date) { c.runs.clear(); },
         "checkmark.shield",
         "Ready for your first snapshot.",
         {},
         {},
         false},
        {"manual",
         [](AppConfiguration& c, Date) {
             // The frequency and the next run are changed together. The case after this one clears
             // just the next run: its status line is the same, but its schedule cell reads
             // "Catches up after sleep".
             c.units[0].schedule.frequency = ScheduleFrequency::manual;
             c.units[0].nextRun.reset();
         },
         "checkmark.shield", "Your files are in a safe place.", "Back up whenever you’re ready.",
         "Only when you start it", false},
        {"scheduled without a next run", [](AppConfiguration& c, Date) { c.units[0].nextRun.reset(); },
         "checkmark.shield", "Your files are in a safe place.", "Back up whenever you’re ready.",
         "Catches up after sleep", false},
        {"due in 30 seconds", [](AppConfiguration& c, Date now) { c.units[0].nextRun = now.adding(30); },
         "checkmark.shield", "Your files are in a safe place.", "", "Next snapshot in less than a minute", false},
        {"overdue", [](AppConfiguration& c, Date now) { c.units[0].nextRun = now.adding(-5); }, "checkmark.shield",
         "Your files are in a safe place.", "The next snapshot is due now and starts in a moment.", "Due now", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases edit the shared fixture member, so it is saved here and put back at the end of
        // the turn. Otherwise the changes of one case would leak into the next.
        const AppConfiguration base = configuration;
        // Must come before start(), which hands the configuration to the store. The time passed in
        // is that of the test clock, so "due in 30 seconds" is measured against the clock the
        // environment keeps.
        c.prepare(configuration, env.clock->now());
        start();
        show();
        // The expected date is read from the unit the store holds, not from the fixture's copy,
        // because several cases change the schedule in the configuration only.
        const SyncUnit& shown = *store->unit(unit.id);
        EXPECT_EQ(pane->statusIcon()->symbol(), c.symbol);
        const QColor icon = pane->statusIcon()->shownColor();
        EXPECT_EQ(icon, c.symbol == "exclamationmark.circle" ? systemOrange(pane->palette())
                                                             : ink(AccentTheme::coral, pane->palette()));
        EXPECT_EQ(pane->statusTitleLabel()->fullText(), c.title);
        if (!c.line.isNull()) {
            EXPECT_EQ(pane->statusLineLabel()->fullText(),
                      c.line.isEmpty() ? next + text(formatDateTime(*shown.nextRun, store->calendar())) : c.line);
        }
        if (!c.schedule.isNull()) {
            EXPECT_EQ(pane->scheduleCell()->detailLabel()->fullText(), c.schedule);
        }
        const auto& last = store->configuration().runs;
        const bool detail = !last.empty() && last[0].detail;
        EXPECT_EQ(pane->lastRunDetailLabel()->isVisible(), detail);
        if (detail) {
            EXPECT_EQ(pane->lastRunDetailLabel()->fullText(), text(*last[0].detail));
            // Orange (made readable on the card) for every outcome but success.
            TextLabel* label = pane->lastRunDetailLabel();
            const QColor orange = readable(systemOrange(pane->palette()), backdrop(label));
            // Compares two truth values, so it fails both when orange is missing and when it
            // appears where the case does not expect it.
            EXPECT_EQ(label->palette().color(QPalette::WindowText) == orange, c.orangeDetail);
            // The label's colour may be translucent, so it is first blended with what lies behind
            // it. The contrast is then measured between the colours a reader really sees.
            EXPECT_GE(Contrast::ratio(composite(backdrop(label), label->shownColor()), backdrop(label)),
                      Contrast::text);
        }
        if (std::string(c.name) == "failed") screenshot("Failed");
        // The pane refers to the store, so the window goes first.
        host.reset();
        store.reset();
        configuration = base;
    }
}

TEST_F(DetailPane, TheScheduleCountdownAdvancesEveryMinuteOnlyWhileThePaneIsShown) {
    // 330 seconds ahead, shown as whole minutes rounded down: 330 gives "5 min". Three minutes
    // later 150 are left, giving "2 min", and after three more the time is 30 seconds past, giving
    // "Due now".
    configuration.units[0].nextRun = env.clock->now().adding(5 * 60 + 30);
    start();
    show();
    QTimer* timeline = pane->scheduleTimeline();
    EXPECT_TRUE(timeline->isActive());
    EXPECT_EQ(timeline->interval(), 60'000);
    EXPECT_EQ(pane->scheduleCell()->detailLabel()->fullText(), "Next snapshot in 5 min");

    // Moving the clock changes no text by itself. The pane reads the time again when its timer
    // fires, which the waits below depend on.
    env.clock->advance(3 * 60);
    timeline->setInterval(1);  // the minute, passed at once
    ASSERT_TRUE(waitUntil([&] { return pane->scheduleCell()->detailLabel()->fullText() == "Next snapshot in 2 min"; }));
    env.clock->advance(3 * 60);
    ASSERT_TRUE(waitUntil([&] { return pane->scheduleCell()->detailLabel()->fullText() == "Due now"; }));

    // A hidden pane must not keep waking up once a minute. Showing it again has to restart the
    // timer, or the countdown would stand still from then on.
    pane->hide();
    EXPECT_FALSE(timeline->isActive());
    pane->show();
    EXPECT_TRUE(timeline->isActive());
}

TEST_F(DetailPane, ALongHistoryMakesRowsOnlyForWhatIsOnScreenAndShowsTheNewerRecordOfASnapshot) {
    start();
    // 2,000 listed snapshots, ten minutes apart, newest first; every third is named by a run
    // record, and snapshot 1 by two (the newer one failed to send).
    std::vector<Snapshot> listed;
    // Taken from the running store, edited, and used for a second start below. The store is not
    // changed in place, because the run records are meant to be there from its start.
    AppConfiguration changed = store->configuration();
    changed.runs.clear();
    const Date newestTime = env.clock->now();
    // Snapshot i completes 600·i seconds before now and takes 60 seconds. Its index is also its
    // count of new files, so the row for 1999 can be recognised by "1999 new".
    for (int i = 0; i < 2000; ++i) {
        Snapshot snapshot(UUID::random(), unit.id, newestTime.adding(-600.0 * i - 60), newestTime.adding(-600.0 * i),
                          {}, RunSummary{i, 1, 0, 100, 0, 0});
        listed.push_back(snapshot);
    }
    // Counting down and inserting at the front leaves the records newest first. The indices kept
    // are 1, 4, 7 and so on up to 1999, so rows 0 and 2 have no e-mail line while rows 1, 4 and
    // 1999 do.
    for (int i = 1999; i >= 0; --i) {
        if (i % 3 != 1) continue;
        RunRecord record = finishedRun(unit, listed[static_cast<std::size_t>(i)]);
        record.emailSent = true;
        record.emailSentAt = listed[static_cast<std::size_t>(i)].completedAt;
        changed.runs.insert(changed.runs.begin(), record);
    }
    // Has the same times as the record already made for snapshot 1. Its place in front is what
    // makes it the newer, and so row 1 must read "Email failed" and not "Emailed …".
    RunRecord newer = finishedRun(unit, listed[1]);
    newer.emailError = "Gmail refused the message.";
    newer.emailAttempts = 1;
    changed.runs.insert(changed.runs.begin(), newer);
    host.reset();
    store.reset();
    configuration = changed;
    start();
    // Replaces the three snapshots read from disk with the made-up list, so no repository with
    // 2,000 entries is needed. The empty usage after it is why the size column and the storage
    // figures are expected to be hidden.
    store->setSnapshots(listed);
    store->setStorageUsage(BackupStorageUsage());
    show();

    SnapshotListView* list = pane->snapshotList();
    ASSERT_EQ(list->count(), 2000);
    EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "2000 saved snapshots");
    // The bound is far below 2,000 yet above what a column 740 high shows at once. It is checked
    // again after scrolling, where widgets left behind would add up.
    EXPECT_LT(list->rowWidgetCount(), 30);
    QScrollBar* bar = pane->scrollArea()->verticalScrollBar();
    // Converts the list's top edge to the scrolled content's coordinates, which brings row 0 to
    // the top of the viewport. Rows 0 to 4 must have widgets for the checks below, as rowAt()
    // gives null for a row that has none.
    bar->setValue(list->mapTo(pane->scrollArea()->widget(), QPoint(0, 0)).y());
    ASSERT_TRUE(list->rowAt(0) && list->rowAt(1) && list->rowAt(2) && list->rowAt(4));
    EXPECT_FALSE(list->rowAt(0)->emailLine()->isVisible());
    EXPECT_EQ(list->rowAt(1)->emailLine()->textLabel()->fullText(), "Email failed");
    EXPECT_EQ(list->rowAt(4)->emailLine()->textLabel()->fullText(),
              "Emailed " + text(formatShortTime(listed[4].completedAt, store->calendar())));
    // Rows with an e-mail line are taller; the rest keep one height.
    EXPECT_GT(list->rowRect(1).height(), list->rowRect(0).height());
    EXPECT_EQ(list->rowRect(0).height(), list->rowRect(2).height());
    EXPECT_FALSE(list->rowAt(1500));

    // Scrolling through the whole list reuses the same few widgets.
    for (int value = 0; value <= bar->maximum(); value += 997) bar->setValue(value);
    // Steps of 997 usually stop short of the maximum, so the end is set explicitly. Without it the
    // last row might have no widget.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_LT(list->rowWidgetCount(), 30);
    SnapshotRow* last = list->rowAt(1999);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(last->snapshotID(), listed[1999].id);
    EXPECT_EQ(last->dateLabel()->fullText(), text(formatDateTime(listed[1999].completedAt, store->calendar())));
    EXPECT_EQ(last->countsLabel()->fullText(), "1999 new · 1 updated · 100 unchanged");
    EXPECT_EQ(last->geometry(), list->rowRect(1999));
    // Row 0 had a widget at the top of the list. It must have none now, which shows that widgets
    // leave the rows that scrolled away.
    EXPECT_FALSE(list->rowAt(0));
    // No storage figures for listed snapshots without them: no size column.
    EXPECT_FALSE(last->sizeColumn()->isVisible());
    EXPECT_FALSE(pane->storageFigures()->isVisible());
}

TEST_F(DetailPane, RecentActivityListsTheFifteenNewestRunsWithOutcomeCatchUpDetailAndEmail) {
    configuration.runs.clear();
    const Date base = made[0].startedAt;
    for (int i = 0; i < 20; ++i) {
        RunRecord record = finishedRun(unit, made[static_cast<std::size_t>(i % 3)],
                                       i == 18 ? RunOutcome::failed : RunOutcome::succeeded);
        // Run i starts 20 − i hours before the first snapshot, so run 19 is the newest and run 0
        // the oldest. The fifteen newest are 19 down to 5, which include the failed run 18 and the
        // catch-up runs 17 and 19.
        record.startedAt = base.adding(-3600.0 * (20 - i));
        if (i == 19) record.missedRuns = 1;
        if (i == 17) record.missedRuns = 3;
        if (i == 18) {
            record.detail = "The backup repository is incomplete. Restore its missing folders before continuing.";
            record.snapshotID.reset();
            record.notificationPolicy = NotificationPolicy::off;
            record.notify = false;
        }
        configuration.runs.insert(configuration.runs.begin(), record);
    }
    start();
    show();
    DisclosureSection* history = pane->history();
    EXPECT_FALSE(history->isExpanded());
    EXPECT_EQ(history->header()->text(), "Recent activity & email delivery");
    // The header is clicked near its left end, halfway down, instead of at its centre.
    click(history->header(), QPoint(40, history->header()->height() / 2));
    ASSERT_TRUE(history->isExpanded());

    // Gathers every text label below the section, however deeply nested, so the counts do not
    // depend on how an entry is laid out. count() matches whole strings, so "Failed" is not found
    // inside a longer text.
    QStringList texts;
    for (TextLabel* label : history->content()->findChildren<TextLabel*>()) texts << label->fullText();
    const auto& runs = store->configuration().runs;
    int dates = 0;
    for (int i = 0; i < 20; ++i)
        dates += texts.count(text(formatDateTime(runs[static_cast<std::size_t>(i)].startedAt, store->calendar())));
    // The loop looks for the dates of all twenty runs, and only fifteen may be found. The start
    // times are an hour apart, so no two runs share a date text.
    EXPECT_EQ(dates, 15);
    EXPECT_EQ(texts.count("Succeeded"), 14);
    EXPECT_EQ(texts.count("Failed"), 1);
    EXPECT_EQ(texts.count("Catch-up snapshot · 1 scheduled snapshot missed while this computer was asleep or offline"),
              1);
    EXPECT_EQ(texts.count("Catch-up snapshot · 3 scheduled snapshots missed while this computer was asleep or offline"),
              1);
    EXPECT_EQ(texts.count("The backup repository is incomplete. Restore its missing folders before continuing."), 1);
    EXPECT_EQ(texts.count("No email — summaries are off for this backup"), 1);
    // One of the fifteen runs has its summaries off and reads "No email …", which leaves fourteen.
    // Each run still has its own e-mail line, hence the fifteen below.
    EXPECT_EQ(texts.count("Email summary queued"), 14);
    EXPECT_EQ(history->content()->findChildren<EmailStatusLine*>().size(), 15u);
    host->window().resize(host->window().width(), 1400);
    pane->setFixedSize(defaultColumn.width(), 1400);
    screenshot("History");
}

TEST_F(DetailPane, RemovingAsksFirstThenRemovesTheBackupAndKeepsItsRepository) {
    unit.name = "Ann’s \"Team\" Photos";
    // The configuration holds a copy made in SetUp, so the renamed unit has to be assigned again.
    // The straight quotes in the name must come through unchanged inside the curly ones of the
    // question.
    configuration.units = {unit};
    start();
    show();
    // Looks the box up anew on each call, because it is deleted when it closes. A pointer kept
    // from before the click would dangle, and null here is how the test knows that the box is
    // gone.
    const auto alert = [&] { return pane->findChild<QMessageBox*>(); };

    // Cancel keeps everything.
    click(pane->removeButton());
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->isVisible(); }));
    EXPECT_EQ(alert()->text(), "Remove “Ann’s \"Team\" Photos”?");
    EXPECT_EQ(alert()->informativeText(),
              "This removes the backup and its schedule from DoroVuzeze. Files it has already saved stay on the "
              "destination, and nothing is changed in Google Drive.");
    EXPECT_EQ(alert()->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert()->windowModality(), Qt::WindowModal);
    const QList<QAbstractButton*> buttons = alert()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    QAbstractButton* cancel = alert()->button(QMessageBox::Cancel) ? alert()->button(QMessageBox::Cancel) : nullptr;
    // button() finds standard buttons only. A Cancel button added with its own text is found by
    // its role instead.
    for (QAbstractButton* button : buttons)
        if (alert()->buttonRole(button) == QMessageBox::RejectRole) cancel = button;
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(alert()->escapeButton(), cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !alert(); }));
    EXPECT_EQ(store->configuration().units.size(), 1u);

    click(pane->removeButton());
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->isVisible(); }));
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : alert()->buttons())
        if (alert()->buttonRole(button) == QMessageBox::DestructiveRole) remove = button;
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), "Remove backup");
    // Drawn as the window's own alerts: the red button, the name never read as markup.
    auto* styled = qobject_cast<TavoButton*>(remove);
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->emphasis(), ButtonEmphasis::destructive);
    // This is the object name Qt itself gives the label with the informative text. QMessageBox has
    // no accessor for that label, and its format is separate from the one of the main text checked
    // above.
    auto* informative = alert()->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    ASSERT_TRUE(grab(alert()).save(QString::fromStdString((artifacts() / "DetailPane-RemovalAlert.png").string())));
    screenshot("RemovalAlert-Behind");
    QTest::mouseClick(remove, Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return store->configuration().units.empty(); }));
    // Reads the configuration as stored, so the removal would also hold after a restart. The
    // checks after it show that the selection is cleared, while the three run records and the
    // snapshots on the disk remain.
    EXPECT_TRUE(env.storedConfiguration().units.empty());
    EXPECT_EQ(store->selectedUnitID(), std::nullopt);
    // The repository and the history it holds stay on the destination.
    EXPECT_EQ(BackupRepository(disk, unit.id).history().snapshots.size(), 3u);
    EXPECT_EQ(store->configuration().runs.size(), 3u);
}

TEST_F(DetailPane, AUnitWhoseAccountLostItsTokenShowsTheBannerAndReconnectStartsTheSignIn) {
    // Takes away the token that SetUp stored, before the store starts. The account itself stays in
    // the configuration, which is what separates this case from the next test, where there is no
    // account to reconnect.
    AppCredentials::remove(GoogleAuth::storageIdentifier(ann().id));
    env.writeBundledClient();
    start();
    show();
    EXPECT_TRUE(pane->banner()->isVisible());
    EXPECT_EQ(pane->banner()->accessibleName(), "This backup is not running. Its Google account is disconnected.");
    EXPECT_EQ(pane->reconnectButton()->text(), "Reconnect");
    EXPECT_TRUE(pane->reconnectButton()->isEnabled());
    EXPECT_EQ(pane->reconnectButton()->emphasis(), ButtonEmphasis::destructive);
    EXPECT_EQ(pane->statusLineLabel()->fullText(), "Reconnect this Google account to resume automatic backups.");
    EXPECT_EQ(pane->scheduleCell()->detailLabel()->fullText(), "Stopped · reconnect Google");
    // Losing the connection stops the schedule, but the button for a backup by hand stays enabled.
    EXPECT_TRUE(pane->backUpButton()->isEnabled());
    screenshot("Disconnected");
    pane->setFixedSize(smallestColumn);
    host->window().resize(smallestColumn + QSize(40, 40));
    screenshot("Disconnected-Smallest");

    click(pane->reconnectButton());
    // The opener records the address instead of opening a browser, so the sign-in stays pending
    // until it is cancelled below.
    ASSERT_TRUE(waitUntil([&] { return env.opener->urls().size() == 1; }));
    EXPECT_TRUE(store->isConnecting());
    const AuthorizationPage page = AuthorizationPage::parse(env.opener->urls()[0]);
    EXPECT_EQ(page.item("login_hint"), ann().email);
    // A missing scope parameter becomes an empty string, in which find() returns npos. The check
    // then fails in the ordinary way instead of reading an empty optional.
    EXPECT_NE(page.item("scope").value_or("").find(GoogleScopes::send), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return pane->reconnectButton()->text() == "Waiting for Google…"; }));
    EXPECT_FALSE(pane->reconnectButton()->isEnabled());
    // Ends the pending sign-in, so the test does not finish while it is still waiting for an
    // answer. The button must return to its first state without the pane being rebuilt.
    store->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return pane->reconnectButton()->text() == "Reconnect"; }));
}

TEST_F(DetailPane, AUnitWhoseAccountIsGoneShowsTheBannerWithoutAButton) {
    configuration.accounts.clear();
    start();
    show();
    EXPECT_TRUE(pane->banner()->isVisible());
    EXPECT_FALSE(pane->reconnectButton()->isVisible());
    EXPECT_EQ(pane->subtitleLabel()->fullText(), "Account disconnected");
    ASSERT_TRUE(pane->originCell()->linkButton());
}

TEST_F(DetailPane, WithoutSnapshotsTheEmptyStateAndTheDestinationIssueShow) {
    // A destination of no snapshots yet: the history starts with the first.
    configuration.runs.clear();
    // Only the contents go: the folder is created again straight away, so the repository is still
    // whole and merely empty. No destination issue may be reported for it, in contrast to the
    // second half, where the whole disk is removed.
    fs::remove_all(BackupRepository(disk, unit.id).root / "Snapshots");
    fs::create_directories(BackupRepository(disk, unit.id).root / "Snapshots");
    start();
    show();
    EXPECT_FALSE(store->destinationIssue());
    EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "0 saved snapshots");
    EXPECT_EQ(pane->emptyStateText()->fullText(), "Your history starts with the first snapshot.");
    EXPECT_EQ(pane->emptyStateSymbol()->symbol(), "clock.arrow.circlepath");
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Ready for your first snapshot.");
    EXPECT_TRUE(pane->emptyState()->isVisible());
    EXPECT_FALSE(pane->destinationIssueLabel()->isVisible());
    screenshot("NoSnapshotsYet");
    // The window is closed but the store lives on, so the second pane is built over the same store
    // after its listing has been read again.
    host.reset();

    // A destination that is gone.
    fs::remove_all(disk);
    // The snapshots are read in a task, so the test has to let the store settle before it shows
    // the new pane and looks at the issue.
    store->tasks().spawn(store->refreshSnapshots());
    ASSERT_TRUE(settle(*store));
    show();
    EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "Destination not available");
    EXPECT_TRUE(pane->emptyState()->isVisible());
    EXPECT_FALSE(pane->snapshotList()->isVisible());
    EXPECT_FALSE(pane->listNote()->isVisible());
    EXPECT_FALSE(pane->exploreButton()->isEnabled());
    EXPECT_FALSE(pane->storageFigures()->isVisible());
    ASSERT_TRUE(store->destinationIssue());
    EXPECT_TRUE(pane->destinationIssueLabel()->isVisible());
    EXPECT_EQ(pane->destinationIssueLabel()->textLabel()->fullText(), text(*store->destinationIssue()));
    EXPECT_EQ(pane->destinationIssueLabel()->symbolView()->symbol(), "externaldrive.badge.exclamationmark");
    EXPECT_EQ(pane->snapshotList()->rowWidgetCount(), 1);  // the one that measured the rows
    screenshot("Empty");
}

// A destination taken away while the application runs: its snapshots are on it, so nothing says
// that the history is empty or safe, and the run that fails on it shows its error once.
TEST(DetailPaneRun, ADestinationThatGoesAwayIsShownUnavailableNeverSafeOrEmpty) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // A new scene for each appearance, so the second turn does not inherit the failed run or
        // the history of the first.
        BackupScene scene;
        scene.putFiles(scene.unit, 2);
        AppStore& store = scene.launch();
        ASSERT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
        auto* pane = new UnitDetailView(store, scene.unit.id);
        Host host(pane, dark, defaultColumn);
        ASSERT_TRUE(waitUntil([&] { return pane->snapshotCountLabel()->fullText() == "1 saved snapshots"; }));
        EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Your files are in a safe place.");
        EXPECT_EQ(pane->statusIcon()->symbol(), "checkmark.shield");

        // Unplugged: the folder is moved away, and the list is read again.
        const fs::path destination = scene.destinationOf(scene.unit);
        // Moved, not deleted, so that its contents can come back at the end of the test as they
        // would with a disk that is plugged in again.
        fs::rename(destination, destination.string() + " (unplugged)");
        store.tasks().spawn(store.refreshSnapshots());
        ASSERT_TRUE(settle(store));
        ASSERT_TRUE(store.destinationIssue());
        QApplication::processEvents();
        const QString unavailable = "The backup destination is not available.";
        const QString emptyText =
            "The destination is not available. Its snapshots are kept on it and show here once it can be read again.";
        EXPECT_EQ(pane->statusTitleLabel()->fullText(), unavailable);
        EXPECT_EQ(pane->statusIcon()->symbol(), "exclamationmark.circle");
        EXPECT_EQ(pane->statusIcon()->shownColor(), systemOrange(pane->palette()));
        EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "Destination not available");
        EXPECT_EQ(pane->emptyStateText()->fullText(), emptyText);
        EXPECT_EQ(pane->emptyStateSymbol()->symbol(), "externaldrive.badge.exclamationmark");
        EXPECT_TRUE(pane->emptyState()->isVisible());
        EXPECT_TRUE(pane->destinationIssueLabel()->isVisible());

        // Backing up now fails on it; its message is the listing's, shown once.
        const RunRecord failed = scene.runToEnd(scene.unit);
        ASSERT_EQ(failed.outcome, RunOutcome::failed);
        ASSERT_TRUE(settle(store));
        QApplication::processEvents();
        // The run's error and the listing's issue are the same text. That is why the run's own
        // detail label is expected to be hidden, and why the message may occur just once among all
        // the labels of the status card.
        ASSERT_EQ(failed.detail, store.destinationIssue());
        EXPECT_EQ(pane->statusTitleLabel()->fullText(), unavailable);
        EXPECT_FALSE(pane->lastRunDetailLabel()->isVisible());
        EXPECT_TRUE(pane->destinationIssueLabel()->isVisible());
        EXPECT_EQ(pane->destinationIssueLabel()->textLabel()->fullText(), text(*failed.detail));
        const QStringList shown = labelTexts(pane->statusCard());
        EXPECT_EQ(shown.count(text(*failed.detail)), 1) << shown.join(" | ").toStdString();
        saveScreenshot(pane, dark ? "DestinationUnavailable-Dark" : "DestinationUnavailable");

        // Plugged in again: the history is back.
        fs::rename(destination.string() + " (unplugged)", destination);
        store.tasks().spawn(store.refreshSnapshots());
        ASSERT_TRUE(settle(store));
        QApplication::processEvents();
        EXPECT_EQ(pane->snapshotCountLabel()->fullText(), "1 saved snapshots");
        EXPECT_FALSE(pane->destinationIssueLabel()->isVisible());
        // The newest run is still the failed one, so the headline does not return to "safe place".
        // With the destination issue gone, nothing else shows the run's error, and its detail
        // label appears again.
        EXPECT_EQ(pane->statusTitleLabel()->fullText(), "The last snapshot needs attention.");
        EXPECT_TRUE(pane->lastRunDetailLabel()->isVisible());
    }
}

TEST_F(DetailPane, RestoreFromARowRestoresThatSnapshotIntoTheChosenFolderAndOpensIt) {
    start();
    show();
    const fs::path target = env.folder / "Restores";
    fs::create_directories(target);
    // Queues the answer of the folder chooser, so no dialog has to be operated. It must be there
    // before the menu item is chosen.
    env.chooser->folders.push_back(target);
    // Row 2 is the oldest of the three, made[0].
    SnapshotRow* oldest = pane->snapshotList()->rowAt(2);
    ASSERT_TRUE(oldest);
    choose(oldest->menu(), oldest->restoreAction());

    // The restored folder being handed to the opener is the sign that the files are in place. The
    // limit is generous because the restore reads a real repository.
    ASSERT_TRUE(waitUntil([&] { return env.opener->folders().size() == 1; }, 30s));
    const fs::path restored = env.opener->folders()[0];
    EXPECT_EQ(restored.parent_path(), target);
    EXPECT_TRUE(restored.filename().string().starts_with("DoroVuzeze Restore "));
    // The oldest snapshot: the first version of the file and none of the later photo.
    EXPECT_EQ(readTextFile(restored / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(restored / "Photos" / "c.jpg"));
    // Opening the folder need not be the last step, so the end of the work is awaited before the
    // error message is checked.
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(DetailPane, ARowsMenuActsOnItsSnapshotWhenANewerListIsPublishedWhileItIsOpen) {
    start();
    show();
    const fs::path target = env.folder / "Restores";
    fs::create_directories(target);
    env.chooser->folders.push_back(target);
    SnapshotRow* middle = pane->snapshotList()->rowAt(1);
    ASSERT_TRUE(middle);
    ASSERT_EQ(middle->snapshotID(), made[1].id);

    // A backup ends while the menu's own event loop runs: the list gains a newer snapshot and
    // this row now shows the one that was above it. Then the user chooses the item.
    bool chosen = false;
    QMenu* menu = middle->menu();
    // Runs inside the menu's own event loop. EXPECT is used instead of ASSERT, because returning
    // early would leave `chosen` false and the menu open, and the click that opened it would not
    // return.
    std::function<void()> publishAndChoose = [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        backUp(unit, disk, {{{"a.txt", "delta"}}});
        store->tasks().spawn(store->refreshSnapshots());
        EXPECT_TRUE(waitUntil([&] { return store->snapshots().size() == 4; }));
        QApplication::processEvents();
        // With a fourth snapshot on top, everything moves down by one: row 1 held made[1] and now
        // shows made[2]. The same row widget is kept, and so the menu cannot rely on what the row
        // shows at the moment of the click.
        EXPECT_EQ(middle->snapshotID(), made[2].id);
        EXPECT_TRUE(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(middle->restoreAction()).center());
        chosen = true;
        if (menu->isVisible()) menu->close();
    };
    QMetaObject::Connection shown;
    shown = QObject::connect(menu, &QMenu::aboutToShow, [&] {
        // Disconnected on the first show, so that the scenario runs once. The connection is a
        // variable declared before the lambda because the lambda needs it to disconnect itself.
        QObject::disconnect(shown);
        // aboutToShow is emitted before the menu is visible. The zero timer puts the scenario off
        // until events are processed again, when the menu is on screen and its loop is running.
        QTimer::singleShot(0, menu, [&] { publishAndChoose(); });
    });
    // Never leave the menu's loop running should anything below go wrong.
    QTimer::singleShot(30'000, menu, [menu] { menu->close(); });
    click(middle->menuButton());
    ASSERT_TRUE(waitUntil([&] { return chosen; }));

    ASSERT_TRUE(waitUntil([&] { return env.opener->folders().size() == 1; }, 30s));
    const fs::path restored = env.opener->folders()[0];
    // The snapshot the menu was opened for: the first text, without the later photo.
    EXPECT_EQ(readTextFile(restored / "a.txt"), "alpha");
    // The contents tell the candidates apart. The newest snapshot has "delta" and no photos, and
    // made[2], which the row now shows, has "alpha, revised" and c.jpg. "alpha" together with
    // b.jpg and without c.jpg matches neither.
    EXPECT_TRUE(fs::exists(restored / "Photos" / "b.jpg"));
    EXPECT_FALSE(fs::exists(restored / "Photos" / "c.jpg"));
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(DetailPane, AMountedSnapshotShowsItsEjectButtonWhichEjectsIt) {
    // Mounting needs FUSE on the machine running the test. Where it cannot be used the test is
    // skipped with the reason, not failed.
    if (auto reason = fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    start();
    show();
    SnapshotListView* list = pane->snapshotList();
    SnapshotRow* middle = list->rowAt(1);
    ASSERT_TRUE(middle);
    choose(middle->menu(), middle->mountAction());

    // While it is prepared, nothing else can be mounted or restored.
    ASSERT_TRUE(waitUntil([&] { return pane->exploreButton()->text() == "Preparing snapshot…"; }));
    EXPECT_FALSE(pane->exploreButton()->isEnabled());
    EXPECT_FALSE(list->rowAt(0)->menuButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }, 60s));
    ASSERT_TRUE(store->mounted().contains(made[1].id)) << store->mountIssue().value_or("");
    // Exactly one folder may have been opened, the volume of the snapshot just mounted.
    EXPECT_EQ(env.opener->folders(), std::vector<fs::path>{store->mounted().at(made[1].id).volume});
    ASSERT_TRUE(waitUntil([&] { return list->rowAt(1)->ejectButton()->isVisible(); }));
    EXPECT_FALSE(list->rowAt(0)->ejectButton()->isVisible());
    EXPECT_FALSE(list->rowAt(2)->ejectButton()->isVisible());
    EXPECT_EQ(list->rowAt(1)->ejectButton()->toolTip(), "Eject snapshot");
    EXPECT_TRUE(list->rowAt(0)->menuButton()->isEnabled());
    EXPECT_EQ(pane->exploreButton()->text(), "Explore snapshot");
    screenshot("Mounted");

    // "Explore snapshot" mounts the newest (once the reconciliation after the first mount is done).
    ASSERT_TRUE(settle(*store));
    click(pane->exploreButton());
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }, 60s));
    ASSERT_TRUE(store->mounted().contains(made[2].id)) << store->mountIssue().value_or("");
    ASSERT_TRUE(waitUntil([&] { return list->rowAt(0)->ejectButton()->isVisible(); }));

    // One at a time, waiting until the button is gone before the next click. Row 1 is made[1] and
    // row 0 is made[2], so both mounts are undone and the map must be empty at the end.
    for (int index : {1, 0}) {
        click(list->rowAt(index)->ejectButton());
        ASSERT_TRUE(waitUntil([&] { return !list->rowAt(index)->ejectButton()->isVisible(); }, 30s))
            << store->mountIssue().value_or("");
    }
    EXPECT_TRUE(store->mounted().empty());
}

TEST_F(DetailPane, TheButtonsCardAndMarksAreTintedWithTheSelectedUnitsTheme) {
    for (const AccentTheme theme : {AccentTheme::coral, AccentTheme::teal, AccentTheme::sunshine}) {
        SCOPED_TRACE(title(theme));
        configuration.units[0].theme = theme;
        start();
        show();
        const QImage image = grab(pane);
        const QColor window = appearance(false).color(QPalette::Window);
        const auto at = [&](QWidget* widget, QPoint local) { return widget->mapTo(pane, local); };

        // The card: the accent at 0.055 over the window.
        const QColor card = over(window, withOpacity(color(theme), 0.055));
        QWidget* statusCard = pane->statusCard();
        // Sampled near the top right corner, away from the card's texts and buttons. The samples
        // below lie just inside the left edge of each button for the same reason, where the fill
        // shows and not the text.
        EXPECT_COLOR_NEAR(image.pixelColor(at(statusCard, QPoint(statusCard->width() - 30, 12))), card, 3);
        // "Back up now": filled with the accent.
        TavoButton* backUp = pane->backUpButton();
        EXPECT_COLOR_NEAR(image.pixelColor(at(backUp, QPoint(6, backUp->height() / 2))), color(theme), 4);
        // "Explore snapshot": the window's default, the accent at 0.055 over the card.
        TavoButton* explore = pane->exploreButton();
        EXPECT_COLOR_NEAR(image.pixelColor(at(explore, QPoint(5, explore->height() / 2))),
                          over(card, withOpacity(color(theme), 0.055)), 3);
        // The state icon and the snapshot marks in the accent's ink.
        const QRect icon(at(pane->statusIcon(), QPoint()), pane->statusIcon()->size());
        // Thin strokes are smoothed into the background and seldom reach the full ink colour, so
        // the tolerance is wider than for the flat fills.
        EXPECT_COLOR_NEAR(extremePixel(image, icon, card), ink(theme, appearance(false)), 24);
        EXPECT_EQ(pane->statusIcon()->shownColor(), ink(theme, pane->palette()));
        SnapshotRow* row = pane->snapshotList()->rowAt(0);
        ASSERT_TRUE(row);
        // The row is grabbed by itself, so its mark can be looked for in the leftmost 30 pixels
        // without knowing where the list lies in the pane.
        const QImage rowImage = grab(row);
        const QRect mark(0, 0, 30, rowImage.height());
        EXPECT_COLOR_NEAR(extremePixel(rowImage, mark, window), ink(theme, appearance(false)), 24);
        if (theme == AccentTheme::teal) screenshot("Teal");
        host.reset();
        store.reset();
    }
}

TEST_F(DetailPane, TheOriginLinkIsInTheUnitsAccentInkAndOpensItsDrivePageThroughTheOpener) {
    configuration.units[0].theme = AccentTheme::sunshine;
    start();
    show();
    BorderlessButton* link = pane->originCell()->linkButton();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->foreground(), ink(AccentTheme::sunshine, link->palette()));
    const QImage image = grab(link);
    EXPECT_TRUE(contains(image, image.rect(), ink(AccentTheme::sunshine), 6));
    click(link);
    // Comparing the whole vector also proves that a single click opens one address and no more.
    // The expected link is built with the account's e-mail address.
    EXPECT_EQ(env.opener->urls(), std::vector<std::string>{*DriveLink::folder(unit.source, ann().email)});
}

TEST(DetailPaneRun, ARunningBackupShowsItsProgressAndCancelWhichEndsIt) {
    BackupScene scene;
    scene.putFiles(scene.unit, 3);
    const SyncUnit other = scene.addUnit("Photos");
    scene.configuration.units[0].theme = AccentTheme::violet;
    scene.rclone.waitForTerm = true;  // the download goes on until it is cancelled
    scene.rclone.write();
    AppStore& store = scene.launch();
    auto* pane = new UnitDetailView(store, scene.unit.id);
    Host host(pane, false, defaultColumn);
    // Never shown, so isVisible() would be false for everything in it. The checks below use
    // isVisibleTo(), which tells whether a child would be visible if this pane were.
    UnitDetailView otherPane(store, other.id);
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Ready for your first snapshot.");

    host.click(pane->backUpButton(), pane->backUpButton()->rect().center());
    ASSERT_EQ(store.activeUnitID(), scene.unit.id) << store.errorMessage().value_or("");
    ASSERT_TRUE(waitUntil([&] { return scene.rclone.calls().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return pane->statusLineLabel()->fullText().startsWith("Downloading"); }));
    EXPECT_EQ(pane->statusLineLabel()->fullText(), QString::fromStdString(store.progress()));
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Backing up your files.");
    EXPECT_EQ(pane->statusIcon()->symbol(), "arrow.triangle.2.circlepath");
    EXPECT_TRUE(pane->progressBar()->isVisible());
    EXPECT_TRUE(pane->cancelButton()->isVisible());
    EXPECT_FALSE(pane->backUpButton()->isVisible());
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    EXPECT_TRUE(pane->history()->isVisible());
    // Another backup's pane: nothing of this run, but no second backup either.
    QApplication::processEvents();
    EXPECT_FALSE(otherPane.progressBar()->isVisibleTo(&otherPane));
    EXPECT_TRUE(otherPane.backUpButton()->isVisibleTo(&otherPane));
    EXPECT_FALSE(otherPane.backUpButton()->isEnabled());
    EXPECT_TRUE(otherPane.removeButton()->isEnabled());
    // The progress bar sweeps in the unit's accent (off either end for a moment of each sweep).
    EXPECT_TRUE(waitUntil([&] {
        const QImage bar = grab(pane->progressBar());
        return contains(bar, bar.rect(), color(AccentTheme::violet), 6);
    }));
    saveScreenshot(pane, "Running");

    host.click(pane->cancelButton(), pane->cancelButton()->rect().center());
    ASSERT_TRUE(scene.waitIdle());
    ASSERT_TRUE(waitUntil([&] { return pane->backUpButton()->isVisible(); }));
    EXPECT_FALSE(pane->cancelButton()->isVisible());
    EXPECT_FALSE(pane->progressBar()->isVisible());
    EXPECT_TRUE(pane->backUpButton()->isEnabled());
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    // The cancelled run left no snapshot and there was none before it, so the headline is again
    // the one for a first snapshot. The detail text still tells what happened, in orange as for
    // other runs that did not succeed.
    EXPECT_EQ(pane->statusIcon()->symbol(), "checkmark.shield");
    EXPECT_EQ(pane->statusTitleLabel()->fullText(), "Ready for your first snapshot.");
    EXPECT_EQ(pane->lastRunDetailLabel()->fullText(),
              "Cancelled before completion. Previously completed snapshots remain available.");
    EXPECT_EQ(pane->lastRunDetailLabel()->palette().color(QPalette::WindowText),
              readable(systemOrange(pane->palette()), backdrop(pane->lastRunDetailLabel())));
    EXPECT_EQ(store.configuration().runs.at(0).outcome, RunOutcome::cancelled);
}

TEST_F(DetailPane, TheGearOpensTheBackupsSettingsOnACopyOfTheUnit) {
    start();
    show();
    click(pane->settingsGear());
    UnitSettingsView* sheet = nullptr;
    // The lambda stores what it finds on each try, so `sheet` is valid as soon as the wait
    // succeeds and can be used below without another search.
    ASSERT_TRUE(waitUntil([&] { return (sheet = pane->findChild<UnitSettingsView*>()) && sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->unit(), *store->unit(unit.id));
    // A second press while it is open opens no second sheet.
    QMetaObject::invokeMethod(pane->settingsGear(), "click");
    EXPECT_EQ(pane->findChildren<UnitSettingsView*>().size(), 1u);
    sheet->reject();
    // Rejecting must delete the sheet and not merely hide it, or the pane would collect one for
    // each time the gear is pressed.
    ASSERT_TRUE(waitUntil([&] { return pane->findChildren<UnitSettingsView*>().empty(); }));
}

TEST_F(DetailPane, LongDataTextsAreShownVerbatimCutInTheMiddleWithTheWholeTextAsTooltip) {
    // The tags at the start would vanish or turn bold if the label read the name as markup. The
    // text is also long enough to need cutting at the smallest width.
    const std::string name =
        "<b>Quarterly</b> reports of the regional offices, scanned contracts and every signed "
        "invoice since 2019 — archive";
    configuration.units[0].name = name;
    configuration.units[0].source =
        DriveLocation{"folder-1", "Finance & Legal — shared with the auditors and the board", std::nullopt};
    start();
    show(smallestColumn);
    TextLabel* title = pane->titleLabel();
    EXPECT_EQ(title->fullText(), text(name));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    ASSERT_TRUE(title->isTruncated());
    // A cut in the middle keeps both ends: the text starts with the literal tag, ends with the
    // last word and has the ellipsis character, U+2026, in between. The full name remains
    // available in the tooltip.
    EXPECT_TRUE(title->text().startsWith("<b>Quarterly"));
    EXPECT_TRUE(title->text().endsWith("archive"));
    EXPECT_TRUE(title->text().contains(QChar(0x2026)));
    EXPECT_EQ(title->toolTip(), text(name));
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LE(title->geometry().right(), pane->settingsGear()->geometry().left());
    // The whole pane fits the column: nothing is pushed out to the side.
    EXPECT_LE(pane->scrollArea()->widget()->width(), smallestColumn.width());
    // A maximum of zero means there is nothing to scroll sideways. A long text that refused to
    // shrink would widen the content and show up here.
    EXPECT_EQ(pane->scrollArea()->horizontalScrollBar()->maximum(), 0);
    screenshot("LongTexts-Smallest");
}
