// The application killed with SIGKILL in the middle of a backup and started again: the run is
// shown interrupted, the repository holds nothing a snapshot misses, and the next run succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include <QListView>
#include <QProcess>

#include "BackupTestSupport.hpp"
#include "ContentView.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "ViewShellSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

constexpr const char* interruptedText =
    "The app stopped before this snapshot finished. Any previously completed snapshots remain available.";

std::vector<std::string> folderItems(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    return names;
}

}  // namespace

TEST(ViewCrashRecovery, AKilledRunIsShownInterruptedLeavesNoSnapshotShortOfAnObjectAndTheNextRunSucceeds) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no private session bus: " << bus.failure;
    BackupScene scene;
    // Two batches of downloads, then the listing that checks nothing changed meanwhile: the
    // application is killed while it waits for that one, with every object of the run stored
    // and the snapshot not yet published.
    scene.putFiles(scene.unit, 40);
    Gate verification;
    Gate restartedListing;
    std::atomic<int> listings{0};
    const std::string folderQuery = "'" + scene.folderOf(scene.unit) + "' in parents";
    scene.server.route("GET", "/drive/v3/files", [&](const FakeRequest& request) {
        if (request.parameter("q").value_or("").starts_with(folderQuery)) {
            const int listing = ++listings;
            if (listing == 2) verification.pass();
            if (listing == 3) restartedListing.pass();
        }
        return scene.drive.handle(request);
    });
    // The application's own client, as an installed copy without a bundled one has it; the unit
    // is due, so the first tick starts it.
    scene.configuration.usesImportedClient = true;
    scene.configuration.units.front().nextRun = Date::now().adding(-60);
    scene.env.writeConfiguration(scene.configuration);
    writeTextFile(scene.env.dataDirectory / "GoogleOAuth.json",
                  AppTestEnvironment::clientDocument("app.apps.googleusercontent.com", "project"));
    storeGoogleToken(scene.account.id, "access-ann", std::string(GoogleScopes::drive) + " " + GoogleScopes::send);
    const BackupRepository repository(scene.destinationOf(scene.unit), scene.unit.id);

    auto process = launchApplication(TEST_HOST_EXECUTABLE, scene.env.dataDirectory, bus.address(), {},
                                     {QString::fromStdString(scene.server.origin()),
                                      QString::fromStdString(FakeRclone::program().string())});
    ASSERT_TRUE(waitUntil([&] { return verification.arrived() == 1; }, std::chrono::seconds(30)))
        << process->readAll().toStdString() << scene.env.configurationText();
    ASSERT_EQ(scene.rclone.calls().size(), 2u);
    ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
    ASSERT_TRUE(waitForExit(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit);
    verification.open();

    // What the kill left: the record says running, the objects are stored, nothing is published,
    // the run's staging folder is still there.
    const auto killed = scene.env.storedConfiguration().runs;
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed.front().outcome, RunOutcome::running);
    EXPECT_TRUE(repository.snapshots().empty());
    EXPECT_EQ(folderItems(repository.root / "Staging").size(), 1u);
    std::size_t stored = 0;
    for (const auto& prefix : fs::directory_iterator(repository.root / "Objects"))
        stored += folderItems(prefix.path()).size();
    EXPECT_EQ(stored, 40u);

    // Started again, as on the next login: the run that was going is interrupted, and the
    // missed run starts at once.
    scene.env.clock->set(Date::now());
    ShellHarness shell(scene.env);
    shell.start();
    ASSERT_TRUE(waitUntil([&] { return restartedListing.arrived() == 1; }, std::chrono::seconds(20)));
    const auto& runs = shell.store().configuration().runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs.back().id, killed.front().id);
    EXPECT_EQ(runs.back().outcome, RunOutcome::interrupted);
    EXPECT_EQ(runs.back().detail, interruptedText);
    EXPECT_EQ(runs.front().outcome, RunOutcome::running);
    // The sidebar shows the backup running again, its pane the interrupted run in its history.
    const QModelIndex row = shell.window().content()->sidebar()->list()->model()->index(0, 0);
    EXPECT_TRUE(waitUntil([&] { return row.data(SidebarRole::running).toBool(); }));
    auto* pane = qobject_cast<UnitDetailView*>(shell.window().content()->detail());
    ASSERT_NE(pane, nullptr);
    const QStringList history = labelTexts(pane->history()->content());
    EXPECT_TRUE(history.contains("Interrupted")) << history.join(" | ").toStdString();
    EXPECT_TRUE(history.contains(interruptedText)) << history.join(" | ").toStdString();
    // The pane draws on its own turn of the event loop, which may come after the sidebar's.
    EXPECT_TRUE(waitUntil([&] { return pane->statusTitleLabel()->text() == "Backing up your files."; }))
        << pane->statusTitleLabel()->text().toStdString();
    saveScreenshot(shell.window(), "CrashRecovery-Restarted");
    restartedListing.open();

    ASSERT_TRUE(waitUntil([&] { return !shell.store().activeUnitID() && !shell.store().hasBackupTask(); },
                          std::chrono::seconds(30)));
    const RunRecord& next = shell.store().configuration().runs.front();
    EXPECT_EQ(next.outcome, RunOutcome::succeeded) << next.detail.value_or("");
    const auto published = repository.snapshots();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(next.snapshotID, published.front().id);
    EXPECT_EQ(published.front().entries.size(), 40u);
    EXPECT_EQ(missingObjects(repository), std::vector<std::string>());
    EXPECT_TRUE(folderItems(repository.root / "Staging").empty());
    ASSERT_TRUE(waitUntil([&] { return shell.store().snapshots().size() == 1; }));
    saveScreenshot(shell.window(), "CrashRecovery-NextRun");
}
