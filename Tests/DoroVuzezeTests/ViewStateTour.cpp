/*
 * Brings the program, one stop at a time, into a failed or in-between state, checks with EXPECT
 * that it got there, and passes the widget on screen to the caller's callback through hand(). A
 * stop builds its environment, store and window as locals, and the callback runs synchronously, so
 * they all outlive the visit and are gone before the next stop. Stops share just the tour's name,
 * theme and appearance, so each can run alone. A failed expectation does not leave the function,
 * which is why pointers and iterators are tested again before use.
 */
#include "ViewStateTour.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "BackupTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Controller/XdgAutostartLoginItems.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupRepository.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/DesktopFileChooser.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/PausedView.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace dorovuzeze::test {

namespace {

// The first passes let the views react and ask the store for work before it is told to settle; the
// last one delivers what that work queued for the widgets.
void settleViews(AppStore& store) {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_TRUE(settle(store));
    QApplication::processEvents();
}

// Hands what is shown to the walk once its layouts and fades have settled.
void hand(QWidget& shown, const std::string& where, const StateTour::Visit& visit) {
    // In front, as a window is once the alert over it has closed.
    if (QApplication::activeWindow() != &shown) {
        shown.activateWindow();
        // activateWindow() only asks the window system, which may answer later or not at all; this
        // sets Qt's own idea of the active window at once.
        QApplication::setActiveWindow(&shown);
    }
    // The wait is bounded: up to 200 steps of 10 ms, so after about two seconds a button still
    // fading is visited as it is.
    viewtest::settleAnimations(&shown);
    visit(shown, where);
}

// The scene's one backup as the tour names and colours it, kept in a folder of that name.
void nameTheBackup(BackupScene& scene, const std::string& name, AccentTheme theme) {
    const fs::path destination = scene.env.folder / name;
    fs::create_directories(destination);
    SyncUnit unit = makeUnit(name, scene.account.id, destination);
    // makeUnit() gives a fresh unit, so the source is carried over: it is the one of the unit the
    // stops pass to putFiles() before they call this.
    unit.source = scene.unit.source;
    unit.schedule = scene.unit.schedule;
    unit.nextRun = scene.unit.nextRun;
    unit.theme = theme;
    BackupRepository(destination, unit.id).initialize();
    // Both copies change together, because the stops later pass scene.unit and its id to a store
    // that knows the configuration's units. Stops call this before launch().
    scene.configuration.units = {unit};
    scene.unit = unit;
}

// copy_file() throws when the target exists, so call this once per environment.
void withMark(AppTestEnvironment& env) {
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
}

// The window's error alert once it is on screen; null when none came.
QMessageBox* shownAlert(ContentView& view) {
    // A timeout records a failure and still returns, so callers test the pointer before handing it
    // on.
    EXPECT_TRUE(waitUntil([&] { return view.errorAlert() && view.errorAlert()->isVisible(); }, 30s));
    return view.errorAlert();
}

// The visit may have closed the alert already, hence the test. The view can drop its pointer later
// than reject() returns, so the wait is for that.
void dismissAlert(ContentView& view) {
    if (view.errorAlert()) view.errorAlert()->reject();
    EXPECT_TRUE(waitUntil([&] { return view.errorAlert() == nullptr; }));
}

}  // namespace

// The hosts set an application palette only when dark, so in a light tour it is appearance_ that
// sets it, and it also covers the stops that open a shell, which is not told about dark.
StateTour::StateTour(bool dark, std::string name, AccentTheme theme)
    : dark_(dark), name_(std::move(name)), theme_(theme), appearance_(dark) {}

void StateTour::pausedBackups(const Visit& visit) {
    AppTestEnvironment env;
    withMark(env);
    env.dataDirectory = env.folder / ("Data " + name_);
    // Set before the configuration is written and the store is made, so that both use this folder.
    const ScopedVariable data("TAVO_DATA_DIR", env.dataDirectory.string());
    // The text breaks off inside the units array, so no JSON parser can accept it.
    env.writeConfigurationText("{\"schemaVersion\" : 1, \"units\" : [");
    auto store = env.makeStore();
    settleViews(*store);
    EXPECT_FALSE(store->configurationIsReadable());
    auto* view = new ContentView(*store);
    viewtest::WindowHost host(view, {1060, 740}, dark_);
    if (QMessageBox* alert = shownAlert(*view)) hand(*alert, "alert of the unreadable configuration", visit);
    dismissAlert(*view);
    EXPECT_NE(qobject_cast<PausedView*>(view->detail()), nullptr);
    hand(host.window(), "window with its backups paused", visit);
}

void StateTour::destinationNotAvailable(const Visit& visit) {
    BackupScene scene;
    scene.putFiles(scene.unit, 2);
    nameTheBackup(scene, name_, theme_);
    AppStore& store = scene.launch();
    EXPECT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
    auto* view = new ContentView(store);
    viewtest::WindowHost host(view, {1060, 740}, dark_);
    store.setSelectedUnitID(scene.unit.id);
    settleViews(store);
    // Unplugged: the folder is moved away, the list is read again, and a backup fails on it.
    const fs::path destination = scene.destinationOf(scene.unit);
    // The files survive under another name, so a path ending in "Photos" now ends in "Photos
    // (unplugged)" and the old one no longer exists.
    fs::rename(destination, destination.string() + " (unplugged)");
    store.tasks().spawn(store.refreshSnapshots());
    settleViews(store);
    EXPECT_TRUE(store.destinationIssue());
    EXPECT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::failed);
    settleViews(store);
    hand(host.window(), "backup whose destination is not available", visit);
}

void StateTour::restoredWithoutFileManager(const Visit& visit) {
    BackupScene scene;
    withMark(scene.env);
    scene.putFiles(scene.unit, 2);
    nameTheBackup(scene, name_, theme_);
    AppStore& store = scene.launch();
    EXPECT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
    auto* view = new ContentView(store);
    viewtest::WindowHost host(view, {1060, 740}, dark_);
    store.setSelectedUnitID(scene.unit.id);
    settleViews(store);
    EXPECT_TRUE(waitUntil([&] { return store.snapshots().size() == 1; }));
    // front() on an empty list is undefined, so the stop ends here after the failed wait.
    if (store.snapshots().empty()) return;
    const fs::path chosen = scene.env.folder / ("Restores " + name_);
    fs::create_directories(chosen);
    // The answer is queued before restore() asks for a folder.
    scene.env.chooser->folders.push_back(chosen);
    scene.env.opener->opensFolders = false;
    store.restore(store.snapshots().front());
    if (QMessageBox* alert = shownAlert(*view)) hand(*alert, "alert of a restore no file manager could show", visit);
    dismissAlert(*view);
    settleViews(store);
}

void StateTour::signInWithoutBrowser(const Visit& visit) {
    BackupScene scene;
    withMark(scene.env);
    nameTheBackup(scene, name_, theme_);
    AppStore& store = scene.launch();
    auto* view = new ContentView(store);
    viewtest::WindowHost host(view, {1060, 740}, dark_);
    settleViews(store);
    scene.env.opener->opens = false;
    store.connectAccount(true, std::nullopt);
    if (QMessageBox* alert = shownAlert(*view)) hand(*alert, "alert with the sign-in address no browser opened", visit);
    dismissAlert(*view);
    // Closing the alert is not relied on to end the sign-in; it is cancelled before the store is
    // asked to settle.
    store.cancelSignIn();
    settleViews(store);
}

void StateTour::clientExplanation(const Visit& visit) {
    AppTestEnvironment env;
    withMark(env);
    env.environment.fileChooser = std::make_shared<DesktopFileChooser>();
    ShellHarness shell(env);
    shell.start();
    auto* welcome = qobject_cast<WelcomeView*>(shell.window().content()->detail());
    EXPECT_NE(welcome, nullptr);
    if (!welcome) return;
    // A walk that goes on past the explanation finds the chooser closed again at once.
    QTimer closer;
    // Runs every 10 ms, also inside a dialog's own event loop, and rejects file dialogs only, so
    // the explanation, a message box, stays open for its visit.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    closer.start(10);
    bool explained = false;
    // Armed before the click, since the box opens and is visited while the click is still being
    // handled.
    whenMessageBoxOpens([&](QMessageBox& box) {
        explained = true;
        hand(box, "explanation of the client file to import", visit);
        if (box.isVisible()) box.reject();
    });
    viewtest::WindowInput(shell.window()).click(welcome->mainButton(), welcome->mainButton()->rect().center());
    EXPECT_TRUE(explained);
    settleViews(shell.store());
}

void StateTour::settingsWithoutClientOrLogin(const Visit& visit) {
    AppTestEnvironment env;
    // Login entries live under this directory by the XDG convention, so the user's real autostart
    // folder is left out of the test.
    const ScopedVariable config("XDG_CONFIG_HOME", (env.folder / "Config").string());
    // Installed in a folder whose name is no UTF-8 text, which no desktop entry can name.
    env.environment.loginItems = std::make_shared<XdgAutostartLoginItems>(env.folder / (name_ + "\xff") / "dorovuzeze");
    auto store = env.makeStore();
    settleViews(*store);
    EXPECT_TRUE(store->loginUnavailable());
    EXPECT_FALSE(store->buildHasClient());
    store->setSettingsTab(0);
    viewtest::SheetHost host(dark_);
    auto* sheet = host.open(new PreferencesView(*store, &host.window()));
    // Collapsed sections would hide their content from the walk.
    for (auto* section : sheet->findChildren<DisclosureSection*>()) section->setExpanded(true);
    settleViews(*store);
    hand(*sheet, "general settings of a build without a client or a login entry", visit);
    sheet->reject();
}

void StateTour::quitQuestionAfterTheRun(const Visit& visit) {
    BackupScene scene;
    withMark(scene.env);
    scene.putFiles(scene.unit, 1);
    nameTheBackup(scene, name_, theme_);
    // Set before write() and launch(), so the fake keeps the run going until cancelBackup() ends
    // it.
    scene.rclone.waitForTerm = true;
    scene.rclone.write();
    scene.launch();
    // The shell takes the store over; from here on it is reached through shell.store(), not the
    // scene.
    ShellHarness shell(std::move(scene.store));
    shell.start();
    AppStore& store = shell.store();
    store.run(scene.unit, 0);
    // Quitting must meet a backup under way, so wait until rclone has been called.
    EXPECT_TRUE(waitUntil([&] { return !scene.rclone.calls().empty(); }));
    shell.window().activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&shell.window()));
    QTest::keyClick(shell.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox* box = openMessageBox();
    EXPECT_NE(box, nullptr);
    // The run ends while the question is open.
    store.cancelBackup();
    EXPECT_TRUE(waitUntil([&] { return !store.activeUnitID() && !store.hasBackupTask(); }, 20s));
    // Tested only after the cancel, so the run is ended even when no question appeared.
    if (!box) return;
    EXPECT_TRUE(waitUntil([&] { return box->informativeText() == AppDelegate::finishedDetail; }));
    hand(*box, "quit question after the backup ended", visit);
    // Looked up afresh, because the visit may have closed the box.
    if (QMessageBox* open = openMessageBox()) clickButton(*open, "Keep running");
}

void StateTour::creatingBackup(const Visit& visit) {
    BackupScene scene;
    scene.drive.add(FakeDrive::folder("folder-chosen", name_, "root"));
    AppStore& store = scene.launch();
    viewtest::SheetHost host(dark_);
    auto* sheet = host.open(new NewUnitView(store, &host.window()));
    const auto listed = [&] { return waitUntil([&] { return !sheet->isLoading(); }); };
    EXPECT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->roots().empty(); }));
    // The result is an iterator into the vector passed in; comparing it with end() holds only
    // while the sheet returns that same vector from each call.
    const auto named = [](const std::vector<DriveLocation>& locations, const std::string& id) {
        return std::find_if(locations.begin(), locations.end(), [&](const DriveLocation& l) { return l.id == id; });
    };
    const auto myDrive = named(sheet->roots(), "root");
    EXPECT_NE(myDrive, sheet->roots().end());
    if (myDrive == sheet->roots().end()) return;
    sheet->open(*myDrive);
    EXPECT_TRUE(listed());
    const auto chosen = named(sheet->folders(), "folder-chosen");
    EXPECT_NE(chosen, sheet->folders().end());
    if (chosen == sheet->folders().end()) return;
    sheet->open(*chosen);
    EXPECT_TRUE(listed());
    sheet->useCurrentFolder();
    const fs::path destination = scene.env.folder / ("Backups " + name_);
    fs::create_directories(destination);
    scene.env.chooser->folders.push_back(destination);
    sheet->chooseDestination();
    EXPECT_TRUE(waitUntil([&] { return sheet->destination().has_value(); }));
    {
        // Every worker is kept busy, so the creation waits while the sheet is walked.
        HeldWorkers workers(store, scene.env.environment.workerThreads);
        // Checked before create(), since one free worker could finish the creation before the
        // visit.
        EXPECT_TRUE(workers.holding());
        sheet->create();
        EXPECT_TRUE(sheet->isCreating());
        QApplication::processEvents();
        hand(*sheet, "new backup while it is created", visit);
    }
    // The block's end has let the workers go, so the creation can finish and the sheet close by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(scene.waitIdle());
}

// Eight stops give nine visits when nothing fails: pausedBackups() hands over its alert and then
// its window, the others one widget each.
void StateTour::all(const Visit& visit) {
    pausedBackups(visit);
    destinationNotAvailable(visit);
    restoredWithoutFileManager(visit);
    signInWithoutBrowser(visit);
    clientExplanation(visit);
    settingsWithoutClientOrLogin(visit);
    quitQuestionAfterTheRun(visit);
    creatingBackup(visit);
}

}  // namespace dorovuzeze::test
