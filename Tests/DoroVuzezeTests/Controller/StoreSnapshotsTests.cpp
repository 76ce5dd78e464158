// The selected unit's snapshot list with its storage figures, and restoring a snapshot.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "AppTestSupport.hpp"
#include "LockHolder.hpp"
#include "MountSupport.hpp"
#include "TestWorld.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// Shared by the listing and restore tests: a destination that has vanished and a repository that
// belongs to another unit are reported with the same words.
constexpr const char* identityMessage =
    "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";

// Keys ending in a slash are folders, the others files with their contents. The three trees differ
// in a.txt, and the third swaps Folder for c.txt, so a restored tree shows which snapshot it came
// from.
const std::map<std::string, std::string> firstTree = {{"a.txt", "alpha"}, {"Folder/", ""}, {"Folder/b.txt", "beta"}};
const std::map<std::string, std::string> secondTree = {{"a.txt", "alpha 2"}, {"Folder/", ""}, {"Folder/b.txt", "beta"}};
const std::map<std::string, std::string> thirdTree = {{"a.txt", "alpha 3"}, {"c.txt", "gamma"}};

// Two units with real repositories on `Disk`; the first has three snapshots and is selected.
struct SnapshotsFixture {
    // The repositories are filled before the store starts, because its start-up refresh lists the
    // selected unit. Photos is added first and is therefore the one selected.
    SnapshotsFixture() {
        fs::create_directories(disk);
        made = backUp(photos, disk, {firstTree, secondTree, thirdTree});
        otherMade = backUp(other, disk, {{{"o.txt", "other"}}});
        store = TestWorld{}.withUnit(photos).withUnit(other).start(env);
    }

    // Built anew from the path and the unit's id on each call, so it names the same place even
    // after a test has moved the folder away.
    BackupRepository repository() const { return BackupRepository(disk, photos.id); }
    fs::path snapshotFile(const Snapshot& snapshot) const {
        return repository().root / "Snapshots" / (snapshot.id.string() + ".json");
    }

    // The order of the members matters: disk is derived from env and the units from disk. The
    // store comes last, so it is destroyed first, while the environment it works in still exists.
    AppTestEnvironment env;
    fs::path disk = env.folder / "Disk";
    SyncUnit photos = makeUnit("Photos", ann().id, disk);
    SyncUnit other = makeUnit("Other", ann().id, disk);
    std::vector<Snapshot> made;
    std::vector<Snapshot> otherMade;
    std::unique_ptr<AppStore> store;
};

std::vector<UUID> idsOf(const std::vector<Snapshot>& snapshots) {
    std::vector<UUID> ids;
    for (const auto& snapshot : snapshots) ids.push_back(snapshot.id);
    return ids;
}

// The folders "DoroVuzeze Restore XXXXXXXX" inside `folder`.
std::vector<fs::path> restoreFolders(const fs::path& folder) {
    const std::string prefix = "DoroVuzeze Restore ";
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // The min keeps substr from throwing on names shorter than the prefix of 19 characters:
        // "keep.txt" yields an empty rest and is passed over, while "DoroVuzeze Restore 0A1B2C3D"
        // yields eight accepted digits.
        const std::string digits = name.substr(std::min(name.size(), prefix.size()));
        if (name.starts_with(prefix) && digits.size() == 8 &&
            digits.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
            found.push_back(item.path());
        }
    }
    return found;
}

}  // namespace

TEST(StoreSnapshots, WithNothingSelectedTheListIsEmptyAndTheFiguresUnknown) {
    SnapshotsFixture f;
    // Makes sure there is something to clear; with an empty list to begin with, the checks after
    // the refresh would prove nothing.
    ASSERT_FALSE(f.store->snapshots().empty());
    const auto before = treeState(f.disk);
    f.store->setSelectedUnitID(std::nullopt);

    // Having no selection is not a failure: the refresh completes, clears the list and the figures
    // and reports no issue.
    ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));

    EXPECT_TRUE(f.store->snapshots().empty());
    EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage());
    EXPECT_FALSE(f.store->destinationIssue());
    EXPECT_EQ(treeState(f.disk), before);
}

TEST(StoreSnapshots, TheListIsNewestFirstWithoutEntriesWithTheFiguresOfTheWholeHistory) {
    SnapshotsFixture f;

    // The start-up refresh listed the selected unit already.
    const auto& listed = f.store->snapshots();
    ASSERT_EQ(listed.size(), 3u);
    // backUp returned the snapshots in the order they were made, oldest first, so the list is its
    // reverse: listed[0] is made[2] and listed[2] is made[0].
    EXPECT_EQ(idsOf(listed), (std::vector<UUID>{f.made[2].id, f.made[1].id, f.made[0].id}));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Snapshot& full = f.made[2 - i];
        // The list carries the summary without the entries. Whoever needs the files has to read
        // the full snapshot from the repository.
        EXPECT_TRUE(listed[i].entries.empty());
        EXPECT_EQ(listed[i].completedAt, full.completedAt);
        EXPECT_EQ(listed[i].summary, full.summary);
        EXPECT_EQ(listed[i].unitID, f.photos.id);
    }
    EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage::measure(f.made));
    // Two unknown totals would compare equal as well, so the figure is also required to be there.
    ASSERT_TRUE(f.store->storageUsage().totalRetainedBytes);
    EXPECT_FALSE(f.store->destinationIssue());

    f.store->setSelectedUnitID(f.other.id);
    ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));
    EXPECT_EQ(idsOf(f.store->snapshots()), idsOf(f.otherMade));
    EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage::measure(f.otherMade));
}

TEST(StoreSnapshots, ChoosingAUnitEmptiesTheListAtOnceAndListsTheNewSelectionOnce) {
    SnapshotsFixture f;
    // A counter on each repository tells which of the two was listed and how often, which the
    // published list alone cannot show.
    const BackupRepository others(f.disk, f.other.id);
    FolderOpenCounter photosOpens(f.repository().root);
    FolderOpenCounter otherOpens(others.root);
    // What one listing reads of its repository's identity.
    ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));
    // The opens belonging to one listing are measured, not written down as a number, so the test
    // survives a change in how a listing reads. Above zero they can tell one listing from none or
    // two.
    const int perListing = photosOpens.take("Repository.json");
    ASSERT_GT(perListing, 0);

    f.store->select(f.other.id);
    // The checks up to settle() run before the new listing has been published, so they see what
    // select() does by itself.
    EXPECT_EQ(f.store->selectedUnitID(), f.other.id);
    EXPECT_TRUE(f.store->snapshots().empty()) << "nothing of the previous backup shows against the new one";
    EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage());
    EXPECT_FALSE(f.store->destinationIssue());
    ASSERT_TRUE(settle(*f.store));
    EXPECT_EQ(idsOf(f.store->snapshots()), idsOf(f.otherMade));
    // Exactly one listing's worth of opens: choosing a unit must not start a second refresh beside
    // the first.
    EXPECT_EQ(otherOpens.take("Repository.json"), perListing);

    // The same selection again changes, announces and lists nothing.
    QSignalSpy published(f.store.get(), &AppStore::changed);
    f.store->select(f.other.id);
    ASSERT_TRUE(settle(*f.store));
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(otherOpens.take("Repository.json"), 0);

    // Removing the selected unit selects the first one left and lists it once.
    f.store->removeUnit(*f.store->unit(f.other.id));
    EXPECT_EQ(f.store->selectedUnitID(), f.photos.id);
    EXPECT_TRUE(f.store->snapshots().empty());
    ASSERT_TRUE(settle(*f.store));
    EXPECT_EQ(f.store->snapshots().size(), f.made.size());
    // This counter was last read before the first select(), so the figure also shows that Photos
    // was not listed while Other was selected.
    EXPECT_EQ(photosOpens.take("Repository.json"), perListing);

    f.store->select(std::nullopt);
    EXPECT_FALSE(f.store->selectedUnitID());
    EXPECT_TRUE(f.store->snapshots().empty());
    ASSERT_TRUE(settle(*f.store));
    // Adding both counters covers a listing of either unit; without a selection there is nothing
    // to read.
    EXPECT_EQ(photosOpens.take("Repository.json") + otherOpens.take("Repository.json"), 0);
}

TEST(StoreSnapshots, ARefreshWhoseUnitIsNoLongerSelectedPublishesNothing) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing listing" : "successful listing");
        SnapshotsFixture f;
        // Moved before the refresh begins, so the listing under way is bound to fail. A late
        // failure must stay as silent as a late success.
        if (failing) fs::rename(f.repository().root, f.env.folder / "Moved");

        // Started but not awaited. The selection changes below while this refresh is still open,
        // so its result belongs to a unit that is no longer shown.
        const auto done = begin(*f.store, f.store->refreshSnapshots());
        // What the window does on a new selection, before that selection's own refresh.
        f.store->setSelectedUnitID(f.other.id);
        f.store->setSnapshots({});
        f.store->setStorageUsage(BackupStorageUsage());
        f.store->setDestinationIssue(std::nullopt);
        // Created after the setters above, whose own announcements would otherwise be counted.
        // From here on a signal could come just from the outdated refresh.
        QSignalSpy published(f.store.get(), &AppStore::changed);
        ASSERT_TRUE(waitUntil([&] { return *done; }));

        EXPECT_EQ(published.count(), 0);
        EXPECT_TRUE(f.store->snapshots().empty());
        EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage());
        EXPECT_FALSE(f.store->destinationIssue());
    }
}

// Each failure shows its text in place of the list, clears the list and the figures, and writes
// nothing on the destination.
TEST(StoreSnapshots, AFailedListingShowsWhyClearsTheListAndWritesNothing) {
    // One way of damaging a healthy fixture and the text expected in its place. The damage is a
    // function because each case gets a fixture of its own.
    struct Case {
        const char* name;
        std::function<void(SnapshotsFixture&)> damage;
        std::string issue;
    };
    const std::vector<Case> cases = {
        {"missing destination", [](auto& f) { fs::rename(f.disk, f.env.folder / "Unplugged"); }, identityMessage},
        {"another unit's repository",
         [](auto& f) {
             // Other's repository takes the place of Photos'. It is complete and readable, so what
             // is wrong with it is the unit it belongs to.
             fs::rename(f.repository().root, f.env.folder / "Aside");
             fs::rename(BackupRepository(f.disk, f.other.id).root, f.repository().root);
         },
         identityMessage},
        {"damaged snapshot file", [](auto& f) { writeTextFile(f.snapshotFile(f.made[1]), "{\"id\" : \"12"); },
         DecodingError::description},
        {"unsupported snapshot",
         [](auto& f) {
             // Read and written back with just the schema version changed, so the file stays
             // well-formed and the version is the reason for the refusal.
             Snapshot newer = JSONFile::read<Snapshot>(f.snapshotFile(f.made[0]));
             newer.schemaVersion = 2;
             JSONFile::write(newer, f.snapshotFile(f.made[0]));
         },
         "An unsupported or mismatched snapshot was found. No history will be removed."},
        {"symbolic link inside the repository",
         [](auto& f) {
             // The link leads to the intact snapshot file. The listing must refuse it for being a
             // link, although its content could be read.
             const fs::path file = f.snapshotFile(f.made[2]);
             fs::rename(file, f.env.folder / "elsewhere.json");
             fs::create_symlink(f.env.folder / "elsewhere.json", file);
         },
         "A symbolic link cannot be used inside the backup repository."},
        {"missing folder", [](auto& f) { fs::remove_all(f.repository().root / "Staging"); },
         "The backup repository is incomplete. Restore its missing folders before continuing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotsFixture f;
        // Confirms that the listing worked before the damage, so the failure afterwards comes from
        // the case.
        ASSERT_EQ(f.store->snapshots().size(), 3u);
        c.damage(f);
        // Taken after the damage and over the whole test folder, which includes what a case has
        // moved out of the repository.
        const auto before = treeState(f.env.folder.path());

        ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));

        EXPECT_EQ(f.store->destinationIssue(), c.issue);
        EXPECT_TRUE(f.store->snapshots().empty());
        EXPECT_EQ(f.store->storageUsage(), BackupStorageUsage());
        EXPECT_EQ(treeState(f.env.folder.path()), before);
    }
}

TEST(StoreSnapshots, ListingWorksWhileABackupHoldsTheRepositoryLock) {
    SnapshotsFixture f;
    // Emptied first, so that the three snapshots found below must come from the refresh made under
    // the lock and not from start-up.
    f.store->setSnapshots({});
    LockHolderProcess backup(f.repository().root / ".lock");
    // Without this check a holder that failed to take the lock would let the test pass for the
    // wrong reason.
    ASSERT_TRUE(backup.holdsLock()) << backup.answer();

    ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));

    EXPECT_EQ(f.store->snapshots().size(), 3u);
    EXPECT_FALSE(f.store->destinationIssue());
}

TEST(StoreRestore, RestoresIntoOneNewFolderBesideWhatIsThereAndOpensIt) {
    SnapshotsFixture f;
    const fs::path chosen = f.env.folder / "Chosen";
    writeTree(chosen, {{"keep.txt", "mine"}, {"Old/", ""}});
    const auto before = treeState(chosen);
    // The chooser hands out the queued folders as its answers, so the restore proceeds without a
    // window.
    f.env.chooser->folders.push_back(chosen);
    QSignalSpy exploring(f.store.get(), &AppStore::isExploringChanged);

    // The middle snapshot: its own files, not the newest ones.
    f.store->restore(f.store->snapshots()[1]);
    // The flag is up as soon as restore() returns, while the work goes on. The end of the restore
    // is therefore awaited by the flag going down.
    EXPECT_TRUE(f.store->isExploring());
    ASSERT_TRUE(waitUntil([&] { return !f.store->isExploring(); }));

    ASSERT_EQ(f.env.chooser->folderRequests.size(), 1u);
    EXPECT_EQ(f.env.chooser->folderRequests[0].message,
              "Choose a folder. DoroVuzeze will restore into a new subfolder and preserve existing files.");
    EXPECT_TRUE(f.env.chooser->folderRequests[0].canCreateFolders);
    const auto targets = restoreFolders(chosen);
    ASSERT_EQ(targets.size(), 1u);
    // Index 1 in the newest-first list is the second snapshot. Its tree has Folder and no c.txt,
    // and a.txt reads "alpha 2", so neither neighbour could be mistaken for it.
    EXPECT_EQ(listTree(targets[0]), (std::vector<std::string>{"Folder/", "Folder/b.txt", "a.txt"}));
    EXPECT_EQ(readTextFile(targets[0] / "a.txt"), "alpha 2");
    EXPECT_EQ(f.env.opener->folders(), std::vector<fs::path>{targets[0]});
    // With the new folder taken away the chosen one must be as it was before, which shows that the
    // restore wrote nothing beside it.
    fs::remove_all(targets[0]);
    EXPECT_EQ(treeState(chosen), before);
    // One change when the restore begins and one when it ends.
    EXPECT_EQ(exploring.count(), 2);
    EXPECT_FALSE(f.store->errorMessage());
}

TEST(StoreRestore, WithoutAFileManagerTheRestoreSaysWhereTheFilesAre) {
    SnapshotsFixture f;
    const fs::path chosen = f.env.folder / "Chosen";
    fs::create_directories(chosen);
    f.env.chooser->folders.push_back(chosen);
    // The opener still records what it was asked to show but reports failure. The files are
    // restored by then, so the message tells where they are.
    f.env.opener->opensFolders = false;

    f.store->restore(f.store->snapshots()[0]);
    ASSERT_TRUE(waitUntil([&] { return !f.store->isExploring(); }));

    const auto targets = restoreFolders(chosen);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(f.env.opener->folders(), std::vector<fs::path>{targets[0]});
    EXPECT_EQ(f.store->errorMessage(), "The snapshot was restored into \u201c" + targets[0].string() +
                                           "\u201d, but no file manager could be opened to show it.");
}

// The folder chooser is modal and runs the event loop: a backup that ends meanwhile publishes a
// new list, and the snapshot a row handed over must still be the one restored.
TEST(StoreRestore, ASnapshotListPublishedWhileTheFolderIsChosenRestoresTheSnapshotAskedFor) {
    SnapshotsFixture f;
    const fs::path chosen = f.env.folder / "Chosen";
    fs::create_directories(chosen);
    f.env.chooser->folders.push_back(chosen);
    // Runs inside the chooser, which is after restore() has received its argument and before the
    // copying starts. The fourth snapshot then heads the list in place of the one asked for.
    f.env.chooser->whileChoosing = [&] {
        backUp(f.photos, f.disk, {{{"d.txt", "delta"}}});
        ASSERT_TRUE(complete(*f.store, f.store->refreshSnapshots()));
        ASSERT_EQ(f.store->snapshots().size(), 4u);
    };

    // The newest snapshot when the menu was chosen, straight from the published list.
    f.store->restore(f.store->snapshots()[0]);
    ASSERT_TRUE(waitUntil([&] { return !f.store->isExploring(); }));

    // The message is dereferenced just when the check fails, which is when there is one, since the
    // assertion skips its streamed part on success.
    EXPECT_FALSE(f.store->errorMessage()) << *f.store->errorMessage();
    const auto targets = restoreFolders(chosen);
    ASSERT_EQ(targets.size(), 1u);
    // The files of the third tree; had the list's new first entry been restored, d.txt would be
    // here.
    EXPECT_EQ(listTree(targets[0]), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(readTextFile(targets[0] / "c.txt"), "gamma");
}

TEST(StoreRestore, NothingSelectedABusyRestoreAndACancelledChooserDoNothingAndShowNothing) {
    SnapshotsFixture f;
    // A copy, so that it stays usable whatever happens to the list during the three attempts.
    const Snapshot newest = f.store->snapshots()[0];

    // No folder has been queued, and the chooser answers that as a cancellation. It was asked
    // once, which the count below includes.
    f.store->restore(newest);  // the chooser is cancelled
    EXPECT_FALSE(f.store->isExploring());
    EXPECT_EQ(f.env.chooser->folderRequests.size(), 1u);

    const fs::path chosen = f.env.folder / "Chosen";
    fs::create_directories(chosen);
    // Two answers are queued although one is needed: if the second restore were to reach the
    // chooser it would get a folder, and the counts below would give it away.
    f.env.chooser->folders = {chosen, chosen};
    f.store->restore(newest);
    f.store->restore(newest);  // refused while the first is prepared
    // One request from the cancelled attempt and one from the first of the two restores; the
    // refused one did not ask.
    EXPECT_EQ(f.env.chooser->folderRequests.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !f.store->isExploring(); }));
    EXPECT_EQ(restoreFolders(chosen).size(), 1u);

    f.store->setSelectedUnitID(std::nullopt);
    f.store->restore(newest);
    // The count is still two: without a selected unit the restore ends before the chooser is
    // shown.
    EXPECT_EQ(f.env.chooser->folderRequests.size(), 2u);
    EXPECT_FALSE(f.store->isExploring());
    EXPECT_FALSE(f.store->errorMessage());
}

TEST(StoreRestore, AFailedRestoreShowsItsTextAndKeepsWhatWasWritten) {
    struct Case {
        const char* name;
        std::function<void(SnapshotsFixture&)> prepare;
        std::string message;
        std::vector<std::string> written;  // in the target; empty: no target at all
    };
    // Lives outside the cases so that the lock outlasts the prepare function that takes it. It is
    // released at the end of each round.
    std::unique_ptr<LockHolderProcess> backup;
    const std::vector<Case> cases = {
        {"a backup of the same unit holds the lock",
         [&](auto& f) {
             backup = std::make_unique<LockHolderProcess>(f.repository().root / ".lock");
             ASSERT_TRUE(backup->holdsLock()) << backup->answer();
         },
         "This backup is already in use. Wait for the other job to finish.",
         {}},
        {"damaged content",
         [](auto& f) {
             // The newest snapshot has a.txt and c.txt; c.txt's stored copy no longer matches.
             const Snapshot full = *f.repository().snapshot(f.made[2].id);
             // The entries come from the full snapshot read through the repository, because those
             // in the store's list have none.
             for (const auto& entry : full.entries) {
                 if (entry.source.path != "c.txt") continue;
                 const fs::path object = f.repository().objectURL(*entry.objectHash);
                 // Write permission is added first, so that the stored copy can be overwritten
                 // even where it is kept read-only.
                 fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
                 // "GAMMA" is as long as "gamma", so a comparison of sizes would not notice; the
                 // content has to be verified against its hash.
                 writeTextFile(object, "GAMMA");
             }
         },
         "Integrity verification failed for \xE2\x80\x9C"
         "c.txt\xE2\x80\x9D.",
         {"a.txt"}},
        {"the snapshot was removed meanwhile",
         [](auto& f) { fs::remove(f.snapshotFile(f.made[2])); },
         "This snapshot is no longer in the backup. It may have been removed by history cleanup.",
         {}},
        {"the destination is gone",
         [](auto& f) { fs::rename(f.disk, f.env.folder / "Unplugged"); },
         identityMessage,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotsFixture f;
        // Copied before the case does its damage, as a row in the window would still hold a
        // snapshot that has since become unusable.
        const Snapshot newest = f.store->snapshots()[0];
        const fs::path chosen = f.env.folder / "Chosen";
        fs::create_directories(chosen);
        f.env.chooser->folders.push_back(chosen);
        c.prepare(f);

        f.store->restore(newest);
        ASSERT_TRUE(waitUntil([&] { return !f.store->isExploring(); }));

        EXPECT_EQ(f.store->errorMessage(), c.message);
        const auto targets = restoreFolders(chosen);
        // An empty list stands for a failure before the target folder was made, which is stricter
        // than an empty target folder.
        if (c.written.empty()) {
            EXPECT_TRUE(targets.empty());
        } else {
            ASSERT_EQ(targets.size(), 1u);
            // For the damaged content, a.txt had been restored before c.txt failed. It stays, and
            // c.txt must not appear in any form.
            EXPECT_EQ(listTree(targets[0]), c.written);
        }
        // A failed restore does not open the folder, not even where part of the files was written.
        EXPECT_TRUE(f.env.opener->folders().empty());
        backup.reset();
    }
}

TEST(StoreRestore, ASnapshotRemovedMeanwhileDropsOutOfTheList) {
    SnapshotsFixture f;
    const Snapshot newest = f.store->snapshots()[0];
    fs::create_directories(f.env.folder / "Chosen");
    f.env.chooser->folders.push_back(f.env.folder / "Chosen");
    // Deletes the newest snapshot's file behind the store's back, so the list still shows three
    // while the repository has two.
    fs::remove(f.snapshotFile(f.made[2]));

    f.store->restore(newest);

    // Waits for the list itself, since the restore's failure has to lead to a new listing. It
    // shrinks from three to two, with the second snapshot now first.
    ASSERT_TRUE(waitUntil([&] { return f.store->snapshots().size() == 2; }));
    EXPECT_EQ(f.store->snapshots()[0].id, f.made[1].id);
}
