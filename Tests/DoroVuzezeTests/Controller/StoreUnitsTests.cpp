// Adding, editing and removing backup units.
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "BackupTestSupport.hpp"
#include "MountSupport.hpp"
#include "System/Base64.hpp"
#include "System/Bookmark.hpp"
#include "TestWorld.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// A store over a configuration with the given units; `Disk` is an existing destination folder.
struct UnitsFixture {
    // The destination folder exists before the store starts. Without arguments the store begins
    // with no units and so with nothing selected.
    explicit UnitsFixture(std::vector<SyncUnit> units = {}) {
        fs::create_directories(disk);
        TestWorld world;
        world.configuration.units = std::move(units);
        store = world.start(env);
    }

    // Replaces the configuration file with a folder, so that every later save fails.
    void breakSaving() {
        // Called once the store has loaded its configuration, so loading is not affected. The
        // stored file cannot be read back afterwards either, which is why the tests that use this
        // look at the store's memory.
        const fs::path file = env.dataDirectory / "Configuration.json";
        fs::remove(file);
        writeTextFile(file / "occupied", "x");
    }

    // The order of these members matters: `disk` is built from `env`, and `store`, declared last,
    // is destroyed first, while its environment still exists.
    AppTestEnvironment env;
    fs::path disk = env.folder / "Disk";
    std::unique_ptr<AppStore> store;
};

// Turns a task that returns a path into one that returns nothing, the form failureOfTask is given
// here. The path is taken by value so that the coroutine owns it; the store and `resolved` are
// references and must outlive the task. If resolving throws, `resolved` keeps its old value.
Task<void> resolveInto(AppStore& store, fs::path chosen, std::optional<fs::path>& resolved) {
    resolved = co_await store.resolveDestination(std::move(chosen));
}

}  // namespace

TEST(StoreUnits, ANewBackupRunsDailyAtNineKeepsEverythingIsBlueAndSendsEverySummary) {
    // The time and the calendar are handed in, so the expected next run can be worked out from the
    // same values.
    const Date now(800'000'000);
    const CalendarContext calendar = CalendarContext::current();
    const DriveLocation source{"folder-1", "Photos", std::nullopt};
    const SyncUnit unit = AppStore::newUnit("Photos", "sub-ann", source, "/media/disk", Bytes{1, 2}, now, calendar);
    EXPECT_EQ(unit.name, "Photos");
    EXPECT_EQ(unit.accountID, "sub-ann");
    EXPECT_EQ(unit.source, source);
    EXPECT_EQ(unit.destinationPath, "/media/disk");
    EXPECT_EQ(unit.destinationBookmark, (Bytes{1, 2}));
    // Hour 9, minute 0, weekday 2. The weekday has no effect on a daily schedule but is already
    // there if the user switches to weekly.
    EXPECT_EQ(unit.schedule, (BackupSchedule{ScheduleFrequency::daily, 9, 0, 2}));
    EXPECT_EQ(unit.nextRun, unit.schedule.next(now, calendar));
    // No retention limit means that snapshots are kept for good.
    EXPECT_FALSE(unit.retentionDays);
    EXPECT_EQ(unit.theme, AccentTheme::blue);
    EXPECT_EQ(unit.notifications, NotificationPolicy::all);
    // Two calls with the same name, account and source still give different ids, so one folder can
    // be backed up by two separate units.
    EXPECT_NE(AppStore::newUnit("Photos", "sub-ann", source, "/media/disk", {}, now, calendar).id, unit.id);
}

TEST(StoreUnits, ADestinationIsResolvedThroughItsLinksAndRefusedInsideAGoogleDriveFolder) {
    UnitsFixture f;
    fs::create_directory_symlink(f.disk, f.env.folder / "Link");
    std::optional<fs::path> resolved;
    // The chosen path goes through a symbolic link and ends in a dot; both must be gone from the
    // result. It is compared with the canonical path because the test folder may itself lie behind
    // a link.
    ASSERT_EQ(failureOfTask(*f.store, resolveInto(*f.store, f.env.folder / "Link" / ".", resolved)), "(no error)");
    EXPECT_EQ(resolved, fs::canonical(f.disk));

    // This folder really exists, so the refusal comes from where it lies and not from a missing
    // path.
    const fs::path synced = f.env.folder / "Library/CloudStorage/GoogleDrive-ann@example.com/My Drive";
    fs::create_directories(synced);
    // Cleared so that the last check can tell a refused path from the one resolved above.
    resolved.reset();
    EXPECT_EQ(failureOfTask(*f.store, resolveInto(*f.store, synced, resolved)),
              "Google Drive cannot be a backup destination. Choose a local disk or NAS folder.");
    EXPECT_FALSE(resolved);
}

TEST(StoreUnits, CreatingABackupReferencesItsDestinationAndAddsItWithTheDefaults) {
    UnitsFixture f;
    const DriveLocation source{"folder-1", "Photos", std::nullopt};
    ASSERT_EQ(failureOfTask(*f.store, f.store->createUnit("Photos", "sub-ann", source, f.disk)), "(no error)");

    ASSERT_EQ(f.store->configuration().units.size(), 1u);
    // A reference into the store's list. It stays usable to the end of the test because the second
    // attempt adds nothing; an add that succeeded could move the entries.
    const SyncUnit& unit = f.store->configuration().units[0];
    EXPECT_EQ(f.store->selectedUnitID(), unit.id);
    // The id and the bookmark cannot be predicted, so they are copied from the stored unit. Every
    // other field, including the next run, must equal what newUnit gives for the store's own time
    // and calendar.
    SyncUnit expected = AppStore::newUnit("Photos", "sub-ann", source, f.disk, unit.destinationBookmark, f.store->now(),
                                          f.store->calendar());
    expected.id = unit.id;
    EXPECT_EQ(unit, expected);
    // Compares the folders themselves, since the bookmark may resolve to another spelling of the
    // same path.
    EXPECT_TRUE(fs::equivalent(Bookmark::resolve(unit.destinationBookmark).path, f.disk));
    EXPECT_NO_THROW(BackupRepository(f.disk, unit.id).validate());
    EXPECT_EQ(f.env.storedConfiguration().units, f.store->configuration().units);

    // A destination that cannot be referenced adds nothing; the caller gets the reason.
    const std::string failure =
        failureOfTask(*f.store, f.store->createUnit("Gone", "sub-ann", source, f.env.folder / "Gone"));
    EXPECT_NE(failure, "(no error)");
    EXPECT_EQ(f.store->configuration().units.size(), 1u);
    EXPECT_EQ(f.store->selectedUnitID(), unit.id);
}

TEST(StoreUnits, AddingIsRefusedWhileTheConfigurationIsUnreadableBeforeTheDestinationIsTouched) {
    AppTestEnvironment env;
    AppConfiguration newer;
    newer.schemaVersion = 2;
    newer.units = {makeUnit("Kept", "sub-ann", env.folder / "Disk")};
    env.writeConfiguration(newer);
    // Present but empty: the add has a usable destination, so the unreadable configuration is the
    // one reason left to refuse it.
    fs::create_directories(env.folder / "Disk");
    auto store = env.makeStore();
    ASSERT_FALSE(store->configurationIsReadable());

    const SyncUnit added = makeUnit("New", "sub-ann", env.folder / "Disk");
    EXPECT_EQ(failureOfTask(*store, store->addUnit(added, env.folder / "Disk")), "Configuration is unavailable.");

    // A repository created before the check would leave files here.
    EXPECT_TRUE(listTree(env.folder / "Disk").empty());
    ASSERT_EQ(store->configuration().units.size(), 1u);
    EXPECT_EQ(store->configuration().units[0].name, "Kept");
    EXPECT_FALSE(store->selectedUnitID());  // the start-up stopped before choosing one
}

TEST(StoreUnits, AddingToADestinationTheRepositoryRefusesAddsNothing) {
    UnitsFixture f;
    const std::string savedBefore = f.env.configurationText();
    writeTextFile(f.env.folder / "AFile", "x");
    const SyncUnit other = makeUnit("Other", "sub-ann", f.disk);
    // Builds a genuine repository for one unit and then moves it to where the other unit's
    // repository belongs. The folder is intact, and only the identity recorded in it is wrong.
    BackupRepository(f.disk, other.id).initialize();
    SyncUnit intruder = makeUnit("Intruder", "sub-ann", f.disk);
    // The other unit's repository under this unit's name: its identity does not match.
    fs::rename(BackupRepository(f.disk, other.id).root, BackupRepository(f.disk, intruder.id).root);

    struct Case {
        const char* name;
        SyncUnit unit;
        fs::path destination;
        std::string message;
    };
    // The escaped bytes are the UTF-8 form of the curly quotes around the path. Each message must
    // match in full, since it tells the user which of the three problems to solve.
    const std::vector<Case> cases = {
        {"a file", makeUnit("A", "sub-ann", f.env.folder / "AFile"), f.env.folder / "AFile",
         "Choose an existing destination folder."},
        {"missing", makeUnit("B", "sub-ann", f.env.folder / "Gone"), f.env.folder / "Gone",
         "The folder \xE2\x80\x9C" + (f.env.folder / "Gone").string() +
             "\xE2\x80\x9D could not be opened: No such file or directory."},
        {"another unit's repository", intruder, f.disk,
         "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, to show that a refused add neither creates nor repairs
        // anything on the destination.
        const auto before = treeState(f.env.folder.path() / "Disk");
        EXPECT_EQ(failureOfTask(*f.store, f.store->addUnit(c.unit, c.destination)), c.message);
        EXPECT_TRUE(f.store->configuration().units.empty());
        EXPECT_FALSE(f.store->selectedUnitID());
        EXPECT_EQ(treeState(f.env.folder.path() / "Disk"), before);
    }
    EXPECT_EQ(f.env.configurationText(), savedBefore);
}

TEST(StoreUnits, AddingCreatesTheRepositoryStoresAndSelectsTheUnitAndListsItsSnapshots) {
    const SyncUnit first = makeUnit("First", "sub-ann", fs::path("/nowhere"));
    UnitsFixture f({first});
    // Start-up selects the first unit, so the selection checked further down must have been moved
    // by the add.
    ASSERT_EQ(f.store->selectedUnitID(), first.id);

    // A repository already there is validated and kept, with its history.
    const SyncUnit added = makeUnit("Photos", "sub-ann", f.disk);
    // Two snapshots made before the store knows the unit, returned oldest first.
    const auto made = backUp(added, f.disk, {{{"a.txt", "alpha"}}, {{"a.txt", "alpha 2"}}});
    SyncUnit fresh = makeUnit("Fresh", "sub-ann", f.disk);

    ASSERT_EQ(failureOfTask(*f.store, f.store->addUnit(added, f.disk)), "(no error)");

    EXPECT_EQ(f.store->selectedUnitID(), added.id);
    ASSERT_EQ(f.store->configuration().units.size(), 2u);
    EXPECT_EQ(f.store->configuration().units[1], added);
    EXPECT_EQ(f.env.storedConfiguration().units, f.store->configuration().units);
    // The add can end before the list has been read, so the test waits for the snapshots to
    // appear.
    ASSERT_TRUE(waitUntil([&] { return f.store->snapshots().size() == 2; }));
    // The store lists the newest snapshot first, hence the second one made at index 0.
    EXPECT_EQ(f.store->snapshots()[0].id, made[1].id);
    EXPECT_FALSE(f.store->destinationIssue());

    ASSERT_EQ(failureOfTask(*f.store, f.store->addUnit(fresh, f.disk)), "(no error)");
    const BackupRepository repository(f.disk, fresh.id);
    // Only the owner may enter a repository that the add creates.
    EXPECT_EQ(modeOf(repository.root), 0700u);
    EXPECT_NO_THROW(repository.validate());
    EXPECT_EQ(f.store->selectedUnitID(), fresh.id);
    // The list of the unit selected before held two snapshots. Waiting until the store has settled
    // makes sure the empty list belongs to the new unit.
    ASSERT_TRUE(settle(*f.store));
    EXPECT_TRUE(f.store->snapshots().empty());
    EXPECT_FALSE(f.store->destinationIssue());
    EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage::measure({}));
}

// A new backup's first snapshot starts once its list has been read, unless another backup runs
// by then or the new one was removed meanwhile.
TEST(StoreUnits, AddingStartsTheFirstSnapshotOnlyWhenIdleAndTheUnitIsStillThere) {
    // What happens between the add and the end of its first listing; the first snapshot is
    // expected for `nothing` alone.
    enum class Meanwhile { nothing, anotherRuns, removed };
    const std::vector<std::pair<const char*, Meanwhile>> cases = {
        {"idle", Meanwhile::nothing},
        {"another backup runs", Meanwhile::anotherRuns},
        {"removed before its list was read", Meanwhile::removed},
    };
    for (const auto& [name, meanwhile] : cases) {
        SCOPED_TRACE(name);
        BackupScene scene;
        const SyncUnit added = scene.addUnit("Photos");
        // The scene prepared the unit like any other; taking it out again before launch() leaves a
        // complete unit that the store does not know yet.
        scene.configuration.units.pop_back();  // not configured yet
        scene.putFiles(added, 1);
        Gate drive;
        // Holds every listing or download request at the gate and answers from the fake Drive once
        // it opens. A closed gate therefore keeps a run in progress for as long as the test needs.
        scene.hold("GET", "/drive/v3/files(/.*)?", drive,
                   [&](const FakeRequest& request) { return scene.drive.handle(request); });
        if (meanwhile != Meanwhile::anotherRuns) drive.open();
        AppStore& store = scene.launch();
        if (meanwhile == Meanwhile::anotherRuns) {
            store.run(scene.unit, 0);
            // Once a request has reached the gate, the other backup is certain to be running when
            // the add begins.
            ASSERT_TRUE(waitUntil([&] { return drive.arrived() >= 1; }));
        }
        // The user removes it at once: queued, so it comes after the add, before the listing ends.
        if (meanwhile == Meanwhile::removed) {
            // The queued connection delivers the change from the event loop, not from within the
            // add's own call. Removing the unit changes the selection and so raises the signal
            // again, but the id no longer matches and the removal happens once.
            QObject::connect(
                &store, &AppStore::selectedUnitIDChanged, &store,
                [&] {
                    if (store.selectedUnitID() == added.id) store.removeUnit(added);
                },
                Qt::QueuedConnection);
        }

        ASSERT_EQ(failureOfTask(store, store.addUnit(added, added.destinationPath)), "(no error)");
        // Everything the add started has ended; only the other backup may still run.
        const std::size_t others = meanwhile == Meanwhile::anotherRuns ? 1 : 0;
        ASSERT_TRUE(waitUntil([&] { return store.tasks().runningTasks() == others; }));
        drive.open();
        ASSERT_TRUE(scene.waitIdle());

        std::vector<RunRecord> runsOfAdded;
        // The history also holds the other backup's run, so the records are picked by unit id.
        for (const auto& record : store.configuration().runs) {
            if (record.unitID == added.id) runsOfAdded.push_back(record);
        }
        if (meanwhile == Meanwhile::nothing) {
            ASSERT_EQ(runsOfAdded.size(), 1u);
            EXPECT_EQ(runsOfAdded[0].outcome, RunOutcome::succeeded);
            // The first snapshot is not a late one, so no missed occurrences are recorded.
            EXPECT_FALSE(runsOfAdded[0].missedRuns);
            EXPECT_EQ(store.selectedUnitID(), added.id);
        } else {
            EXPECT_TRUE(runsOfAdded.empty());
            EXPECT_TRUE(scene.repositorySnapshots(added).empty());
        }
        // The message is dereferenced only when the expectation fails, and then there is one.
        EXPECT_FALSE(store.errorMessage()) << *store.errorMessage();
    }
}

TEST(StoreUnits, AFailedSaveWhenAddingKeepsTheUnitSelectedAndTheRepositoryInPlace) {
    UnitsFixture f;
    f.breakSaving();
    const SyncUnit added = makeUnit("Photos", "sub-ann", f.disk);

    const std::string message = failureOfTask(*f.store, f.store->addUnit(added, f.disk));

    // The add fails for its caller with a message that names the file, although the unit itself
    // has been added.
    EXPECT_NE(message.find("Configuration.json"), std::string::npos) << message;
    // Nothing is rolled back: the repository is on the disk by now, and keeping the unit keeps it
    // reachable.
    ASSERT_EQ(f.store->configuration().units.size(), 1u);
    EXPECT_EQ(f.store->selectedUnitID(), added.id);
    EXPECT_NO_THROW(BackupRepository(f.disk, added.id).validate());
}

TEST(StoreUnits, UpdatingRecomputesTheNextRunOnlyWhenTheScheduleChanged) {
    SyncUnit unit = makeUnit("Docs", "sub-ann", fs::path("/nowhere"));
    unit.schedule = BackupSchedule{ScheduleFrequency::daily, 9, 30, 1};
    unit.nextRun = Date(700000000);
    UnitsFixture f({unit});
    // Puts the clock well past the stored next run, so a next run counted from now cannot be
    // mistaken for the old one.
    f.env.clock->set(Date(800000000));
    const Date now(800000000);

    struct Case {
        const char* name;
        std::function<void(SyncUnit&)> edit;
        std::optional<Date> expectedNext;
    };
    // Must agree with the calendar the store uses in the test environment, or the expected times
    // would differ.
    const CalendarContext calendar("Europe/Berlin", "en_US");
    const BackupSchedule hourly{ScheduleFrequency::hourly, 9, 30, 1};
    const BackupSchedule weekly{ScheduleFrequency::weekly, 9, 30, 3};
    // The cases build on each other, since each edits what the one before it stored. The first
    // moves the next run from 700000000 to 723456789, which is later and therefore kept although
    // it is already past.
    const std::vector<Case> cases = {
        {"renamed only: the given next run is kept (a later one; an earlier one is a stale copy's)",
         [](SyncUnit& u) {
             u.name = "Documents";
             u.nextRun = Date(723456789);
             u.lastDigestAt = Date(5);
         },
         Date(723456789)},
        {"hourly from now", [&](SyncUnit& u) { u.schedule = hourly; }, hourly.next(now, calendar)},
        {"weekday changed", [&](SyncUnit& u) { u.schedule = weekly; }, weekly.next(now, calendar)},
        {"manual: no next run", [](SyncUnit& u) { u.schedule.frequency = ScheduleFrequency::manual; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, as an editor would hold it; the store changes only through updateUnit.
        SyncUnit edited = f.store->configuration().units[0];
        c.edit(edited);
        f.store->updateUnit(edited);
        const SyncUnit& stored = f.store->configuration().units[0];
        EXPECT_EQ(stored.nextRun, c.expectedNext);
        EXPECT_EQ(stored.schedule, edited.schedule);
        EXPECT_EQ(stored.name, edited.name);
        EXPECT_EQ(f.env.storedConfiguration().units[0], stored);
    }
    // Set by the first case and carried through the three schedule changes after it.
    EXPECT_EQ(f.store->configuration().units[0].lastDigestAt, Date(5));
    EXPECT_FALSE(f.store->errorMessage());
}

// The settings sheet hands back the copy it opened with; a digest sent meanwhile stays counted.
TEST(StoreUnits, UpdatingNeverMovesTheLastDigestBack) {
    SyncUnit unit = makeUnit("Docs", "sub-ann", fs::path("/nowhere"));
    unit.lastDigestAt = Date(800000000);
    UnitsFixture f({unit});
    // The later of the stored and the given time wins, and no time counts as earlier than any. The
    // case with 900000000 must come last because it raises the stored time, and the first two
    // expect 800000000.
    const std::vector<std::pair<std::optional<Date>, Date>> cases = {
        {std::nullopt, Date(800000000)},     // a copy from before the first digest
        {Date(700000000), Date(800000000)},  // a copy from before the last digest
        {Date(900000000), Date(900000000)},  // a later time is taken
    };
    for (const auto& [given, expected] : cases) {
        SyncUnit edited = f.store->configuration().units[0];
        edited.name = "Documents";
        edited.lastDigestAt = given;
        f.store->updateUnit(edited);
        EXPECT_EQ(f.store->configuration().units[0].lastDigestAt, expected);
        EXPECT_EQ(f.env.storedConfiguration().units[0].lastDigestAt, expected);
        EXPECT_EQ(f.store->configuration().units[0].name, "Documents");
    }
}

// A settings sheet works on a copy of the unit. When the unit's scheduled run ends while the
// sheet is open, saving the sheet must not make the unit due again at once.
TEST(StoreUnits, SavingSettingsOpenedBeforeARunEndedKeepsTheNextRunThatRunSet) {
    struct Case {
        const char* name;
        int rcloneExit;
        double nextRunAfterEnd;  // seconds after the run's end
    };
    // Counted from the scene's start at 10:00: 17 hours lead to the regular 03:00, and 900 seconds
    // to a retry at 10:15.
    const std::vector<Case> cases = {
        {"succeeded: the regular next time", 0, 17 * 3600},
        {"failed: retried in 15 minutes", 3, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        scene.configuration.units[0].nextRun = BackupScene::start.adding(-60);  // due: start-up's tick runs it
        scene.putFiles(scene.unit, 1);
        scene.rclone.exitStatus = c.rcloneExit;
        scene.rclone.write();
        // Copied before the run, so it still carries a next run one minute in the past.
        const SyncUnit sheetCopy = scene.configuration.units[0];
        AppStore& store = scene.launch();
        ASSERT_TRUE(scene.waitIdle());
        ASSERT_EQ(store.configuration().runs.size(), 1u);
        const std::optional<Date> setByRun = BackupScene::start.adding(c.nextRunAfterEnd);
        ASSERT_EQ(store.configuration().units.at(0).nextRun, setByRun);

        SyncUnit edited = sheetCopy;
        edited.retentionDays = 30;
        // The schedule is unchanged and the copy's next run, 09:59, is earlier than the one the
        // run set, so the stored one stays while the new retention is taken.
        store.updateUnit(edited);

        EXPECT_EQ(store.configuration().units.at(0).retentionDays, 30);
        EXPECT_EQ(store.configuration().units.at(0).nextRun, setByRun);
        EXPECT_EQ(scene.env.storedConfiguration().units.at(0).nextRun, setByRun);
        // Had the old time been stored, the unit would be due and this tick would start a second
        // run.
        store.tick();
        EXPECT_FALSE(store.activeUnitID());
        EXPECT_EQ(store.configuration().runs.size(), 1u);
    }
}

TEST(StoreUnits, UpdatingAnUnknownUnitChangesAndSavesNothing) {
    UnitsFixture f({makeUnit("Docs", "sub-ann", fs::path("/nowhere"))});
    const std::string saved = f.env.configurationText();
    const auto before = f.store->configuration().units;

    // This unit has an id of its own that the store does not hold, so there is nothing to replace,
    // and it must not be added either.
    f.store->updateUnit(makeUnit("Stranger", "sub-ann", fs::path("/nowhere")));

    EXPECT_EQ(f.store->configuration().units, before);
    EXPECT_EQ(f.env.configurationText(), saved);
    EXPECT_FALSE(f.store->errorMessage());
}

TEST(StoreUnits, RemovingForgetsOnlyTheUnitAndMovesTheSelectionToTheFirstRemaining) {
    AppTestEnvironment env;
    const fs::path disk = env.folder / "Disk";
    fs::create_directories(disk);
    const SyncUnit a = makeUnit("A", "sub-ann", disk);
    const SyncUnit b = makeUnit("B", "sub-ann", disk);
    const SyncUnit c = makeUnit("C", "sub-ann", disk);
    // A and B get real snapshots on the disk before the store starts; C has no repository.
    backUp(a, disk, {{{"a.txt", "alpha"}}});
    const auto bSnapshots = backUp(b, disk, {{{"b.txt", "beta"}}});
    AppConfiguration stored;
    stored.units = {a, b, c};
    RunRecord record(a, "ann@example.com", false);
    record.outcome = RunOutcome::succeeded;
    stored.runs = {record};
    env.writeConfiguration(stored);
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    // C is selected so that removing A can show where the selection goes: to B, the first one
    // left, and not back to C.
    store->setSelectedUnitID(c.id);

    // Not the selected unit: the selection still moves to the first remaining one.
    store->removeUnit(a);
    EXPECT_EQ(store->selectedUnitID(), b.id);
    ASSERT_TRUE(settle(*store));
    // The snapshot list follows the selection, so it now shows B's single snapshot.
    ASSERT_EQ(store->snapshots().size(), 1u);
    EXPECT_EQ(store->snapshots()[0].id, bSnapshots[0].id);
    const AppConfiguration saved = env.storedConfiguration();
    ASSERT_EQ(saved.units.size(), 2u);
    EXPECT_EQ(saved.units[0].id, b.id);
    // Nothing on the destination and no run record goes with it.
    ASSERT_EQ(saved.runs.size(), 1u);
    EXPECT_EQ(saved.runs[0].id, record.id);
    // A's backup can still be read from the disk after the unit is gone.
    EXPECT_EQ(BackupRepository(disk, a.id).history().snapshots.size(), 1u);

    store->removeUnit(b);
    store->removeUnit(c);
    // With no unit left there is no selection, and the list, the usage and any destination issue
    // must be cleared with it.
    EXPECT_FALSE(store->selectedUnitID());
    ASSERT_TRUE(settle(*store));
    EXPECT_TRUE(store->snapshots().empty());
    EXPECT_EQ(store->storageUsage(), BackupStorageUsage());
    EXPECT_FALSE(store->destinationIssue());
    EXPECT_TRUE(env.storedConfiguration().units.empty());
    ASSERT_EQ(env.storedConfiguration().runs.size(), 1u);
    EXPECT_EQ(env.storedConfiguration().runs[0].unitID, a.id);
    EXPECT_EQ(BackupRepository(disk, b.id).history().snapshots.size(), 1u);
}

// Given the stored unit itself, and a file that lists it twice: every entry of its id goes.
TEST(StoreUnits, RemovingAStoredUnitRemovesEveryEntryOfItsId) {
    AppTestEnvironment env;
    // This environment supplies nothing but the destination paths; the store runs over the
    // fixture's own.
    const SyncUnit a = makeUnit("A", "sub-ann", env.folder / "Disk");
    const SyncUnit b = makeUnit("B", "sub-ann", env.folder / "Disk");
    // Same id, different name: the entries must be matched by id, and both must go.
    SyncUnit again = a;
    again.name = "A again";
    UnitsFixture f({a, b, again});

    // The argument is the store's own entry, so the removal must not depend on it once the list
    // starts to change.
    f.store->removeUnit(*f.store->unit(a.id));

    ASSERT_EQ(f.store->configuration().units.size(), 1u);
    EXPECT_EQ(f.store->configuration().units[0].id, b.id);
    ASSERT_EQ(f.env.storedConfiguration().units.size(), 1u);
    EXPECT_EQ(f.env.storedConfiguration().units[0].id, b.id);
    EXPECT_EQ(f.store->selectedUnitID(), b.id);
}

TEST(StoreUnits, AFailedSaveWhenEditingIsShownAndTheChangeStaysInMemory) {
    UnitsFixture f({makeUnit("A", "sub-ann", fs::path("/nowhere")), makeUnit("B", "sub-ann", fs::path("/nowhere"))});
    // Saving breaks after start-up, so both units are loaded and just the edits below fail to
    // reach the disk.
    f.breakSaving();

    SyncUnit renamed = f.store->configuration().units[0];
    renamed.name = "Renamed";
    f.store->updateUnit(renamed);
    // updateUnit gives its caller no error, so a failed save shows up in the store's message
    // instead.
    ASSERT_TRUE(f.store->errorMessage());
    EXPECT_NE(f.store->errorMessage()->find("Configuration.json"), std::string::npos);
    EXPECT_EQ(f.store->configuration().units[0].name, "Renamed");

    // Cleared so that the next message can come only from the removal.
    f.store->setErrorMessage(std::nullopt);
    // The unit is found by its id.
    f.store->removeUnit(renamed);
    EXPECT_TRUE(f.store->errorMessage());
    ASSERT_EQ(f.store->configuration().units.size(), 1u);
    EXPECT_EQ(f.store->configuration().units[0].name, "B");
}

TEST(StoreUnits, WhileTheConfigurationIsUnreadableEditsAreKeptInMemoryWithTheSaveMessage) {
    AppTestEnvironment env;
    AppConfiguration newer;
    // As a newer schema, the file counts as unreadable, yet its units are still in memory and can
    // be edited there.
    newer.schemaVersion = 2;
    newer.units = {makeUnit("A", "sub-ann", env.folder / "Disk"), makeUnit("B", "sub-ann", env.folder / "Disk")};
    env.writeConfiguration(newer);
    const std::string saved = env.configurationText();
    auto store = env.makeStore();

    SyncUnit renamed = newer.units[1];
    renamed.name = "Renamed";
    store->updateUnit(renamed);
    // Unlike adding, which is refused outright, an edit goes through in memory and the message
    // says that it was not saved.
    EXPECT_EQ(store->errorMessage(), unreadableMessage);
    EXPECT_EQ(store->configuration().units[1].name, "Renamed");

    store->setErrorMessage(std::nullopt);
    store->removeUnit(newer.units[0]);
    EXPECT_EQ(store->errorMessage(), unreadableMessage);
    EXPECT_EQ(store->selectedUnitID(), newer.units[1].id);
    // The file written by the newer version must come through unchanged, or settings this version
    // does not understand would be lost.
    EXPECT_EQ(env.configurationText(), saved);
}
