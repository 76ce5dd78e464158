// The quit rules, the tray menu and the tray icon while a real backup runs (the fake rclone holds
// the run in its download until it is told to stop).
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "BackupTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Model/RunRecord.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// Compared as a whole with the detail of a cancelled run.
constexpr const char* cancelledDetail = "Cancelled before completion. Previously completed snapshots remain available.";

// The scene owns the store until prepare() hands it to the shell; from then on tests reach it
// through store() and use the scene for the unit, the clock and the fake rclone. Anything that
// shapes the launch, such as a second unit or a shorter tick, has to be set before prepare().
class ViewQuit : public ::testing::Test {
protected:
    // `stuck`: rclone ignores SIGTERM, as a child stuck on a hung share does.
    void prepare(AppDelegate::Timings timings = {}, bool stuck = false) {
        scene.putFiles(scene.unit, 1);
        // The fake either waits for SIGTERM or ignores it, never both. Its settings are written
        // out before the launch, so that they are in place when a run starts it.
        scene.rclone.waitForTerm = !stuck;
        scene.rclone.ignoreTerm = stuck;
        scene.rclone.write();
        scene.launch();
        shell = std::make_unique<ShellHarness>(std::move(scene.store), timings);
    }

    void TearDown() override {
        // There is no shell when a test ended before prepare() had built one.
        if (!shell) return;
        store().cancelBackup();
        // A child that ignores SIGTERM outlasts the cancellation, so a run that is still active
        // has its processes ended by force. Without this the wait below would run into its limit
        // after a stuck run.
        if (store().activeUnitID()) store().endRunProcesses();
        EXPECT_TRUE(waitIdle());
    }

    AppStore& store() { return shell->store(); }
    void startRun() {
        // The checks that follow are fatal only to this helper: a failed ASSERT returns from
        // startRun(), not from the test that called it.
        store().run(scene.unit, 0);
        ASSERT_TRUE(waitForRclone());
        ASSERT_EQ(store().activeUnitID(), scene.unit.id);
    }
    // The run has reached its download; events go on meanwhile.
    bool waitForRclone() {
        return waitUntil([&] { return !scene.rclone.calls().empty(); });
    }
    // This is the process of the first recorded call, even after later runs. at() throws when
    // there is no call yet, so waitForRclone() has to succeed first.
    pid_t rclonePid() const { return scene.rclone.calls().at(0).pid; }
    bool waitIdle() {
        // Both conditions are needed: a run counts as over only when no unit is active and the
        // backup task has gone as well.
        return waitUntil([&] { return !store().activeUnitID() && !store().hasBackupTask(); }, std::chrono::seconds(20));
    }
    // Reads the first stored run anew at each call, so a check sees the present outcome; at()
    // throws when no run is recorded.
    const RunRecord& lastRun() { return store().configuration().runs.at(0); }
    void pressQuit() {
        // Qt matches a window's shortcut only while that window is active, so the key press waits
        // for activation. The window must have been shown with start() before.
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
        QTest::keyClick(shell->window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    }

    BackupScene scene;
    std::unique_ptr<ShellHarness> shell;
};

// The box has to be open already, because the positions used for sorting come from its layout.
QStringList buttonTexts(QMessageBox& box) {
    QStringList texts;
    QList<QAbstractButton*> buttons = box.buttons();
    // In the order they are laid out.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    for (auto* button : buttons) texts << button->text();
    return texts;
}

}  // namespace

TEST_F(ViewQuit, DuringABackupQuitAsksAndKeepRunningLeavesTheBackupRunning) {
    prepare();
    shell->start();
    startRun();

    pressQuit();
    // The question is already open when the key press returns, so asking does not block the caller
    // in a loop of its own.
    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Quit DoroVuzeze?");
    EXPECT_EQ(box->informativeText(),
              "The running backup will be cancelled. Mounted snapshots stay available in the file manager, where you "
              "can eject them even while DoroVuzeze is closed. Scheduled backups resume next time the app opens.");
    EXPECT_EQ(buttonTexts(*box), (QStringList{"Keep running", "Quit"}));
    // Pressing Enter without reading must not cancel the backup.
    EXPECT_EQ(box->defaultButton()->text(), "Keep running");
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    saveScreenshot(*box, "ViewQuit-Question");

    // A second request while it asks does not ask twice.
    shell->app().delegate().requestQuit(AppDelegate::Request::user);
    EXPECT_EQ(openMessageBox(), box);

    clickButton(*box, "Keep running");
    EXPECT_TRUE(waitUntil([] { return openMessageBox() == nullptr; }));
    // Leaves time for a cancellation that was wrongly started to show up in the checks below.
    QTest::qWait(100);
    EXPECT_EQ(store().activeUnitID(), scene.unit.id);
    EXPECT_EQ(lastRun().outcome, RunOutcome::running);
    EXPECT_TRUE(scene.rclone.terminated().empty());
    EXPECT_EQ(shell->terminations(), 0);
}

TEST_F(ViewQuit, QuitCancelsTheBackupAndEndsOnlyOnceItHasStopped) {
    prepare();
    shell->start();
    startRun();
    bool stoppedBeforeEnd = false;
    // The state is captured at the moment the application announces its end. Checked only after
    // the wait, a run that stopped slightly too late would look the same as one that stopped in
    // time.
    QObject::connect(&shell->app().delegate(), &AppDelegate::terminating,
                     [&] { stoppedBeforeEnd = !store().activeUnitID() && lastRun().outcome == RunOutcome::cancelled; });

    menuEntry(*shell->app().menuBarView().menu(), "Quit DoroVuzeze")->trigger();
    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    clickButton(*box, "Quit");
    // The fake rclone lingers after SIGTERM, so the run is still winding down.
    EXPECT_TRUE(shell->app().delegate().isWaitingForRun());
    EXPECT_EQ(shell->terminations(), 0);

    ASSERT_TRUE(waitUntil([&] { return shell->terminations() > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(stoppedBeforeEnd);
    EXPECT_EQ(lastRun().detail, cancelledDetail);
    // Exactly one process recorded a termination, and it is the one that belonged to this run.
    EXPECT_EQ(scene.rclone.terminated(), std::vector<pid_t>{rclonePid()});
    // A second end, for example one for the click and one for the stopped run, would be counted
    // during this pause.
    QTest::qWait(300);
    EXPECT_EQ(shell->terminations(), 1);
}

// The question never promises to cancel a backup that has already ended.
TEST_F(ViewQuit, AQuestionLeftOpenFollowsTheRunAndQuitsAtOnceOnceItHasEnded) {
    const QString running = AppDelegate::questionDetail;
    const QString finished =
        "The backup has finished. Mounted snapshots stay available in the file manager, where you can eject them even "
        "while DoroVuzeze is closed. Scheduled backups resume next time the app opens.";
    prepare();
    shell->start();
    startRun();
    pressQuit();
    QMessageBox* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), running);

    // The run ends while the question is open (cancelled in the window behind it).
    store().cancelBackup();
    ASSERT_TRUE(waitIdle());
    // The text is waited for separately, since it may follow the end of the run a little later.
    ASSERT_TRUE(waitUntil([&] { return box->informativeText() == finished; }));
    EXPECT_EQ(openMessageBox(), box);
    EXPECT_EQ(buttonTexts(*box), (QStringList{"Keep running", "Quit"}));
    saveScreenshot(*box, "ViewQuit-Question-Finished");
    {
        const viewtest::ScopedAppearance dark(true);
        QApplication::processEvents();
        saveScreenshot(*box, "ViewQuit-Question-Finished-Dark");
    }

    // Another backup starts meanwhile: the question speaks of it again.
    store().run(scene.unit, 0);
    // run() makes the unit active before it returns, and the open question has to change its text
    // just as promptly, so neither check waits.
    ASSERT_EQ(store().activeUnitID(), scene.unit.id);
    EXPECT_EQ(box->informativeText(), running);
    store().cancelBackup();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(box->informativeText(), finished);

    // Nothing left to wait for: Quit ends at once.
    clickButton(*box, "Quit");
    // Checked straight after the click. With a run still winding down the count would be 0 here,
    // as in the test before.
    EXPECT_EQ(shell->terminations(), 1);
    EXPECT_FALSE(shell->app().delegate().isWaitingForRun());
}

TEST_F(ViewQuit, QuitBeforeTheWindowWasEverShownEndsAtOnce) {
    prepare();
    // start() is left out on purpose: the quit rules learn of the controller only when the window
    // is shown. The request therefore ends the application at once, without a question and without
    // cancelling the run, which TearDown() then does.
    startRun();

    shell->app().delegate().requestQuit(AppDelegate::Request::user);
    EXPECT_EQ(shell->terminations(), 1);
    EXPECT_EQ(openMessageBox(), nullptr);
    EXPECT_EQ(store().activeUnitID(), scene.unit.id);
}

TEST_F(ViewQuit, ASessionEndCancelsWithoutAskingAndClosesAnOpenQuestion) {
    prepare();
    shell->start();
    startRun();
    pressQuit();
    ASSERT_NE(openMessageBox(), nullptr);

    // A logout or SIGTERM does not wait for an answer.
    shell->app().delegate().requestQuit(AppDelegate::Request::session);
    EXPECT_TRUE(waitUntil([] { return openMessageBox() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return shell->terminations() > 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(store().activeUnitID());
    EXPECT_EQ(lastRun().outcome, RunOutcome::cancelled);
}

namespace {

// Answers the next quit question once it is open (it is shown modally while the session waits),
// for as long as the watcher lives.
std::unique_ptr<QTimer> whenQuestionOpens(std::function<void(QMessageBox&)> answer) {
    auto timer = std::make_unique<QTimer>();
    // The raw pointer is captured because the unique_ptr is moved out to the caller.
    QObject::connect(timer.get(), &QTimer::timeout, [timer = timer.get(), answer] {
        QMessageBox* box = openMessageBox();
        if (!box) return;
        // Stopped before answering, so that events handled during the click cannot answer a second
        // time.
        timer->stop();
        answer(*box);
    });
    timer->start(10);
    return timer;
}

}  // namespace

// A logout during a backup: where the session lets the application interact it asks as Quit
// does; either way the session is held until the cancelled run has really stopped.
TEST_F(ViewQuit, ALogoutAsksWhereTheSessionAllowsAndIsHeldUntilTheRunHasStopped) {
    prepare();
    shell->start();
    AppDelegate& delegate = shell->app().delegate();

    {
        SCOPED_TRACE("no backup: nothing to ask or to wait for");
        int asked = 0;
        // The callback stands for asking the session whether interaction is allowed. A result of
        // true cancels the logout and false lets it go on. With no run the result is false and the
        // callback is never called.
        EXPECT_FALSE(delegate.sessionEnding([&] { return ++asked > 0; }));
        EXPECT_EQ(asked, 0);  // the session manager is not even asked for interaction
    }
    {
        SCOPED_TRACE("the user keeps the backup running: the logout is cancelled");
        startRun();
        const auto watcher = whenQuestionOpens([](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Quit DoroVuzeze?");
            EXPECT_EQ(box.informativeText(), AppDelegate::questionDetail);
            clickButton(box, "Keep running");
        });
        EXPECT_TRUE(delegate.sessionEnding([] { return true; }));
        EXPECT_EQ(store().activeUnitID(), scene.unit.id);
        EXPECT_EQ(lastRun().outcome, RunOutcome::running);
        EXPECT_TRUE(scene.rclone.terminated().empty());
    }
    {
        SCOPED_TRACE("the user quits: the handler returns once the run has stopped");
        const auto watcher = whenQuestionOpens([](QMessageBox& box) { clickButton(box, "Quit"); });
        // This ends the run that the block before left going, so rclonePid() still names the right
        // process.
        EXPECT_FALSE(delegate.sessionEnding([] { return true; }));
        EXPECT_FALSE(store().activeUnitID());
        EXPECT_EQ(lastRun().outcome, RunOutcome::cancelled);
        EXPECT_EQ(scene.rclone.terminated(), std::vector<pid_t>{rclonePid()});
        // The session manager ends the application after this; it does not end itself.
        EXPECT_EQ(shell->terminations(), 0);
    }
    {
        SCOPED_TRACE("the session lets it ask nothing: no question, and still held until the run has stopped");
        // waitForRclone() would be satisfied at once by the first run's call, so the new run is
        // recognised by a growing number of calls.
        const std::size_t before = scene.rclone.calls().size();
        store().run(scene.unit, 0);
        ASSERT_TRUE(waitUntil([&] { return scene.rclone.calls().size() > before; }));
        bool questionShown = false;
        const auto watcher = whenQuestionOpens([&](QMessageBox& box) {
            questionShown = true;
            // Should a question appear after all, it is answered, so that the test fails on the
            // flag instead of hanging in the call.
            clickButton(box, "Keep running");
        });
        EXPECT_FALSE(delegate.sessionEnding([] { return false; }));
        EXPECT_FALSE(questionShown);
        EXPECT_FALSE(store().activeUnitID());
        EXPECT_EQ(lastRun().outcome, RunOutcome::cancelled);
        // One termination is from the block before and one from this run.
        EXPECT_EQ(scene.rclone.terminated().size(), 2u);
        EXPECT_EQ(shell->terminations(), 0);
    }
    // The session's own quit that follows ends the application at once.
    delegate.requestQuit(AppDelegate::Request::session);
    EXPECT_EQ(shell->terminations(), 1);
}

TEST_F(ViewQuit, ALogoutWhoseRunDoesNotStopIsHeldOnlyForThePatience) {
    // The second timing, 600 ms, is the patience that both tests with a stuck child measure
    // against.
    prepare(AppDelegate::Timings{std::chrono::milliseconds(50), std::chrono::milliseconds(600)}, true);
    shell->start();
    startRun();
    const pid_t child = rclonePid();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(shell->app().delegate().sessionEnding([] { return false; }));
    // Only a lower bound is checked: returning sooner would mean that the child was not given its
    // full time.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(600));
    // Signal 0 delivers nothing and only tests whether the process exists, so the call fails once
    // the child has ended and been reaped.
    EXPECT_TRUE(waitUntil([&] { return ::kill(child, 0) != 0; }));
    EXPECT_TRUE(waitIdle());
}

TEST_F(ViewQuit, ARunThatDoesNotStopIsEndedAfterThePatienceAndTheApplicationQuits) {
    prepare(AppDelegate::Timings{std::chrono::milliseconds(50), std::chrono::milliseconds(600)}, true);
    shell->start();
    startRun();
    const pid_t child = rclonePid();
    const auto asked = std::chrono::steady_clock::now();

    // Unlike sessionEnding(), this does not hold the caller until the run is over, so the end is
    // awaited through the termination count.
    shell->app().delegate().requestQuit(AppDelegate::Request::session);
    EXPECT_EQ(openMessageBox(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return shell->terminations() > 0; }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(600));
    // Ended with SIGKILL, not by its own choice: it never recorded a termination.
    EXPECT_TRUE(waitUntil([&] { return ::kill(child, 0) != 0; }));
    EXPECT_TRUE(scene.rclone.terminated().empty());
    EXPECT_TRUE(waitIdle());
}

TEST_F(ViewQuit, TheTrayMenuAndIconFollowTheRun) {
    // A second unit shows that a run disables the backup entries of all units, not just its own.
    // It is added before prepare() launches the store.
    scene.addUnit("Photos");
    prepare();
    QMenu& menu = *shell->app().menuBarView().menu();
    // The shell has a name of its own for the state, while the QIcon carries a theme name. Both
    // are checked: "cloud.checkmark" goes with "dorovuzeze-idle-symbolic".
    EXPECT_EQ(shell->app().trayIconName(), "cloud.checkmark");

    menuEntry(menu, "Back up Documents")->trigger();
    ASSERT_TRUE(waitForRclone());
    EXPECT_EQ(store().activeUnitID(), scene.unit.id);
    EXPECT_EQ(shell->app().trayIconName(), "arrow.triangle.2.circlepath.cloud");
    EXPECT_EQ(shell->app().trayIcon().icon().name(), "dorovuzeze-running-symbolic");
    // The progress text may arrive after the run has become active, and the first entry is
    // compared with it below.
    ASSERT_TRUE(waitUntil([&] { return !store().progress().empty(); }));
    const auto entries = menuEntries(menu);
    // Guards the range taken below, which covers entries 1 to 5 and needs at least six.
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[0], store().progress());
    EXPECT_EQ(
        (std::vector<std::string>(entries.begin() + 1, entries.begin() + 6)),
        (std::vector<std::string>{"Open DoroVuzeze", "-", "Back up Documents", "Back up Photos", "Cancel backup"}));
    EXPECT_FALSE(menuEntry(menu, "Back up Documents")->isEnabled());
    EXPECT_FALSE(menuEntry(menu, "Back up Photos")->isEnabled());
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    saveScreenshot(menu, "ViewMenuBar-Running");
    menu.hide();

    menuEntry(menu, "Cancel backup")->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastRun().outcome, RunOutcome::cancelled);
    EXPECT_EQ(shell->app().trayIconName(), "cloud.checkmark");
    EXPECT_EQ(shell->app().trayIcon().icon().name(), "dorovuzeze-idle-symbolic");
    EXPECT_EQ(menuEntries(menu).at(0), "Your backup companion");
    EXPECT_EQ(menuEntry(menu, "Cancel backup"), nullptr);
    EXPECT_TRUE(menuEntry(menu, "Back up Photos")->isEnabled());
}

TEST_F(ViewQuit, WithTheWindowClosedTheSchedulerStillStartsADueBackup) {
    // The tick is shortened before the launch, so that the scheduler notices the moved clock
    // within the wait.
    scene.env.environment.timings.tick = std::chrono::milliseconds(50);
    prepare();
    shell->start();
    shell->window().close();
    // Nothing may be running yet, so that the run found below can only come from the clock change.
    ASSERT_FALSE(store().activeUnitID());

    // The unit falls due while no window is open.
    scene.env.clock->set(*scene.unit.nextRun);
    ASSERT_TRUE(waitForRclone());
    EXPECT_EQ(store().activeUnitID(), scene.unit.id);
    EXPECT_FALSE(shell->window().isVisible());
    EXPECT_EQ(shell->terminations(), 0);
}
