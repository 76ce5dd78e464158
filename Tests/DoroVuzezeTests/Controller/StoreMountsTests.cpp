// Mounted snapshots: explore, open and eject through the real mount component and disk-image
// helper, and the merged reconciliations that keep the table in step with the system.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "LockHolder.hpp"
#include "MountSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace std::chrono_literals;

namespace {

// Compared word for word with both the mount banner and the restore error, so the two refusals
// have to share this exact text.
constexpr const char* busyMessage = "This backup is already in use. Wait for the other job to finish.";
const fs::path helperPath = fs::path(TEST_DISK_IMAGE_HELPER);

// A unit with two snapshots on `Disk`, selected in a store whose volumes go below the test's
// folder.
class StoreMounts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(disk);
        // Two backups of the same unit, oldest first: made[0] holds a.txt with "alpha", and
        // made[1] holds "alpha 2" plus Folder/ and Folder/b.txt. The store lists them newest
        // first, so newest() and made[1] are the same snapshot.
        made = backUp(unit, disk,
                      {{{"a.txt", "alpha"}}, {{"a.txt", "alpha 2"}, {"Folder/", ""}, {"Folder/b.txt", "beta"}}});
        AppConfiguration stored;
        stored.units = {unit};
        env.writeConfiguration(stored);
        startStore();
    }

    // ASSERT_* returns from this helper only. When it fails during SetUp, gtest does not run the
    // test body, but a test that calls startStore() itself goes on to its next line with the
    // failure recorded.
    void startStore() {
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
        ASSERT_EQ(store->snapshots().size(), 2u);
    }

    // Skips the test where FUSE cannot be used.
    bool fuseUsable() {
        // The reason is kept instead of skipping here, because GTEST_SKIP returns only from the
        // function it stands in. REQUIRE_FUSE therefore expands in the test body and prints
        // skipReason from there.
        if (auto reason = fuseUnavailableReason()) {
            skipReason = "FUSE cannot be used here: " + *reason;
            return false;
        }
        return true;
    }

    // Mounts the newest snapshot and returns its entry.
    SnapshotMount::Mounted mountNewest() {
        // explore() must raise isExploring before it returns, which is why the next line can check
        // it without waiting. The flag drops again when the preparation ends, whether or not it
        // worked, so the issue and the table are checked separately afterwards.
        store->explore(newest());
        EXPECT_TRUE(store->isExploring());
        EXPECT_TRUE(waitUntil([&] { return !store->isExploring(); }, 60s));
        EXPECT_EQ(store->mountIssue(), std::nullopt);
        EXPECT_TRUE(store->mounted().contains(newest().id));
        // The EXPECT above does not stop the function, and at() would throw for an id that is not
        // in the table. A failed mount therefore yields an empty entry.
        return store->mounted().contains(newest().id) ? store->mounted().at(newest().id) : SnapshotMount::Mounted{};
    }

    Snapshot newest() const { return store->snapshots()[0]; }
    // A temporary SnapshotMount over the directory that also holds the registry lock mounts.lock,
    // made just to ask where the working folders go.
    fs::path workRoot() const { return SnapshotMount(env.dataDirectory / "MountedSnapshots").workRoot(); }
    // Runs the helper directly, past the store, so the table still lists the volume when this
    // returns. A test has to report an unmount, open the entry or start a new store for the entry
    // to go.
    static void detachFromOutside(const SnapshotMount::Mounted& entry) {
        const auto detached = runProgram(helperPath, {"detach", entry.volume.string()});
        ASSERT_EQ(detached.status, 0) << detached.output;
    }

    // Members are built in this order and destroyed in reverse. env comes first because the
    // members below take their paths from env.folder, and store comes last so that it is gone
    // before the cleanup, the variable and the folder are.
    AppTestEnvironment env;
    ScopedVariable runtime{"XDG_RUNTIME_DIR", (env.folder / "run").string()};
    MountCleanup cleanup{env.folder.path()};
    fs::path disk = env.folder / "Disk";
    SyncUnit unit = makeUnit("Team Photos", "sub-ann", disk);
    std::vector<Snapshot> made;
    std::string skipReason;
    std::unique_ptr<AppStore> store;
};

// Has to expand directly in a test body, where the return inside GTEST_SKIP ends the test. The
// do/while makes it one statement that takes a semicolon.
#define REQUIRE_FUSE()                                 \
    do {                                               \
        if (!fuseUsable()) GTEST_SKIP() << skipReason; \
    } while (false)

}  // namespace

TEST_F(StoreMounts, WithoutAFileManagerExploringAndOpeningSayWhereTheVolumeIs) {
    REQUIRE_FUSE();
    // The opener still records each folder it is asked for, but reports that it could not show it.
    // That is why folders() can be used for counting further down.
    env.opener->opensFolders = false;
    const SnapshotMount::Mounted entry = mountNewest();
    const std::string said = "The snapshot is mounted at \u201c" + entry.volume.string() +
                             "\u201d, but no file manager could be opened to show it.";
    EXPECT_EQ(store->errorMessage(), said);
    // Not a mount problem: the banner stays clear.
    EXPECT_EQ(store->mountIssue(), std::nullopt);

    // Cleared first, so that finding the same text again proves openMounted() set it and that it
    // is not left over from explore().
    store->setErrorMessage(std::nullopt);
    store->openMounted(entry.id);
    // One request came from the mount itself and the second comes from openMounted().
    ASSERT_TRUE(waitUntil([&] { return env.opener->folders().size() == 2; }));
    EXPECT_EQ(store->errorMessage(), said);
    store->eject(entry.id);
    EXPECT_TRUE(waitUntil([&] { return store->mounted().empty(); }, 30s));
}

TEST_F(StoreMounts, ExploreMountsTheSnapshotOpensItAndEjectForgetsIt) {
    REQUIRE_FUSE();
    const SnapshotMount::Mounted entry = mountNewest();

    EXPECT_EQ(entry.id, made[1].id);
    EXPECT_EQ(entry.unitID, unit.id);
    EXPECT_EQ(env.opener->folders(), std::vector<fs::path>{entry.volume});
    EXPECT_EQ(listTree(entry.volume), (std::vector<std::string>{"Folder/", "Folder/b.txt", "a.txt"}));
    EXPECT_EQ(readTextFile(entry.volume / "a.txt"), "alpha 2");

    // Already mounted: it is checked and opened again, nothing is prepared.
    store->explore(newest());
    // The flag stays down right after the call, unlike in mountNewest(): a snapshot already in the
    // table skips the preparation altogether.
    EXPECT_FALSE(store->isExploring());
    store->openMounted(entry.id);
    // Three requests in all: the mount, the repeated explore() and openMounted(). The image was
    // still created just once.
    ASSERT_TRUE(waitUntil([&] { return env.opener->folders().size() == 3; }));
    EXPECT_EQ(env.opener->folders()[2], entry.volume);
    EXPECT_EQ(env.mountTools->diskImageCalls("create"), 1);

    // While another process holds the component's registry the volume cannot be checked: it
    // might have been ejected, so nothing opens, and the table stays as it was.
    {
        // Lets the store's own checks finish first. One of them could otherwise hold mounts.lock
        // when the other process tries to take it.
        ASSERT_TRUE(settle(*store));
        LockHolderProcess registry(env.dataDirectory / "MountedSnapshots" / "mounts.lock");
        ASSERT_TRUE(registry.holdsLock()) << registry.answer();
        store->openMounted(entry.id);
        // The check, the direct reconciliation and the one it asks for all find the registry held.
        ASSERT_TRUE(settle(*store));
        // Still the three requests from before. A registry that cannot be read counts neither as
        // proof that the volume is there nor as proof that it is gone, so the entry is also
        // compared whole.
        EXPECT_EQ(env.opener->folders().size(), 3u);
        EXPECT_EQ(store->mounted().at(entry.id), entry);
    }

    store->eject(entry.id);
    ASSERT_TRUE(waitUntil([&] { return store->mounted().empty(); }, 30s));
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry.volume));
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    // A reconciliation may still follow the eject. Settling before the last check shows that it
    // does not bring the entry back.
    ASSERT_TRUE(settle(*store));
    EXPECT_TRUE(store->mounted().empty());
}

TEST_F(StoreMounts, EjectWhileAFileIsOpenKeepsTheVolumeAndSaysWhyUntilItSucceeds) {
    REQUIRE_FUSE();
    const SnapshotMount::Mounted entry = mountNewest();
    ASSERT_TRUE(settle(*store));
    // The open descriptor is what keeps the volume busy. O_CLOEXEC keeps programs started
    // meanwhile from inheriting it across exec, so the ::close() below really is the last one.
    const int open = ::open((entry.volume / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const int reconciled = env.mountTools->diskImageCalls("info");

    store->eject(entry.id);
    const std::string inUse = "The snapshot is in use. Close files opened from it and try ejecting again.";
    ASSERT_TRUE(waitUntil([&] { return store->mountIssue() == inUse; }, 30s));
    // The message of a user's operation is also held apart from the shown issue. A reconciliation
    // that finds nothing wrong can then leave it standing, as the checks after settle() require.
    EXPECT_EQ(store->operationMountIssue(), inUse);
    EXPECT_TRUE(store->mounted().contains(entry.id));
    // The reconciliation that follows the eject keeps the message and the entry.
    ASSERT_TRUE(settle(*store));
    // One further inventory is not enough here: from a baseline of n the count has to reach at
    // least n + 2, so that a reconciliation after the refused eject is covered.
    EXPECT_GT(env.mountTools->diskImageCalls("info"), reconciled + 1);
    EXPECT_EQ(store->mountIssue(), inUse);
    EXPECT_TRUE(store->mounted().contains(entry.id));
    EXPECT_EQ(readTextFile(entry.volume / "a.txt"), "alpha 2");

    ::close(open);
    // With the file closed the same call succeeds, and success is what clears both the shown issue
    // and the operation's own.
    store->eject(entry.id);
    ASSERT_TRUE(waitUntil([&] { return store->mounted().empty(); }, 30s));
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_EQ(store->operationMountIssue(), std::nullopt);
}

TEST_F(StoreMounts, AVolumeUnmountedFromOutsideIsForgottenByTheNextReconciliation) {
    REQUIRE_FUSE();
    {
        SCOPED_TRACE("the system reports the unmount");
        const SnapshotMount::Mounted entry = mountNewest();
        ASSERT_TRUE(settle(*store));
        detachFromOutside(entry);
        emit env.workspace->didUnmount();
        ASSERT_TRUE(waitUntil([&] { return store->mounted().empty(); }));
        ASSERT_TRUE(settle(*store));
        EXPECT_FALSE(fs::exists(entry.workingDirectory));
        EXPECT_EQ(store->mountIssue(), std::nullopt);
    }
    {
        SCOPED_TRACE("opening finds it gone");
        const SnapshotMount::Mounted entry = mountNewest();
        ASSERT_TRUE(settle(*store));
        // Counted from here because each mountNewest() has already opened a folder.
        const std::size_t opened = env.opener->folders().size();
        detachFromOutside(entry);
        // No unmount is reported this time. The check that openMounted() makes before opening is
        // what finds the volume gone, drops the entry and removes its working folder.
        store->openMounted(entry.id);
        ASSERT_TRUE(waitUntil([&] { return store->mounted().empty(); }));
        ASSERT_TRUE(settle(*store));
        EXPECT_EQ(env.opener->folders().size(), opened);
        EXPECT_FALSE(fs::exists(entry.workingDirectory));
    }
}

TEST_F(StoreMounts, OpeningWhileABackgroundReconciliationHoldsTheRegistryOpensOnlyAVolumeStillMounted) {
    REQUIRE_FUSE();
    // Both passes share one store. Each ends with an empty table, by the outside detach or by the
    // eject at its end, so that the next mountNewest() prepares a fresh volume.
    for (const bool ejectedOutside : {true, false}) {
        SCOPED_TRACE(ejectedOutside ? "ejected in the file manager" : "still mounted");
        const SnapshotMount::Mounted entry = mountNewest();
        ASSERT_TRUE(settle(*store));
        const std::size_t opened = env.opener->folders().size();
        if (ejectedOutside) detachFromOutside(entry);

        // The reconciliation that follows a mount or an unmount holds the registry as the user
        // clicks: the volume can be checked only after it.
        env.mountTools->holdInventory(true);
        store->scheduleMountReconcile();
        // Waits for the inventory to be blocked as well as for the flag, since the click must fall
        // while the registry is held and not just before.
        ASSERT_TRUE(waitUntil([&] { return env.mountTools->waitingInventories() == 1 && store->reconciling(); }));
        store->openMounted(entry.id);
        // The condition is never true, so this simply lets 300 ms pass. An opening that did not
        // wait for the registry would show up in the count on the next line.
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(env.opener->folders().size(), opened);
        env.mountTools->holdInventory(false);
        ASSERT_TRUE(settle(*store, 30s));

        if (ejectedOutside) {
            EXPECT_EQ(env.opener->folders().size(), opened);
            EXPECT_TRUE(store->mounted().empty());
            EXPECT_FALSE(fs::exists(entry.workingDirectory));
        } else {
            // Exactly one opening: the click made while the registry was held is delayed, neither
            // lost nor repeated.
            ASSERT_EQ(env.opener->folders().size(), opened + 1);
            EXPECT_EQ(env.opener->folders().back(), entry.volume);
            EXPECT_EQ(readTextFile(env.opener->folders().back() / "a.txt"), "alpha 2");
            store->eject(entry.id);
            ASSERT_TRUE(waitUntil([&] { return store->mounted().empty(); }, 30s));
            ASSERT_TRUE(settle(*store));
        }
        EXPECT_EQ(store->mountIssue(), std::nullopt);
    }
}

TEST_F(StoreMounts, AfterTheAppEndsWithAVolumeMountedTheNextStartFindsItOrRemovesOnlyItsOwnLeftovers) {
    REQUIRE_FUSE();
    const SnapshotMount::Mounted entry = mountNewest();
    ASSERT_TRUE(settle(*store));
    // The controller never ejects when it ends, so this leaves what a crash leaves.
    store.reset();

    startStore();
    ASSERT_EQ(store->mounted().size(), 1u);
    // The new store has no memory of the mount, so an equal entry means that id, volume and
    // working folder were all found again from what is on disk and in the system.
    EXPECT_EQ(store->mounted().at(entry.id), entry);
    EXPECT_EQ(readTextFile(entry.volume / "a.txt"), "alpha 2");
    store.reset();

    // Ejected from outside while the app was not running; a folder of someone else's beside it.
    detachFromOutside(entry);
    // A folder in the work root that the registry knows nothing of. The cleanup at the next start
    // must go by its own records and not by what lies in the folder.
    writeTextFile(workRoot() / "Stranger" / "keep.txt", "not ours");
    startStore();
    EXPECT_TRUE(store->mounted().empty());
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    EXPECT_EQ(readTextFile(workRoot() / "Stranger" / "keep.txt"), "not ours");
}

TEST_F(StoreMounts, WhileABackupHoldsTheLockMountAndRestoreAreRefusedAndTheBannerStaysUntilAMountSucceeds) {
    // The lock is the backup repository's own, held by another process as a running backup would
    // hold it. No volume is needed for the refusals, so this part also runs where FUSE cannot be
    // used.
    auto backup = std::make_unique<LockHolderProcess>(BackupRepository(disk, unit.id).root / ".lock");
    ASSERT_TRUE(backup->holdsLock()) << backup->answer();

    store->explore(newest());
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }, 30s));
    EXPECT_EQ(store->mountIssue(), busyMessage);
    EXPECT_EQ(store->operationMountIssue(), busyMessage);
    EXPECT_TRUE(store->mounted().empty());
    // The reconciliation that follows finds nothing wrong, and the message stays.
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->mountIssue(), busyMessage);
    EXPECT_TRUE(listTree(workRoot()).empty());

    const fs::path chosen = env.folder / "Chosen";
    fs::create_directories(chosen);
    env.chooser->folders.push_back(chosen);
    // restore() shares the isExploring flag with explore(), but reports its refusal in
    // errorMessage and not in the mount banner.
    store->restore(newest());
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }));
    EXPECT_EQ(store->errorMessage(), busyMessage);
    EXPECT_TRUE(listTree(chosen).empty());

    backup.reset();
    // Everything above has already been checked, so a machine without FUSE skips only the final
    // mount.
    if (!fuseUsable()) GTEST_SKIP() << skipReason;
    mountNewest();
    EXPECT_EQ(store->operationMountIssue(), std::nullopt);
}

TEST_F(StoreMounts, RetryClearsAFailedMountsMessageAndReconcilesAgain) {
    // Removes the snapshot's record after the store has listed it, so newest() still returns
    // made[1] and the failure comes from the mount and not from the list.
    fs::remove(BackupRepository(disk, unit.id).root / "Snapshots" / (made[1].id.string() + ".json"));
    store->explore(newest());
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }, 30s));
    EXPECT_EQ(store->mountIssue(),
              "This snapshot is no longer in the backup. It may have been removed by history cleanup.");
    // The list drops the snapshot that went.
    ASSERT_TRUE(settle(*store));
    ASSERT_EQ(store->snapshots().size(), 1u);
    EXPECT_TRUE(store->mountIssue());
    const int reconciled = env.mountTools->diskImageCalls("info");

    // What the banner's Retry does.
    store->setOperationMountIssue(std::nullopt);
    store->setMountIssue(std::nullopt);
    store->scheduleMountReconcile();
    ASSERT_TRUE(settle(*store));
    // One inventory for one request: clearing the two messages must not start a reconciliation by
    // itself.
    EXPECT_EQ(env.mountTools->diskImageCalls("info"), reconciled + 1);
    EXPECT_EQ(store->mountIssue(), std::nullopt);
}

// The detail pane hands over a snapshot of the published list; whoever sees the preparation
// start may replace that list, and the snapshot asked for is still the one mounted.
TEST_F(StoreMounts, ExploreMountsTheSnapshotAskedForWhenTheListChangesAsItStarts) {
    REQUIRE_FUSE();
    // The slot runs inside explore(), at the moment the flag goes up, and empties the list while
    // the call is still under way.
    QObject::connect(store.get(), &AppStore::isExploringChanged, [&] {
        if (store->isExploring()) store->setSnapshots({});
    });

    // Passes a reference into the published list on purpose. newest() returns a copy, which would
    // outlive the replaced list and prove nothing.
    store->explore(store->snapshots()[0]);
    ASSERT_TRUE(waitUntil([&] { return !store->isExploring(); }, 60s));

    EXPECT_EQ(store->mountIssue(), std::nullopt) << *store->mountIssue();
    ASSERT_TRUE(store->mounted().contains(made[1].id));
    EXPECT_EQ(readTextFile(store->mounted().at(made[1].id).volume / "a.txt"), "alpha 2");
}

TEST_F(StoreMounts, ExploreDoesNothingWithoutASelectionOrWhileARestoreIsPrepared) {
    // Copied while the unit is still selected, so it stays valid whatever deselecting does to the
    // list.
    const Snapshot snapshot = newest();
    store->setSelectedUnitID(std::nullopt);
    store->explore(snapshot);
    EXPECT_FALSE(store->isExploring());

    store->setSelectedUnitID(unit.id);
    const fs::path chosen = env.folder / "Chosen";
    fs::create_directories(chosen);
    env.chooser->folders.push_back(chosen);
    store->restore(snapshot);
    // restore() raises the flag before it returns, so the explore() on the next line meets a
    // preparation already running and has to give way.
    ASSERT_TRUE(store->isExploring());
    store->explore(snapshot);
    ASSERT_TRUE(settle(*store));

    EXPECT_EQ(env.mountTools->diskImageCalls("create"), 0);
    EXPECT_TRUE(store->mounted().empty());
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_EQ(listTree(chosen).size(), 4u);  // the restored folder and its three items
    EXPECT_TRUE(listTree(workRoot()).empty());
}

TEST(StoreMountRequests, ABurstGivesOneReconciliationAndRequestsDuringOneGiveExactlyOneMore) {
    AppTestEnvironment env;
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    // Each reconciliation asks the helper for "info" once, so the number of these calls is the
    // number of reconciliations. Start-up accounts for one.
    const int startUp = env.mountTools->diskImageCalls("info");
    EXPECT_EQ(startUp, 1);

    for (int i = 0; i < 10; ++i) store->scheduleMountReconcile();
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(env.mountTools->diskImageCalls("info"), startUp + 1);

    env.mountTools->holdInventory(true);
    store->scheduleMountReconcile();
    ASSERT_TRUE(waitUntil([&] { return env.mountTools->waitingInventories() == 1; }));
    EXPECT_TRUE(store->reconciling());
    for (int i = 0; i < 3; ++i) store->scheduleMountReconcile();
    // Only the running reconciliation is left once the requests have queued themselves.
    ASSERT_TRUE(waitUntil([&] { return store->tasks().runningTasks() == 1; }));
    env.mountTools->holdInventory(false);
    ASSERT_TRUE(settle(*store));
    // Counted from start-up: one for the burst of ten, one that was held, and one for the three
    // requests made during it, which gives startUp + 3.
    EXPECT_EQ(env.mountTools->diskImageCalls("info"), startUp + 3);
    EXPECT_FALSE(store->reconciling());
}

TEST(StoreMountRequests, AnUnmountAsksTwiceAndAWakeOrMountOnce) {
    AppTestEnvironment env;
    env.environment.timings.unmountFollowUp = 300ms;  // longer than the merging, so both run
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    const int startUp = env.mountTools->diskImageCalls("info");

    emit env.workspace->didUnmount();
    ASSERT_TRUE(settle(*store));
    // The first reconciliation follows the signal and the second comes 300 ms later. With a
    // shorter follow-up the two would merge into one.
    EXPECT_EQ(env.mountTools->diskImageCalls("info"), startUp + 2);

    emit env.workspace->didWake();
    emit env.workspace->didMount();
    // Wake and mount arrive together and are merged, adding one to the two before. The settle()
    // that follows gives a fourth the chance to show itself.
    ASSERT_TRUE(waitUntil([&] { return env.mountTools->diskImageCalls("info") == startUp + 3; }));
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(env.mountTools->diskImageCalls("info"), startUp + 3);
}

TEST_F(StoreMounts, AnEjectThatMeetsABackgroundReconciliationWaitsForItInsteadOfFailing) {
    REQUIRE_FUSE();
    const SnapshotMount::Mounted entry = mountNewest();
    ASSERT_TRUE(settle(*store));

    // A reconciliation that holds the registry while the user ejects.
    env.mountTools->holdInventory(true);
    store->scheduleMountReconcile();
    ASSERT_TRUE(waitUntil([&] { return env.mountTools->waitingInventories() == 1 && store->reconciling(); }));
    store->eject(entry.id);
    waitUntil([] { return false; }, 300ms);  // the eject meets the busy registry meanwhile
    // The eject is neither done nor refused yet. It has to wait for the registry, because
    // reporting a busy registry as a failed eject would put a message in the banner.
    EXPECT_TRUE(store->mounted().contains(entry.id));
    env.mountTools->holdInventory(false);

    ASSERT_TRUE(waitUntil([&] { return !store->mounted().contains(entry.id); }, 20s));
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry.volume / "a.txt"));
}
