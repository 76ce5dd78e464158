// Backup runs through the real engine, Drive inventory and rclone source, against the fake
// Google server and the fake rclone: the run record, the run state, the failure table,
// cancellation and the progress texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include <QCoreApplication>

#include "BackupTestSupport.hpp"
#include "FakeGoogleServerGmail.hpp"
#include "Google/Credentials.hpp"
#include "Model/DestinationMessages.hpp"
#include "MountSupport.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Base64.hpp"
#include "System/Bookmark.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// These texts are compared in full with what the store shows or records, so a change of wording in
// the program has to be repeated here.
constexpr const char* noClient =
    "No Google OAuth client is loaded. Import one in Settings \u2192 General \u2192 Developer connection before "
    "backing up.";
constexpr const char* noRclone =
    "rclone is not installed. Install it with your package manager (sudo apt install rclone) before backing up.";
constexpr const char* noAccount = "Connect this unit\u2019s Google account before backing up.";
constexpr const char* cancelledText = "Cancelled before completion. Previously completed snapshots remain available.";
constexpr const char* reading = "Reading Google Drive\u2026";
constexpr const char* destinationGone =
    "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
constexpr const char* verifying = "Verifying the backup\u2026";

// The same record field by field, as the file stores it.
std::string stored(const RunRecord& record) { return encodeJSON(record, false); }
// Comparing the encoded texts covers each field that is written to the file, and a mismatch prints
// readable JSON.
std::vector<std::string> stored(const std::vector<RunRecord>& records) {
    std::vector<std::string> texts;
    for (const RunRecord& record : records) texts.push_back(stored(record));
    return texts;
}

// Puts a folder where the configuration file belongs: every later save fails, even for root.
void blockSaves(const AppTestEnvironment& env) {
    // The last good file is kept beside the obstacle, so a test can still read what was saved
    // before the block.
    fs::rename(env.dataDirectory / "Configuration.json", env.dataDirectory / "Configuration.before.json");
    // A file can neither be opened for writing nor be renamed onto a directory, and the folder
    // inside keeps the directory from being replaced as an empty one. Permissions alone would not
    // stop root.
    fs::create_directories(env.dataDirectory / "Configuration.json" / "in the way");
}

void unblockSaves(const AppTestEnvironment& env) { fs::remove_all(env.dataDirectory / "Configuration.json"); }

// What a save says while saves are blocked.
std::string saveError(AppStore& store) {
    // Provokes the failure once more and returns its text, so tests need not spell out the
    // system's own error message. It has to be called while saves are still blocked.
    return errorOf<std::exception>([&] { store.persist(); });
}

}  // namespace

TEST(StoreRuns, ASuccessfulRunIsSavedRunningFirstThenSucceededWithItsSnapshot) {
    BackupScene scene;
    scene.putFiles(scene.unit, 2);
    AppStore& store = scene.launch();
    std::vector<std::string> texts;
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        texts.push_back(store.progress());
        // Moves the clock just before the run ends, so the record's start and end differ by a
        // known 120 seconds.
        if (store.progress() == verifying) scene.env.clock->advance(120);
    });

    // run() returns once the record is saved and the run is marked active. The checks that follow
    // read this first state before the event loop can deliver anything from the engine.
    store.run(scene.unit, 0);

    EXPECT_EQ(store.activeUnitID(), scene.unit.id);
    EXPECT_TRUE(store.hasBackupTask());
    // On disk before the engine has done anything.
    const AppConfiguration atStart = scene.env.storedConfiguration();
    ASSERT_EQ(atStart.runs.size(), 1u);
    const RunRecord& started = atStart.runs[0];
    EXPECT_EQ(started.outcome, RunOutcome::running);
    EXPECT_EQ(started.unitID, scene.unit.id);
    EXPECT_EQ(started.unitName, "Documents");
    EXPECT_EQ(started.accountEmail, "ann@example.com");
    EXPECT_EQ(started.destination, scene.unit.destinationPath);
    EXPECT_EQ(started.startedAt, BackupScene::start);
    EXPECT_FALSE(started.endedAt);
    EXPECT_FALSE(started.missedRuns);
    EXPECT_FALSE(started.notify);
    EXPECT_EQ(started.emailSettings, EmailSettings());
    EXPECT_EQ(started.notificationPolicy, NotificationPolicy::all);
    // Sleep is held off from the start of the run, and exactly once; the count has to be back at 0
    // when the run ends.
    EXPECT_EQ(scene.env.inhibitor->active(), 1);
    EXPECT_EQ(scene.env.inhibitor->reasons(), std::vector<std::string>{"Finishing a Google Drive backup"});

    ASSERT_TRUE(scene.waitIdle());

    // The two files fit into one batch, hence a single download text. The closing empty text is
    // the one that clears the display.
    EXPECT_EQ(texts, (std::vector<std::string>{"Preparing snapshot\u2026", reading,
                                               "Downloading 1\u20132 of 2 changed files\u2026", verifying, ""}));
    const RunRecord record = store.configuration().runs.at(0);
    EXPECT_EQ(record.id, started.id);
    EXPECT_EQ(record.outcome, RunOutcome::succeeded);
    EXPECT_EQ(record.summary.added, 2);
    EXPECT_GT(record.summary.downloadedBytes, 0);
    const auto snapshots = scene.repositorySnapshots(scene.unit);
    ASSERT_EQ(snapshots.size(), 1u);
    // The record points at the snapshot really found in the repository and carries the same
    // summary, so history and repository cannot tell different stories.
    EXPECT_EQ(record.snapshotID, snapshots[0].id);
    EXPECT_EQ(record.summary, snapshots[0].summary);
    EXPECT_FALSE(record.detail);
    EXPECT_EQ(record.startedAt, BackupScene::start);
    EXPECT_EQ(record.endedAt, BackupScene::start.adding(120));

    const AppConfiguration atEnd = scene.env.storedConfiguration();
    ASSERT_EQ(atEnd.runs.size(), 1u);
    EXPECT_EQ(stored(atEnd.runs[0]), stored(record));
    // Daily at 03:00: the next morning.
    EXPECT_EQ(atEnd.units.at(0).nextRun, BackupScene::start.adding(17 * 3600));
    EXPECT_EQ(store.configuration().units.at(0).nextRun, atEnd.units[0].nextRun);
    EXPECT_EQ(scene.env.inhibitor->active(), 0);
    EXPECT_EQ(store.progress(), "");
    EXPECT_FALSE(store.errorMessage());
}

// Views redraw on every announcement: each one must show a whole state, never a saved running
// record without its active run, nor an active run that cannot be cancelled.
TEST(StoreRuns, EveryAnnouncementOfARunShowsItWhole) {
    BackupScene scene;
    scene.putFiles(scene.unit, 1);
    AppStore& store = scene.launch();
    std::vector<std::string> torn;
    // The slot runs within each announcement, so it sees the very state a view would draw. A
    // half-made state that is put right a moment later is still caught.
    QObject::connect(&store, &AppStore::changed, [&] {
        const bool active = store.activeUnitID().has_value();
        const auto& runs = store.configuration().runs;
        const bool recordRunning = !runs.empty() && runs.front().outcome == RunOutcome::running;
        if (active != store.hasBackupTask()) torn.push_back("active run and its task differ");
        if (recordRunning && !active) torn.push_back("running record without an active run");
    });

    store.run(scene.unit, 0);
    ASSERT_TRUE(scene.waitIdle());

    EXPECT_EQ(store.configuration().runs.at(0).outcome, RunOutcome::succeeded);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(torn.empty()) << torn.front();
}

TEST(StoreRuns, ProgressTextsArriveInOrderWhileTheEngineGoesOnWithoutWaitingForThem) {
    BackupScene scene;
    // A batch takes up to 32 files, so 70 files make batches of 32, 32 and 6 and three calls to
    // rclone.
    scene.putFiles(scene.unit, 70);  // three batches
    AppStore& store = scene.launch();
    std::vector<std::string> texts;
    bool engineWentOn = false;
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        texts.push_back(store.progress());
        // The GUI thread is held up here; the downloads must go on all the same.
        if (texts.size() == 3) engineWentOn = scene.rclone.waitForCalls(3, std::chrono::seconds(10));
    });

    const RunRecord record = scene.runToEnd(scene.unit);

    EXPECT_TRUE(engineWentOn);
    EXPECT_EQ(record.outcome, RunOutcome::succeeded) << record.detail.value_or("");
    // The texts sent while the thread was blocked are delivered afterwards, in order and without
    // any being dropped or merged.
    EXPECT_EQ(texts, (std::vector<std::string>{"Preparing snapshot\u2026", reading,
                                               "Downloading 1\u201332 of 70 changed files\u2026",
                                               "Downloading 33\u201364 of 70 changed files\u2026",
                                               "Downloading 65\u201370 of 70 changed files\u2026", verifying, ""}));
}

// Runs that cannot start leave no trace in the history.
TEST(StoreRuns, ARunThatCannotStartSaysWhyAndLeavesTheHistoryAlone) {
    // A case without a message expects the error that launching left behind to stay as it is.
    struct Case {
        const char* name;
        std::function<void(BackupScene&)> prepare;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        // Each names only what is missing: rclone is there and the account connected without a client.
        {"no rclone", [](auto& s) { s.env.environment.rcloneCandidates = {s.env.folder / "missing-rclone"}; },
         noRclone},
        {"no OAuth client", [](auto& s) { fs::remove(s.env.resources / "GoogleOAuth.json"); }, noClient},
        {"account not connected", [](auto& s) { s.configuration.accounts.clear(); }, noAccount},
        {"no client and no rclone",
         [](auto& s) {
             // With both missing, the two texts are joined by a space, the client's first, so the
             // user learns of everything in one go.
             fs::remove(s.env.resources / "GoogleOAuth.json");
             s.env.environment.rcloneCandidates = {s.env.folder / "missing-rclone"};
         },
         std::string(noClient) + " " + noRclone},
        {"configuration unreadable", [](auto& s) { s.configuration.schemaVersion = 2; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        c.prepare(scene);
        AppStore& store = scene.launch();
        // A configuration that cannot be read already produces an error at launch, and run() must
        // not replace it with one of its own.
        const std::optional<std::string> before = store.errorMessage();
        // The raw text is kept, not the decoded configuration, so even a save that changes nothing
        // but the layout would be noticed.
        const std::string file = scene.env.configurationText();

        store.run(scene.unit, 0);

        EXPECT_EQ(store.errorMessage(), c.message ? c.message : before);
        EXPECT_TRUE(store.configuration().runs.empty());
        EXPECT_EQ(scene.env.configurationText(), file);
        EXPECT_TRUE(scene.idle());
        EXPECT_EQ(store.progress(), "");
        // begun() counts all inhibitions ever started, so it also rules out one that was begun and
        // released again.
        EXPECT_EQ(scene.env.inhibitor->begun(), 0);
        EXPECT_EQ(scene.server.requestCount(), 0u);
    }
}

TEST(StoreRuns, ARunWhoseFirstSaveFailsLeavesNoTraceAndTheControllerIdle) {
    BackupScene scene;
    scene.putFiles(scene.unit, 1);
    AppStore& store = scene.launch();
    // Blocked only after launch, so that start-up can read and write as usual and the run's own
    // first save is the one that fails.
    blockSaves(scene.env);

    store.run(scene.unit, 0);

    EXPECT_EQ(store.errorMessage(), saveError(store));
    EXPECT_NE(store.errorMessage()->find("Configuration.json"), std::string::npos);
    EXPECT_TRUE(store.configuration().runs.empty());
    EXPECT_TRUE(scene.idle());
    EXPECT_EQ(store.progress(), "");
    // The inhibitor, the server and rclone are all untouched: the run saves its record before it
    // begins anything else.
    EXPECT_EQ(scene.env.inhibitor->begun(), 0);
    EXPECT_EQ(scene.server.requestCount(), 0u);
    EXPECT_TRUE(scene.rclone.calls().empty());
    unblockSaves(scene.env);
    // Writes out what the store holds in memory. The file then shows no runs, so the record was
    // taken back there too and cannot surface with a later save.
    store.persist();
    EXPECT_TRUE(scene.env.storedConfiguration().runs.empty());
}

TEST(StoreRuns, AFailedFinalSaveKeepsTheRecordInMemoryAndStillEndsTheRun) {
    BackupScene scene;
    scene.putFiles(scene.unit, 1);
    AppStore& store = scene.launch();
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        // At this text the starting save is long done and the final one is still to come, so
        // exactly the final one fails.
        if (store.progress() == verifying) blockSaves(scene.env);
    });

    const RunRecord record = scene.runToEnd(scene.unit);

    EXPECT_EQ(record.outcome, RunOutcome::succeeded);
    EXPECT_TRUE(record.snapshotID);
    // The snapshot exists, so the outcome stays succeeded and the failed save is reported apart
    // from the run.
    EXPECT_EQ(store.errorMessage(), saveError(store));
    EXPECT_EQ(scene.env.inhibitor->active(), 0);
    EXPECT_EQ(store.progress(), "");
    // On disk the run is still the one saved at its start, until a later save succeeds.
    const auto before = JSONFile::read<AppConfiguration>(scene.env.dataDirectory / "Configuration.before.json");
    ASSERT_EQ(before.runs.size(), 1u);
    EXPECT_EQ(before.runs[0].outcome, RunOutcome::running);
    unblockSaves(scene.env);
    store.persist();
    EXPECT_EQ(stored(scene.env.storedConfiguration().runs.at(0)), stored(record));
}

// Runs that start and fail: the record says why, and a scheduled unit is tried again in 15 minutes.
TEST(StoreRuns, AFailedRunRecordsItsErrorAndIsRetriedSoonWhenScheduled) {
    // beforeLaunch changes what the store will read at start-up, while afterLaunch breaks
    // something the store has already seen in order. The detail is a function of the scene so that
    // it is worked out only after the run.
    struct Case {
        const char* name;
        std::function<void(BackupScene&)> beforeLaunch;
        std::function<void(BackupScene&)> afterLaunch;
        std::function<std::string(BackupScene&)> detail;
        bool manual = false;
    };
    const auto nothing = [](BackupScene&) {};
    const std::vector<Case> cases = {
        {"destination vanished", nothing, [](auto& s) { fs::remove_all(s.destinationOf(s.unit)); },
         [](auto&) { return std::string(destinationGone); }},
        {"destination vanished, manual unit",
         [](auto& s) { s.configuration.units[0].schedule.frequency = ScheduleFrequency::manual; },
         [](auto& s) { fs::remove_all(s.destinationOf(s.unit)); }, [](auto&) { return std::string(destinationGone); },
         true},
        {"damaged destination reference", [](auto& s) { s.configuration.units[0].destinationBookmark = {'x'}; },
         nothing,
         [](auto&) { return std::string("The saved destination is damaged. Remove this backup and add it again."); }},
        {"Drive refuses the listing", nothing,
         [](auto& s) {
             s.server.route("GET", "/drive/v3/files.*", [](const FakeRequest&) { return FakeReply::withStatus(403); });
         },
         [](auto&) {
             return std::string(
                 "Access was denied. Check account permissions and that the required Google API is enabled.");
         }},
        {"token gone", nothing, [](auto& s) { AppCredentials::remove(GoogleAuth::storageIdentifier(s.account.id)); },
         [](auto&) { return std::string("Reconnect this Google account in Settings."); }},
        {"rclone fails", nothing,
         [](auto& s) {
             // The fake ends with status 3, and the same number has to appear in the recorded
             // message.
             s.rclone.exitStatus = 3;
             s.rclone.write();
         },
         [](auto&) {
             return std::string(
                 "rclone could not download this batch (exit 3). Check connectivity, download permissions, and "
                 "Google export limits. Earlier backups are safe.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.putFiles(scene.unit, 1);
        c.beforeLaunch(scene);
        // scene.unit is a copy. Without this line the run would be started with the unit as it was
        // before beforeLaunch changed the configuration.
        scene.unit = scene.configuration.units[0];
        AppStore& store = scene.launch();
        c.afterLaunch(scene);

        const RunRecord record = scene.runToEnd(scene.unit);

        EXPECT_EQ(record.outcome, RunOutcome::failed);
        EXPECT_EQ(record.detail, c.detail(scene));
        EXPECT_EQ(record.summary, RunSummary());
        EXPECT_FALSE(record.snapshotID);
        // Nothing moves the clock in these cases, so the run ends at the moment it began and the
        // retry can be given as exactly 900 seconds after the start.
        EXPECT_EQ(record.endedAt, BackupScene::start);
        const auto nextRun = store.configuration().units.at(0).nextRun;
        if (c.manual)
            EXPECT_FALSE(nextRun);
        else
            EXPECT_EQ(nextRun, BackupScene::start.adding(900));
        const AppConfiguration saved = scene.env.storedConfiguration();
        EXPECT_EQ(stored(saved.runs.at(0)), stored(record));
        EXPECT_EQ(saved.units.at(0).nextRun, nextRun);
        // The reason belongs in the record. The general error message is left for runs that cannot
        // start and for saves that fail.
        EXPECT_FALSE(store.errorMessage());
        EXPECT_EQ(scene.env.inhibitor->active(), 0);
        // Where the destination was removed there is no repository to list, and the run must not
        // have needed one; where it is still there, it must hold no snapshot.
        EXPECT_TRUE(fs::exists(scene.destinationOf(scene.unit)) ? scene.repositorySnapshots(scene.unit).empty() : true);
    }
}

TEST(StoreRuns, AFailedHistoryCleanupLeavesTheRunSucceeded) {
    BackupScene scene;
    // Setting a retention period is what makes the run clean up its history at the end.
    scene.configuration.units[0].retentionDays = 30;
    scene.unit = scene.configuration.units[0];
    scene.putFiles(scene.unit, 1);
    AppStore& store = scene.launch();
    const fs::path snapshots = BackupRepository(scene.destinationOf(scene.unit), scene.unit.id).root / "Snapshots";
    // Appears after the engine read the history: only the cleanup meets it.
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        // An empty JSON object has none of a snapshot's fields, so the cleanup meets a decoding
        // error when it reads this file. Written any earlier, it would also have been met by the
        // engine.
        if (store.progress() == verifying) writeTextFile(snapshots / "stray.json", "{}");
    });

    const RunRecord record = scene.runToEnd(scene.unit);

    EXPECT_EQ(record.outcome, RunOutcome::succeeded);
    EXPECT_TRUE(record.snapshotID);
    // The detail carries a warning here although the outcome is succeeded, so a detail alone does
    // not mean that a run failed.
    EXPECT_EQ(record.detail,
              "Snapshot completed. History cleanup needs attention: " + std::string(DecodingError::description));
    // The regular time 17 hours on, and not the retry after 900 seconds that a failed run gets.
    EXPECT_EQ(store.configuration().units.at(0).nextRun, BackupScene::start.adding(17 * 3600));
}

// A unit whose destination reference is stale: its folder was moved aside and a new one, holding
// the repository when `keepRepository`, took its place. The unit is stored second, so that
// start-up's snapshot refresh of the selected (first) unit leaves it alone.
SyncUnit staleUnit(BackupScene& scene, bool keepRepository) {
    SyncUnit stale = scene.addUnit("Stale");
    scene.putFiles(stale, 1);
    const fs::path destination = scene.destinationOf(stale);
    // Taken while the original folder is still in place. The rename on the next line then leaves
    // the reference pointing at a folder that is no longer at the path.
    stale.destinationBookmark = Bookmark::create(destination);
    fs::rename(destination, scene.env.folder / "old");
    fs::create_directories(destination);
    // Moving the repository into the new folder is what lets the destination be recognised again.
    // Without it the folder has the right path and nothing else.
    if (keepRepository) fs::rename(scene.env.folder / "old" / "DoroVuzeze", destination / "DoroVuzeze");
    scene.configuration.units.back() = stale;
    EXPECT_TRUE(Bookmark::resolve(stale.destinationBookmark).isStale);
    return stale;
}

TEST(StoreRuns, AStaleDestinationReferenceIsRenewedAndSavedBeforeTheEngineStarts) {
    BackupScene scene;
    const SyncUnit stale = staleUnit(scene, true);
    AppStore& store = scene.launch();
    // Start-up must leave the reference as it is, or the run would have nothing to renew and the
    // test would show nothing.
    ASSERT_EQ(store.configuration().units.at(1).destinationBookmark, stale.destinationBookmark);
    std::optional<SyncUnit> savedWhenReading;
    QObject::connect(&store, &AppStore::progressChanged, [&] {
        // Reads the file at the moment the engine announces its first step, so a renewal saved
        // only at the end of the run would not pass.
        if (store.progress() == reading) savedWhenReading = scene.env.storedConfiguration().units.at(1);
    });

    const RunRecord record = scene.runToEnd(stale);

    EXPECT_EQ(record.outcome, RunOutcome::succeeded) << record.detail.value_or("");
    ASSERT_TRUE(savedWhenReading);
    EXPECT_NE(savedWhenReading->destinationBookmark, stale.destinationBookmark);
    EXPECT_FALSE(Bookmark::resolve(savedWhenReading->destinationBookmark).isStale);
    EXPECT_EQ(savedWhenReading->destinationPath, stale.destinationPath);
    EXPECT_EQ(store.configuration().units.at(1).destinationBookmark, savedWhenReading->destinationBookmark);
}

// A share that is not mounted leaves an empty folder on the computer's own disk at its path: that
// folder is not the destination, and nothing is written there.
TEST(StoreRuns, AnotherFolderAtTheDestinationsPathIsNotBackedUpInto) {
    BackupScene scene;
    const SyncUnit stale = staleUnit(scene, false);
    const fs::path destination = scene.destinationOf(stale);
    AppStore& store = scene.launch();

    const RunRecord record = scene.runToEnd(stale);

    EXPECT_EQ(record.outcome, RunOutcome::failed);
    EXPECT_EQ(record.detail, destinationGone);
    EXPECT_TRUE(fs::is_empty(destination));
    // A refused folder must not be adopted: if the reference were renewed to it, the next run
    // would write onto the local disk.
    EXPECT_EQ(store.configuration().units.at(1).destinationBookmark, stale.destinationBookmark);
    EXPECT_EQ(scene.env.storedConfiguration().units.at(1).destinationBookmark, stale.destinationBookmark);
    EXPECT_TRUE(scene.rclone.calls().empty());

    // The share mounted again: the same folder, and the run goes on there.
    fs::remove(destination);
    // Putting the original folder back makes the old reference match again, without any change to
    // the unit.
    fs::rename(scene.env.folder / "old", destination);
    EXPECT_EQ(scene.runToEnd(stale).outcome, RunOutcome::succeeded);
}

// A NAS share as sshfs mounts one: unmounted, its mount point is an empty folder on the local
// disk, which no backup, listing or restore uses; mounted again (another device number) the backup
// goes on there, and one that became a share opened in the file manager is refused.
TEST(StoreRuns, AShareThatIsNotMountedIsNeverReplacedByTheLocalDisk) {
    MountSandbox sandbox;
    FUSEShare share(sandbox / "nas");
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    BackupScene scene;
    scene.unit.destinationPath = share.mountPoint().string();
    scene.unit.destinationBookmark = Bookmark::create(share.mountPoint());
    // The repository is created on the mounted share, so that its identity lies there and not in
    // the empty folder below the mount point.
    BackupRepository(share.mountPoint(), scene.unit.id).initialize();
    scene.configuration.units.front() = scene.unit;
    scene.putFiles(scene.unit, 2);
    AppStore& store = scene.launch();
    // A desktop user with a group of their own: rclone's folders on the local disk are open to it.
    const ScopedUmask groupOpen(0002);
    ASSERT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
    // The list is published through the event loop, and the restore further down needs a snapshot
    // that was listed while the share was there.
    ASSERT_TRUE(waitUntil([&] { return store.snapshots().size() == 1; }));
    const Snapshot published = store.snapshots().front();

    // The connection drops while rclone writes (sshfs's default): the run says the destination
    // went away, and the folders rclone then makes on its way on the local disk never become a
    // backup there.
    scene.put("late", "Late.txt", scene.folderOf(scene.unit), "late content");
    // Holds the download back for half a second, so that the connection drops while this file is
    // still being written.
    scene.rclone.delays["late"] = 0.5;
    scene.rclone.write();
    // runToEnd() occupies this thread, so the drop has to come from another. The first run made
    // one call for its two files, and so the second call belongs to the run now under way.
    std::jthread drop([&] {
        if (scene.rclone.waitForCalls(2)) share.dropConnection();
    });
    EXPECT_EQ(scene.runToEnd(scene.unit).detail, destinationWentAwayMessage);
    // Makes sure the drop is finished before the next run looks at the mount point.
    drop.join();
    // This run begins with the share already gone, so it is refused before the engine and gives
    // the other message, not the one for a loss midway.
    EXPECT_EQ(scene.runToEnd(scene.unit).detail, destinationGone);
    EXPECT_FALSE(fs::exists(BackupRepository(share.mountPoint(), scene.unit.id).root / "Repository.json"));
    share.mount();
    scene.rclone.delays.clear();
    scene.rclone.write();
    ASSERT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
    // The first run and the one after the remount. The run cut off in between left no snapshot
    // behind.
    ASSERT_EQ(scene.repositorySnapshots(scene.unit).size(), 2u);
    // Taken after the remount, since the device number changed and the reference may have been
    // renewed by that run. It is the value that must survive the failures below.
    const Bytes reference = scene.env.storedConfiguration().units.front().destinationBookmark;

    share.unmount();
    const RunRecord record = scene.runToEnd(scene.unit);
    EXPECT_EQ(record.outcome, RunOutcome::failed);
    EXPECT_EQ(record.detail, destinationGone);
    EXPECT_EQ(store.destinationIssue(), destinationGone);
    const fs::path chosen = scene.env.folder / "Restored";
    fs::create_directories(chosen);
    scene.env.chooser->folders.push_back(chosen);
    // The snapshot is still known to the store, but its files are not reachable, so the restore
    // has to stop before it creates anything in the chosen folder.
    store.restore(published);
    ASSERT_TRUE(waitUntil([&] { return !store.isExploring(); }));
    EXPECT_EQ(store.errorMessage(), destinationGone);
    EXPECT_TRUE(fs::is_empty(chosen));
    // Nothing but the empty folders rclone made on its way when the connection dropped.
    for (const auto& item : listTree(share.mountPoint())) EXPECT_TRUE(item.ends_with("/")) << item;
    EXPECT_EQ(scene.env.storedConfiguration().units.front().destinationBookmark, reference);

    share.mount();
    EXPECT_EQ(scene.runToEnd(scene.unit).outcome, RunOutcome::succeeded);
    // The two from before and this one: the history goes on in the same repository.
    EXPECT_EQ(scene.repositorySnapshots(scene.unit).size(), 3u);
    EXPECT_FALSE(Bookmark::resolve(store.configuration().units.front().destinationBookmark).isStale);

    // The same server folder, now reached through the file manager's mount.
    share.unmount();
    FUSEShare fileManager(sandbox / "gvfs", true);
    ASSERT_FALSE(fileManager.unavailableReason());
    fs::remove_all(fileManager.backing());
    // Moves the share's contents behind the other mount. The repository is then the same one, and
    // the refusal can come only from the way it is reached.
    fs::rename(share.backing(), fileManager.backing());
    // The bind mount shows the file manager's mount at the unit's own path, so the path in the
    // configuration does not change. Without the rights to do this the test ends here.
    ASSERT_EQ(::mount(fileManager.mountPoint().c_str(), share.mountPoint().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const RunRecord refused = scene.runToEnd(scene.unit);
    EXPECT_EQ(refused.detail, fileManagerMountMessage(share.mountPoint().string()));
    // Taken down by hand, because the share's own mount point is still covered by the bind mount
    // and that would stand in the way of removing the sandbox.
    EXPECT_EQ(::umount(share.mountPoint().c_str()), 0);
}

TEST(StoreRuns, AStaleReferenceWhoseRenewalCannotBeSavedFailsTheRunBeforeTheEngine) {
    BackupScene scene;
    const SyncUnit stale = staleUnit(scene, true);
    const Bytes reference = stale.destinationBookmark;
    scene.unit = stale;
    AppStore& store = scene.launch();
    // The run's first save is through; the renewal's save is not.
    scene.env.inhibitor->onBegin = [&] { blockSaves(scene.env); };

    const RunRecord record = scene.runToEnd(scene.unit);

    EXPECT_EQ(record.outcome, RunOutcome::failed);
    EXPECT_EQ(record.detail, saveError(store));
    // The new reference is dropped from memory as well when it cannot be saved, so that memory and
    // file stay in step.
    EXPECT_EQ(store.configuration().units.at(1).destinationBookmark, reference);
    EXPECT_TRUE(scene.rclone.calls().empty());
    EXPECT_TRUE(scene.server.requests("GET", "/drive/v3/files").empty());
}

TEST(StoreRuns, CancellingMidDownloadStopsRcloneAndPublishesNothing) {
    BackupScene scene;
    scene.putFiles(scene.unit, 3);
    SyncUnit other = scene.addUnit("Photos");
    // A summary from an earlier run, waiting for the e-mail pass.
    RunRecord earlier(scene.unit, scene.account.email, true);
    earlier.outcome = RunOutcome::succeeded;
    earlier.startedAt = BackupScene::start.adding(-86400);
    earlier.endedAt = earlier.startedAt.adding(60);
    earlier.emailSettings = EmailSettings{EmailProvider::gmail, scene.account.id, "ann@example.com"};
    earlier.notificationPolicy = NotificationPolicy::all;
    earlier.nextEmailAttempt = BackupScene::start.adding(60);  // not yet for start-up's pass
    scene.configuration.runs = {earlier};
    scene.configuration.email = *earlier.emailSettings;
    // The fake now stays in its download until it gets SIGTERM, so the run cannot finish before it
    // is cancelled.
    scene.rclone.waitForTerm = true;
    scene.rclone.write();
    AppStore& store = scene.launch();

    store.run(scene.unit, 0);
    ASSERT_TRUE(scene.rclone.waitForCalls(1));
    const pid_t child = scene.rclone.calls().at(0).pid;

    // One run at a time: another start meanwhile does nothing and says nothing.
    store.run(other, 0);
    EXPECT_EQ(store.activeUnitID(), scene.unit.id);
    // The earlier record and the one now running; the refused start added none.
    EXPECT_EQ(store.configuration().runs.size(), 2u);
    EXPECT_FALSE(store.errorMessage());

    // Two minutes take the clock past the earlier summary's next attempt at 60 seconds, so it is
    // due when the run ends.
    scene.env.clock->advance(120);
    store.cancelBackup();
    ASSERT_TRUE(scene.waitIdle());

    const RunRecord& record = store.configuration().runs.at(0);
    EXPECT_EQ(record.outcome, RunOutcome::cancelled);
    EXPECT_EQ(record.detail, cancelledText);
    EXPECT_FALSE(record.snapshotID);
    EXPECT_EQ(record.summary, RunSummary());
    // The fake notes the process that received SIGTERM, so this shows that the child was asked to
    // stop and not simply killed.
    EXPECT_EQ(scene.rclone.terminated(), std::vector<pid_t>{child});
    // Signal 0 sends nothing and only tests whether the process exists. ESRCH means it has ended
    // and has also been waited for, because a zombie would still be found.
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(scene.repositorySnapshots(scene.unit).empty());
    // The half-finished download is cleared away as well, so nothing is left to be taken for a
    // snapshot or to use up space.
    EXPECT_TRUE(fs::is_empty(BackupRepository(scene.destinationOf(scene.unit), scene.unit.id).root / "Staging"));
    // Not retried early: the regular next time.
    EXPECT_EQ(store.configuration().units.at(0).nextRun, BackupScene::start.adding(17 * 3600));
    // The cancellation did not reach the e-mail pass at the run's end: both summaries went out,
    // and nothing counts as a failed delivery.
    const RunRecord* summary = BackupScene::find(store.configuration().runs, earlier.id);
    ASSERT_TRUE(summary);
    // Both deliveries carry the cancelled run's end time and count no failed attempt.
    for (const RunRecord* delivered : {summary, &record}) {
        EXPECT_TRUE(delivered->emailSent);
        EXPECT_EQ(delivered->emailSentAt, BackupScene::start.adding(120));
        EXPECT_EQ(delivered->emailAttempts, 0);
        EXPECT_FALSE(delivered->emailError) << *delivered->emailError;
    }
    EXPECT_EQ(FakeGmail::of(scene.server).messages().size(), 2u);
    EXPECT_EQ(scene.env.inhibitor->active(), 0);
    EXPECT_FALSE(store.hasBackupTask());
}

TEST(StoreRuns, TheRecordCopiesTheEmailSettingsPolicyAndMissedCountOfItsStart) {
    // notify is expected only where e-mail is on and the unit's policy is not off. A unit without
    // a policy counts as all.
    struct Case {
        const char* name;
        EmailProvider provider;
        std::optional<NotificationPolicy> policy;
        std::int64_t missed;
        bool notify;
    };
    const std::vector<Case> cases = {
        {"e-mail off", EmailProvider::disabled, NotificationPolicy::all, 0, false},
        {"e-mail off, daily unit", EmailProvider::disabled, NotificationPolicy::daily, 1, false},
        {"summaries off for the unit", EmailProvider::gmail, NotificationPolicy::off, 3, false},
        {"daily summaries", EmailProvider::gmail, NotificationPolicy::daily, 1, true},
        {"unit without a policy", EmailProvider::gmail, std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.configuration.email = EmailSettings{c.provider, scene.account.id, "ann@example.com"};
        scene.configuration.units[0].notifications = c.policy;
        scene.unit = scene.configuration.units[0];
        AppStore& store = scene.launch();

        store.run(scene.unit, c.missed);
        // Read from the file straight after run(), while the run is still under way, so these are
        // the values copied at its start.
        const RunRecord started = scene.env.storedConfiguration().runs.at(0);
        ASSERT_TRUE(scene.waitIdle());

        EXPECT_EQ(started.notify, c.notify);
        EXPECT_EQ(started.emailSettings, scene.configuration.email);
        EXPECT_EQ(started.notificationPolicy, c.policy.value_or(NotificationPolicy::all));
        // A count of 0 is stored as no value at all, while 1 and 3 are stored as they are.
        EXPECT_EQ(started.missedRuns, c.missed ? std::optional<std::int64_t>(c.missed) : std::nullopt);
        EXPECT_EQ(store.configuration().runs.at(0).missedRuns, started.missedRuns);
    }
}

TEST(StoreRuns, ARunStaysBusyUntilTheSnapshotListIsRefreshedAndItsSummaryHasGoneOut) {
    BackupScene scene;
    scene.configuration.email = EmailSettings{EmailProvider::gmail, scene.account.id, "ops@example.org"};
    scene.putFiles(scene.unit, 1);
    Gate gmail;
    // The server holds the answer to the sending request until the gate opens, which freezes the
    // run in its very last step.
    scene.hold("POST", FakeGmail::sendPath, gmail,
               [&](const FakeRequest& request) { return scene.sendAnswer(request); });
    AppStore& store = scene.launch();
    ASSERT_TRUE(store.snapshots().empty());

    store.run(scene.unit, 0);
    // Once the request has arrived, the work that comes before the sending must already be done,
    // so the checks below need no further waiting.
    ASSERT_TRUE(waitUntil([&] { return gmail.arrived() == 1; }));

    // The run is recorded and saved, the list shows its snapshot, and the summary is on its way.
    const RunRecord saved = scene.env.storedConfiguration().runs.at(0);
    EXPECT_EQ(saved.outcome, RunOutcome::succeeded);
    ASSERT_EQ(store.snapshots().size(), 1u);
    EXPECT_EQ(store.snapshots()[0].id, saved.snapshotID);
    // The list carries the snapshots without their file entries.
    EXPECT_TRUE(store.snapshots()[0].entries.empty());
    EXPECT_EQ(store.activeUnitID(), scene.unit.id);
    EXPECT_TRUE(store.hasBackupTask());
    // The computer must not go to sleep while the summary is still on its way, even though the
    // backup itself is complete.
    EXPECT_EQ(scene.env.inhibitor->active(), 1);

    gmail.open();
    ASSERT_TRUE(scene.waitIdle());
    EXPECT_TRUE(store.configuration().runs.at(0).emailSent);
    EXPECT_EQ(scene.env.inhibitor->active(), 0);
    EXPECT_EQ(store.progress(), "");
}

TEST(StoreRuns, TicksDuringARunStartNoOtherRunButStillTheEmailPass) {
    BackupScene scene;
    scene.configuration.email = EmailSettings{EmailProvider::gmail, scene.account.id, "ops@example.org"};
    RunRecord earlier(scene.unit, scene.account.email, true);
    earlier.outcome = RunOutcome::succeeded;
    earlier.emailSettings = scene.configuration.email;
    earlier.notificationPolicy = NotificationPolicy::all;
    earlier.nextEmailAttempt = BackupScene::start.adding(60);
    scene.configuration.runs = {earlier};
    SyncUnit due = scene.addUnit("Photos");
    // Due 30 seconds after the start, so it is not yet due at launch.
    scene.configuration.units.back().nextRun = BackupScene::start.adding(30);
    Gate drive;
    // Stops the run at its first question to Drive, so it stays active while the tick is tried.
    scene.hold("GET", "/drive/v3/files(/.*)?", drive,
               [&](const FakeRequest& request) { return scene.drive.handle(request); });
    AppStore& store = scene.launch();

    store.run(scene.unit, 0);
    ASSERT_TRUE(waitUntil([&] { return drive.arrived() >= 1; }));
    // At 120 seconds both the e-mail attempt at 60 and the second unit at 30 are due, so a single
    // tick has to tell the two apart.
    scene.env.clock->advance(120);
    store.tick();

    ASSERT_TRUE(waitUntil([&] { return BackupScene::find(store.configuration().runs, earlier.id)->emailSent; }));
    EXPECT_EQ(FakeGmail::of(scene.server).messages().size(), 1u);
    EXPECT_EQ(store.activeUnitID(), scene.unit.id);
    EXPECT_EQ(store.configuration().runs.size(), 2u);  // the due unit waits
    drive.open();
    ASSERT_TRUE(scene.waitIdle());
    // The unit was only put off. The first tick after the run starts it, and its record then
    // stands first in the list.
    store.tick();
    ASSERT_TRUE(scene.waitIdle());
    EXPECT_EQ(store.configuration().runs.at(0).unitName, "Photos");
}

// What the run captured at its start is what it backs up; the next due time follows the schedule
// stored at its end, except that a failed run is retried early when it was started as scheduled.
TEST(StoreRuns, AUnitEditedDuringARunIsBackedUpAsItWasAndScheduledAsItIs) {
    struct Case {
        const char* name;
        ScheduleFrequency before;
        ScheduleFrequency after;
        bool fails;
        double nextRunAfterEnd;  // seconds after the run's end
    };
    // Case by case: hourly gives the next full hour, 3600 seconds on. A unit that was daily when
    // the failing run started is still retried after 900, although it is manual now. One that was
    // manual at the start gets no retry, just its new daily time 17 hours on.
    const std::vector<Case> cases = {
        {"daily made hourly", ScheduleFrequency::daily, ScheduleFrequency::hourly, false, 3600},
        {"daily made manual, run fails", ScheduleFrequency::daily, ScheduleFrequency::manual, true, 900},
        {"manual made daily, run fails", ScheduleFrequency::manual, ScheduleFrequency::daily, true, 17 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.configuration.units[0].schedule.frequency = c.before;
        scene.unit = scene.configuration.units[0];
        scene.putFiles(scene.unit, 2);
        // The new source is an empty folder, so a run that followed the edit would have nothing to
        // download.
        scene.drive.add(FakeDrive::folder("elsewhere", "Elsewhere", "root"));
        scene.rclone.exitStatus = c.fails ? 3 : 0;
        scene.rclone.write();
        AppStore& store = scene.launch();
        SyncUnit edited = scene.unit;
        edited.name = "Renamed";
        edited.schedule.frequency = c.after;
        edited.source = DriveLocation{"elsewhere", "Elsewhere", std::nullopt};
        QObject::connect(&store, &AppStore::progressChanged, [&] {
            // The unit is changed once the engine has begun reading, after the run has taken its
            // own copy.
            if (store.progress() == reading) store.updateUnit(edited);
        });

        const RunRecord record = scene.runToEnd(scene.unit);

        EXPECT_EQ(record.outcome, c.fails ? RunOutcome::failed : RunOutcome::succeeded);
        EXPECT_EQ(record.unitName, "Documents");
        const auto calls = scene.rclone.calls();
        // One call with two files, named after the old unit, shows that the folder read was the
        // one from before the edit.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].pairs().size(), 2u);
        // rfind with position 0 looks only at the beginning, so this means "starts with".
        EXPECT_EQ(calls[0].pairs().at(0).first.rfind("Documents-file-", 0), 0u);
        const SyncUnit& stored = store.configuration().units.at(0);
        EXPECT_EQ(stored.name, "Renamed");
        EXPECT_EQ(stored.source.id, "elsewhere");
        // The run's end must write just the due time into the stored unit. Putting back its own
        // copy would undo the new name and source checked above.
        EXPECT_EQ(stored.nextRun, BackupScene::start.adding(c.nextRunAfterEnd));
        EXPECT_EQ(scene.env.storedConfiguration().units.at(0).nextRun, stored.nextRun);
    }
}

// The process ends while a backup runs: the controller goes at once, its child goes with it,
// nothing of the run reaches it afterwards, and the next start finds the record interrupted.
TEST(StoreRuns, DestroyingTheControllerMidRunEndsTheRunAndTheNextStartMarksItInterrupted) {
    BackupScene scene;
    scene.putFiles(scene.unit, 3);
    scene.rclone.waitForTerm = true;
    scene.rclone.write();
    AppStore& store = scene.launch();
    int progressTexts = 0;
    QObject::connect(&store, &AppStore::progressChanged, [&] { ++progressTexts; });

    store.run(scene.unit, 0);
    ASSERT_TRUE(scene.rclone.waitForCalls(1));
    const pid_t child = scene.rclone.calls().at(0).pid;
    // Copied by value, because the record is destroyed together with the store.
    const UUID recordID = store.configuration().runs.at(0).id;

    const auto before = std::chrono::steady_clock::now();
    // Ends the store with the run still going. The reference `store` must not be used from here
    // on.
    scene.store.reset();
    // The bound is generous for slow machines, yet short enough to fail if the destructor waited
    // for the download to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    const int seen = progressTexts;
    // Delivers whatever the run may still have queued for the GUI thread. Nothing may reach the
    // slot any more, so the count stays.
    QCoreApplication::processEvents();
    EXPECT_EQ(progressTexts, seen);
    EXPECT_EQ(scene.rclone.terminated(), std::vector<pid_t>{child});
    EXPECT_EQ(scene.env.inhibitor->active(), 0);
    const AppConfiguration saved = scene.env.storedConfiguration();
    ASSERT_EQ(saved.runs.size(), 1u);
    // The file still says running, since nothing is written on the way out. The next start turns
    // such a record into an interrupted one.
    EXPECT_EQ(saved.runs[0].outcome, RunOutcome::running);

    scene.store = scene.env.makeStore();
    const RunRecord& after = scene.store->configuration().runs.at(0);
    EXPECT_EQ(after.id, recordID);
    EXPECT_EQ(after.outcome, RunOutcome::interrupted);
    EXPECT_TRUE(scene.repositorySnapshots(scene.unit).empty());
}

TEST(StoreRuns, ARunKeepsItsUnitsNewestRecordsAndEveryRecordWithASummaryStillToSend) {
    BackupScene scene;
    const SyncUnit other = scene.addUnit("Photos");
    const auto finished = [&](const SyncUnit& unit, bool notify, bool sent) {
        RunRecord record(unit, "ann@example.com", notify);
        // All these records have the same time, so their place in the list alone decides which
        // count as newest.
        record.startedAt = BackupScene::start.adding(-86400);
        record.endedAt = record.startedAt;
        record.outcome = RunOutcome::succeeded;
        record.emailSent = sent;
        return record;
    };
    // Newest first: 2,100 sent records of the unit, the other unit's five among them, and two
    // of the oldest still waiting for their summary.
    std::vector<UUID> expectedKept;
    for (int i = 0; i < 2100; ++i) {
        const bool pending = i >= 2098;
        scene.configuration.runs.push_back(finished(scene.unit, true, !pending));
        // The new run and the first 1,999 make up the 2,000 kept for the unit. Records 1999 to
        // 2097 go, which is 99 of them, while 2098 and 2099 stay because their summaries are still
        // to be sent.
        if (i < 1999 || pending) expectedKept.push_back(scene.configuration.runs.back().id);
        // True for i = 0, 500, 1000, 1500 and 2000, which gives the other unit its five records.
        // They have no share in the first unit's limit and all stay.
        if (i % 500 == 0) {
            scene.configuration.runs.push_back(finished(other, false, false));
            expectedKept.push_back(scene.configuration.runs.back().id);
        }
    }
    scene.putFiles(scene.unit, 1);
    AppStore& store = scene.launch();

    const RunRecord ran = scene.runToEnd(scene.unit);

    ASSERT_EQ(ran.outcome, RunOutcome::succeeded);
    expectedKept.insert(expectedKept.begin(), ran.id);
    std::vector<UUID> stored;
    for (const RunRecord& record : scene.env.storedConfiguration().runs) stored.push_back(record.id);
    // Comparing the lists of ids checks the order too, not just which records were kept.
    EXPECT_EQ(stored, expectedKept);
    std::vector<UUID> held;
    for (const RunRecord& record : store.configuration().runs) held.push_back(record.id);
    EXPECT_EQ(held, expectedKept);
}

TEST(StoreRuns, ASaveNeverMakesAConfigurationStartUpRefusesWhateverTheUnitsAndTheSummariesWaiting) {
    // The limit is lowered, so a few hundred records stand for what years of history are.
    constexpr std::size_t limit = 300'000;
    // The number of units matters because the records are shared out among them in turn. With
    // forty units none comes near a limit of its own, so only the size of the whole file can cause
    // records to go.
    struct Case {
        std::string name;
        int units;
        bool someFinished;  // records with nothing left to send among those waiting for a summary
    };
    const std::vector<Case> cases = {
        {"every summary still waits (its sender has no tokens)", 1, false},
        {"finished records go before summaries still waiting", 1, true},
        {"forty units, each far below its own share of records", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.env.environment.configurationSizeLimit = limit;
        std::vector<SyncUnit> units = {scene.unit};
        for (int u = 1; u < c.units; ++u) units.push_back(scene.addUnit("Unit " + std::to_string(u)));
        // Records oldest last, up to just under the limit: the next run's record passes it. The
        // file grows by each record's text and the line and indent before it.
        std::size_t size = encodeJSON(scene.configuration).size();
        for (int i = 0;; ++i) {
            // With someFinished set, records 0, 3, 6 and so on are finished, so a third of the
            // history can go before any waiting summary has to.
            const bool finished = c.someFinished && i % 3 == 0;
            RunRecord record =
                makeRun(units[static_cast<std::size_t>(i) % units.size()], RunOutcome::succeeded, !finished, false);
            record.startedAt = BackupScene::start.adding(-600.0 * (i + 1));
            record.endedAt = record.startedAt;
            // Writes the record as an element of an array one level down, so the measured text
            // includes the line break and indent that it has in the real file.
            JSONWriter item(true, 1);
            item.beginArray();
            writeValue(item, record);
            size += item.text().size();
            // Stops less than 200 bytes of headroom short of being full, at 299,800 of 300,000
            // bytes. The start-up read still accepts the file, and the next record has no room.
            if (size > limit - 200) break;
            scene.configuration.runs.push_back(record);
        }
        ASSERT_LT(encodeJSON(scene.configuration).size(), limit);
        const std::vector<RunRecord> before = scene.configuration.runs;
        scene.putFiles(scene.unit, 1);
        AppStore& store = scene.launch();
        ASSERT_TRUE(store.configurationIsReadable()) << store.errorMessage().value_or("");

        const RunRecord ran = scene.runToEnd(scene.unit);
        ASSERT_EQ(ran.outcome, RunOutcome::succeeded) << ran.detail.value_or("");
        const std::string saved = scene.env.configurationText();
        // 300,000 / 8 * 7 is 262,500. Trimming goes well below the limit and not just under it, so
        // later saves have room before records must go again.
        EXPECT_LE(saved.size(), limit / 8 * 7);

        // The newest records stay; finished ones went first, oldest first, and a summary still
        // waiting went only once no finished record was left.
        const auto& runs = store.configuration().runs;
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().id, ran.id);
        std::set<UUID> kept;
        for (const RunRecord& record : runs) kept.insert(record.id);
        bool finishedDropped = false, waitingDropped = false, finishedKeptAfterDrop = false,
             waitingKeptAfterDrop = false;
        bool anyWaitingDropped = false, anyFinishedKept = false;
        // Walks from the newest record to the oldest. Once a record of one kind has been dropped,
        // no older one of that kind may still be there, as that would mean the wrong end was
        // trimmed.
        for (const RunRecord& record : before) {
            const bool waiting = record.notify && !record.emailSent;
            const bool stays = kept.contains(record.id);
            // Chooses the flag for the record's own kind. A reference is needed, because the flag
            // is set through it two lines further down.
            bool& dropped = waiting ? waitingDropped : finishedDropped;
            if (stays && dropped) (waiting ? waitingKeptAfterDrop : finishedKeptAfterDrop) = true;
            if (!stays) dropped = true;
            if (!stays && waiting) anyWaitingDropped = true;
            if (stays && !waiting) anyFinishedKept = true;
        }
        // Guards the test itself: if nothing had been dropped, the checks below would all pass
        // without saying anything.
        EXPECT_TRUE(finishedDropped || waitingDropped);
        EXPECT_FALSE(finishedKeptAfterDrop);
        EXPECT_FALSE(waitingKeptAfterDrop);
        // The rule across the two kinds: a waiting summary may be lost only if no finished record
        // from before the run is left.
        EXPECT_FALSE(anyWaitingDropped && anyFinishedKept);
        // Units, accounts and settings are all there.
        EXPECT_EQ(store.configuration().units.size(), units.size());
        EXPECT_EQ(store.configuration().accounts, scene.configuration.accounts);
        EXPECT_EQ(store.configuration().email, scene.configuration.email);
        // The pending count has to follow the trimming, or it would go on counting summaries whose
        // records are gone.
        EXPECT_EQ(store.pendingEmails(),
                  static_cast<int>(std::count_if(runs.begin(), runs.end(),
                                                 [](const RunRecord& r) { return r.notify && !r.emailSent; })));

        // The next start reads what was saved, and shows every unit.
        const std::vector<RunRecord> held = runs;
        scene.store.reset();
        scene.store = scene.env.makeStore();
        ASSERT_TRUE(settle(*scene.store));
        EXPECT_TRUE(scene.store->configurationIsReadable()) << scene.store->errorMessage().value_or("");
        EXPECT_EQ(scene.store->errorMessage(), std::nullopt);
        EXPECT_EQ(scene.store->configuration().units.size(), units.size());
        EXPECT_EQ(stored(scene.store->configuration().runs), stored(held));
    }
}

TEST(StoreRuns, ASaveThatWhatIsNeverDroppedWouldMakeTooLargeFailsAndKeepsTheFileStartUpReads) {
    // 20,000 bytes appear as "20 KB" in the message, so the size is given in units of 1,000.
    constexpr std::size_t limit = 20'000;
    BackupScene scene;
    scene.env.environment.configurationSizeLimit = limit;
    for (int i = 0; i < 4; ++i)
        scene.configuration.runs.push_back(makeRun(scene.unit, RunOutcome::succeeded, false, true));
    AppStore& store = scene.launch();
    ASSERT_TRUE(store.configurationIsReadable()) << store.errorMessage().value_or("");
    const std::string before = scene.env.configurationText();

    // A unit's name alone takes more than the file may hold.
    SyncUnit renamed = scene.unit;
    // 30,000 characters in a file limited to 20,000: even dropping the whole history could not
    // make this fit.
    renamed.name = std::string(30'000, 'x');
    store.updateUnit(renamed);
    EXPECT_EQ(store.errorMessage(),
              "The configuration could not be saved: its backups, accounts and settings take more than 20 KB. Remove a "
              "backup, then try again.");
    // The history was not given up for a save that failed anyway.
    EXPECT_EQ(stored(store.configuration().runs), stored(scene.configuration.runs));
    // The text is unchanged to the last byte, so the failed save did not touch the file at all.
    EXPECT_EQ(scene.env.configurationText(), before);

    scene.store.reset();
    scene.store = scene.env.makeStore();
    ASSERT_TRUE(settle(*scene.store));
    EXPECT_TRUE(scene.store->configurationIsReadable()) << scene.store->errorMessage().value_or("");
    // The old name comes back at the next start, since the renamed unit never reached the file.
    EXPECT_EQ(scene.store->configuration().units.at(0).name, scene.unit.name);
    EXPECT_EQ(scene.store->configuration().runs.size(), 4u);
}
