/*
 * Runs BackupEngine from end to end on a temporary destination, with a FixtureSource folder in
 * place of the drive. A run takes the lock, lists the source, reuses objects whose fingerprints
 * match the latest snapshot, downloads the rest in batches to Staging, moves checked contents into
 * Objects by their SHA-256, lists the source again and then publishes a snapshot. The tests follow
 * this path through progress texts, the source's call records and the replaceable table
 * fileSystemCalls(), which is shared by the process and must be put back after use. Prune tests
 * write objects and snapshots straight into the repository to control their ages, and the storage
 * usage test needs no disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "FixtureSource.hpp"
#include "LockHolder.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using dorovuzeze::test::FixtureSource;
using dorovuzeze::test::TestFolder;
namespace fs = std::filesystem;

namespace {

// The first and the last progress text of a run that succeeds. The texts of its batches come
// between them, and a run with nothing to download shows just these two.
const std::string reading = "Reading Google Drive\u2026";
const std::string verifying = "Verifying the backup\u2026";

// The folder is declared first because the destination and the source are built from it. Members
// are destroyed in reverse order, so it also outlives them.
struct EngineFixture : ::testing::Test {
    TestFolder folder;
    fs::path destination = folder / "dest";
    FixtureSource source{folder / "drive"};
    SyncUnit unit;
    BackupEngine engine;
    std::vector<std::string> texts;

    EngineFixture() {
        // The id has to be set before repository() is called, since the repository's place depends
        // on it.
        unit.id = UUID::random();
        fs::create_directories(destination);
        repository().initialize();
    }

    // Built anew from the destination and the unit's id on every call, so a test can delete the
    // destination, make it again and go on using the fixture.
    BackupRepository repository() const { return BackupRepository(destination, unit.id); }

    // Clears the texts first, so that after a call they describe that run alone, even when it
    // threw.
    Snapshot run(const CancellationToken& cancel = {}) {
        texts.clear();
        return engine.run(
            unit, destination, source, [&](const std::string& text) { texts.push_back(text); }, cancel);
    }

    // Nothing published by the failed run, its staging gone, the lock free.
    void expectNothingLeft(std::size_t snapshots) {
        // The count is that of the snapshots published before the failed run, so zero means that
        // the history is still empty.
        EXPECT_EQ(repository().snapshots().size(), snapshots);
        EXPECT_TRUE(fs::is_empty(repository().root / "Staging"));
        // The lock returned here is a temporary and is released at once, so the check does not
        // keep the repository busy for the next run.
        EXPECT_NO_THROW(repository().lock());
    }

    static RunSummary summary(std::int64_t added, std::int64_t updated, std::int64_t removed, std::int64_t unchanged,
                              std::int64_t exported, std::int64_t downloadedBytes) {
        RunSummary s;
        s.added = added, s.updated = updated, s.removed = removed, s.unchanged = unchanged, s.exported = exported,
        s.downloadedBytes = downloadedBytes;
        return s;
    }
};

}  // namespace

TEST_F(EngineFixture, FirstRunAddsEverythingAndUnchangedRunDownloadsNothing) {
    source.write("a.txt", "alpha");
    source.write("docs/b.txt", "bravo!");
    source.writeDocument("docs/Plan", "exported plan");
    const Snapshot first = run();
    // Three files are added and the folder "docs" is not counted. The one export is the document,
    // and the bytes are 5 for "alpha", 6 for "bravo!" and 13 for "exported plan", 24 together.
    EXPECT_EQ(first.summary, summary(3, 0, 0, 0, 1, 5 + 6 + 13));
    EXPECT_EQ(texts, (std::vector<std::string>{reading, "Downloading 1\u20133 of 3 changed files\u2026", verifying}));
    EXPECT_EQ(first.unitID, unit.id);
    std::vector<std::string> paths;
    for (const auto& e : first.entries) paths.push_back(e.source.path);
    // Entries are ordered by the bytes of their paths, so the capital P sorts before the small b.
    // The folder has an entry of its own ahead of what it holds.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "docs", "docs/Plan", "docs/b.txt"}));
    EXPECT_EQ(repository().snapshots(), std::vector<Snapshot>{first});
    EXPECT_TRUE(fs::is_empty(repository().root / "Staging"));

    const Snapshot second = run();
    // The number of calls is still that of the first run, so the second asked the source for no
    // file at all.
    EXPECT_EQ(source.downloadCalls().size(), 1u);
    EXPECT_EQ(texts, (std::vector<std::string>{reading, verifying}));
    // The document reused from its object is not exported again.
    EXPECT_EQ(second.summary, summary(0, 0, 0, 3, 0, 0));
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(repository().snapshots().size(), 2u);
    for (std::size_t i = 0; i < first.entries.size(); ++i) EXPECT_EQ(second.entries[i], first.entries[i]);
    EXPECT_LE(first.completedAt, second.startedAt);
}

TEST_F(EngineFixture, ChangesAreCountedAndDownloadedInBatches) {
    for (int i = 0; i < 70; ++i) source.write("many/f" + std::to_string(i) + ".txt", "v1 " + std::to_string(i));
    source.write("moved.txt", "will move");
    source.write("lost.txt", "object deleted");
    source.write("becomes-folder", "a file first");
    source.makeFolder("becomes-file");
    source.write("gone.txt", "removed");
    const Snapshot first = run();
    // The 70 numbered files and moved, lost, becomes-folder and gone make 74; "becomes-file" is
    // still a folder and does not count.
    EXPECT_EQ(first.summary.added, 74);

    // Files 68 and 69 are left as they were. They are the two unchanged files expected at the end.
    for (int i = 0; i < 68; ++i) source.write("many/f" + std::to_string(i) + ".txt", "v2 " + std::to_string(i));
    source.move("moved.txt", "elsewhere/moved again.txt");
    // The source file stays the same and just its object goes. Its fingerprint still matches the
    // previous snapshot, so the run has to check that the object exists before it reuses it.
    fs::remove(repository().objectURL(*std::find_if(first.entries.begin(), first.entries.end(), [](auto& e) {
                                           return e.source.path == "lost.txt";
                                       })->objectHash));
    source.remove("becomes-folder");
    source.makeFolder("becomes-folder");
    source.remove("becomes-file");
    source.write("becomes-file", "now a file");
    source.remove("gone.txt");
    const std::size_t callsBefore = source.downloadCalls().size();
    const Snapshot second = run();

    // Downloads are needed for the 68 rewritten files, the file with the lost object and the
    // folder that became a file, 70 in all, in batches of 32, 32 and 6.
    EXPECT_EQ(texts, (std::vector<std::string>{reading, "Downloading 1\u201332 of 70 changed files\u2026",
                                               "Downloading 33\u201364 of 70 changed files\u2026",
                                               "Downloading 65\u201370 of 70 changed files\u2026", verifying}));
    // The source records calls over its whole life, so those of the first run are cut off the
    // front.
    auto calls = source.downloadCalls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsBefore));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].size(), 32u);
    EXPECT_EQ(calls[2].size(), 6u);
    for (const auto& call : calls) {
        // The moved file still matches its old entry by fingerprint, so its object is reused under
        // the new path. It is counted as added without being downloaded.
        for (const auto& path : call) EXPECT_NE(path, "elsewhere/moved again.txt");
    }
    // 68 changed + the lost object + the folder that became a file: updated; the moved file: added;
    // its old path, the file that became a folder and the deleted file: removed.
    EXPECT_EQ(second.summary.updated, 70);
    EXPECT_EQ(second.summary.added, 1);
    EXPECT_EQ(second.summary.removed, 3);
    EXPECT_EQ(second.summary.unchanged, 2);
    std::set<std::string> downloaded;
    for (const auto& call : calls) downloaded.insert(call.begin(), call.end());
    // Adds up the stored sizes of the downloaded paths as a second way to the number in the
    // summary; reused files must not contribute to it.
    std::int64_t bytes = 0;
    for (const auto& e : second.entries)
        if (downloaded.count(e.source.path)) bytes += e.storedSize;
    EXPECT_EQ(second.summary.downloadedBytes, bytes);
    for (const auto& e : second.entries) EXPECT_TRUE(repository().hasObject(e)) << e.source.path;
}

// The exact multiple is the edge of the batch arithmetic: 32 files must not lead to a second,
// empty batch or to its progress text.
TEST_F(EngineFixture, ExactlyThirtyTwoFilesMakeOneBatch) {
    for (int i = 0; i < 32; ++i) source.write("f" + std::to_string(i), "x" + std::to_string(i));
    run();
    EXPECT_EQ(texts, (std::vector<std::string>{reading, "Downloading 1\u201332 of 32 changed files\u2026", verifying}));
}

TEST_F(EngineFixture, EmptySourceRemovesEveryPreviousFile) {
    source.write("a", "1");
    source.write("b/c", "2");
    run();
    source.remove("a");
    source.remove("b");
    const Snapshot empty = run();
    EXPECT_TRUE(empty.entries.empty());
    // The files "a" and "b/c" are counted as removed. The folder "b" went too, but folders are in
    // none of these counts.
    EXPECT_EQ(empty.summary, summary(0, 0, 2, 0, 0, 0));
}

TEST_F(EngineFixture, OnlyFileEntriesOfThePreviousSnapshotAreReused) {
    // A previous snapshot whose folder entry shares a file's fingerprint.
    source.write("f.txt", "content");
    const Snapshot first = run();
    SourceEntry lookalike = first.entries[0].source;
    lookalike.path = "a-folder";
    lookalike.isDirectory = true;
    // The folder entry has no object and stands before the file. If it were taken as the match for
    // the shared fingerprint, the file would find nothing to reuse and would be downloaded again
    // instead of counting as unchanged.
    std::vector<SnapshotEntry> entries{SnapshotEntry{lookalike, std::nullopt, 0}, first.entries[0]};
    const Snapshot crafted(UUID::random(), unit.id, Date::now(), Date::now(), entries, RunSummary());
    repository().commit(crafted);
    const Snapshot next = run();
    EXPECT_EQ(next.entries[0].objectHash, first.entries[0].objectHash);
    EXPECT_EQ(next.summary.unchanged, 1);
}

// The parts of a fingerprint are joined with "|", so id "x|y" with version "1" and id "x" with
// version "y|1" both begin "x|y|1" and are the same. Id "x" with version "y1" gives "x|y1" and
// differs. Comparing field by field would change which files are reused.
TEST_F(EngineFixture, FingerprintsAreComparedAsTheirJoinedText) {
    source.write("f.txt", "content");
    const Snapshot first = run();
    SnapshotEntry previous = first.entries[0];
    previous.source.id = "x|y";
    previous.source.version = "1";
    repository().commit(Snapshot(UUID::random(), unit.id, Date::now(), Date::now(), {previous}, RunSummary()));
    struct Case {
        std::string id, version;
        bool reused;
    };
    for (const Case& c : {Case{"x", "y|1", true}, Case{"x", "y1", false}}) {
        SCOPED_TRACE(c.version);
        // The edit ignores the call number and so applies to both listings of the run; otherwise
        // the run would fail because the source seemed to change.
        source.editListing = [&](int, std::vector<SourceEntry>& listing) {
            listing[0].id = c.id;
            listing[0].version = c.version;
        };
        const std::size_t downloads = source.downloadCalls().size();
        const Snapshot next = run();
        EXPECT_EQ(next.summary.unchanged, c.reused ? 1 : 0);
        EXPECT_EQ(source.downloadCalls().size(), downloads + (c.reused ? 0 : 1));
        // The next run compares with this one; put the crafted entry back on top.
        repository().commit(Snapshot(UUID::random(), unit.id, Date::now(), Date::now(), {previous}, RunSummary()));
    }
}

TEST_F(EngineFixture, SourceThatChangesBetweenListingsPublishesNothing) {
    source.write("a.txt", "a");
    for (auto change :
         std::vector<std::function<void()>>{[&] { source.write("a.txt", "b"); }, [&] { source.write("new.txt", "n"); },
                                            [&] { source.remove("a.txt"); }}) {
        // A run that gets as far as its check lists the source twice, so the even calls are the
        // closing listings. The change is made there, after the downloads, when the first listing
        // has already been used.
        source.onInventory = [&](int call) {
            if (call % 2 == 0) change();
        };
        EXPECT_EQ(
            test::errorOf<BackupError>([&] { run(); }),
            "Google Drive changed while this snapshot was being made. Nothing was published; try again to capture "
            "a consistent folder listing.");
        expectNothingLeft(0);
        source.onInventory = nullptr;
        // Puts the file back for the next case, which has to begin with a listing that contains
        // it.
        source.write("a.txt", "a");
    }
    // The same items in another order are accepted.
    source.remove("new.txt");
    source.write("b.txt", "b");
    // Reverses the closing listing alone, so the two listings hold the same items in different
    // order. The comparison must not depend on the order in which the source returns them.
    source.editListing = [](int call, std::vector<SourceEntry>& listing) {
        if (call % 2 == 0) std::reverse(listing.begin(), listing.end());
    };
    EXPECT_EQ(run().summary.added, 2);
}

TEST_F(EngineFixture, ANameThatIsNotUTF8FailsTheRunAndLeavesTheHistoryReadable) {
    source.write("a.txt", "a");
    run();
    source.editListing = [](int, std::vector<SourceEntry>& listing) {
        // The byte 0xE9 followed by a dot is not valid UTF-8. Published in a snapshot, such a name
        // could make the whole history unreadable, so the run has to refuse it.
        listing.push_back(SourceEntry{"bad", "Docs/caf\xe9.txt", "1", "text/plain", 1, std::nullopt, false});
    };
    // The error shows U+FFFD where the bad byte was, which keeps the message itself valid UTF-8.
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), "Unsafe path in backup: Docs/caf\uFFFD.txt");
    expectNothingLeft(1);
    source.editListing = nullptr;
    EXPECT_EQ(run().summary.unchanged, 1);
    EXPECT_EQ(repository().snapshots().size(), 2u);
}

TEST_F(EngineFixture, FailuresAndCancellationLeaveNothingBehind) {
    for (int i = 0; i < 40; ++i) source.write("f" + std::to_string(i), "content " + std::to_string(i));
    CancellationSource cancel;
    // Forty files make two batches. Cancelling from inside the first download shows that the token
    // is looked at again before the second one starts.
    source.onDownload = [&](int, const std::vector<SourceEntry>&) { cancel.cancel(); };
    EXPECT_THROW(run(cancel.token()), CancellationError);
    EXPECT_EQ(source.downloadCalls().size(), 1u);  // stopped before the second batch
    expectNothingLeft(0);

    // The source goes on counting calls from run to run. The cancelled run made call 1, so this
    // one makes calls 2 and 3, and the error strikes in its second batch, after the first has been
    // downloaded.
    source.onDownload = [&](int call, const std::vector<SourceEntry>&) {
        if (call == 3) throw BackupError("The download failed.");
    };
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), "The download failed.");
    expectNothingLeft(0);

    // Cancellation while a batch waits on the source.
    source.onDownload = nullptr;
    // The delay is a hundred times the 50 ms after which the other thread cancels, so the
    // cancellation arrives while the source is still waiting.
    source.downloadDelay = std::chrono::milliseconds(5000);
    CancellationSource during;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        during.cancel();
    });
    EXPECT_THROW(run(during.token()), CancellationError);
    canceller.join();
    expectNothingLeft(0);

    // A file that does not match its listing.
    source.downloadDelay = std::chrono::milliseconds(0);
    std::atomic<bool> damaged{false};
    source.onDownload = [&](int, const std::vector<SourceEntry>& entries) {
        // Only the first batch's: the next one may be downloading while the first is checked.
        if (!damaged.exchange(true)) test::writeTextFile(source.root() / entries[0].path, "damaged in transit");
    };
    // The file was listed with the 9 bytes of "content 0" and arrives with the 18 bytes of
    // "damaged in transit", so the size alone gives it away.
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), "Size verification failed for \u201cf0\u201d.");
    expectNothingLeft(0);

    // Cancellation after the second listing matched.
    source.onDownload = nullptr;
    source.write("f0", "content 0");
    CancellationSource late;
    // The four failed runs above stopped during their downloads and listed the source once each.
    // This run therefore makes calls 5 and 6, and the even one is its closing listing.
    source.onInventory = [&](int call) {
        if (call % 2 == 0) late.cancel();
    };
    EXPECT_THROW(run(late.token()), CancellationError);
    expectNothingLeft(0);
}

TEST_F(EngineFixture, RunWhileAnotherProcessHoldsTheLockFailsBeforeAnyText) {
    source.write("a", "a");
    // The lock is held by a separate process, as a second instance of the program would hold it.
    test::LockHolderProcess holder(repository().root / ".lock");
    ASSERT_TRUE(holder.holdsLock());
    texts.clear();
    EXPECT_EQ(test::errorOf<LockBusyError>([&] { run(); }),
              "This backup is already in use. Wait for the other job to finish.");
    EXPECT_TRUE(texts.empty());
    // The lock comes before the listing, so a busy repository costs no request to the source.
    EXPECT_EQ(source.inventoryCalls(), 0);
    SyncUnit keeping = unit;
    // Without retention days prune returns at once and would not reach the lock.
    keeping.retentionDays = 1;
    EXPECT_THROW(engine.prune(keeping, destination), LockBusyError);
}

TEST_F(EngineFixture, StagingFoldersOfKilledRunsGoWithTheNextRunOrPrune) {
    // A run in a child process killed while it downloads, as a crash or a forced quit leaves it.
    auto killedRun = [&] {
        const fs::path downloading = folder / "downloading";
        const pid_t child = ::fork();
        if (child == 0) {
            // The child works on its own copy of the memory after the fork, so this hook does not
            // appear in the parent's source.
            source.onDownload = [&](int call, const std::vector<SourceEntry>&) {
                if (call < 2) return;  // the first batch is in staging, the second on its way
                // The marker file tells the parent that the child has reached the point where it
                // is to be killed.
                test::writeTextFile(downloading, "");
                for (;;) ::pause();
            };
            try {
                run();
            } catch (...) {
            }
            // Leaves without running destructors or exit handlers; otherwise the child could
            // delete the test folder that the parent is still using.
            _exit(0);
        }
        // Waits 5 ms up to 2000 times, about ten seconds, so a child that does not get this far
        // cannot hang the test.
        for (int waited = 0; !fs::exists(downloading) && waited < 2000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The marker has to go, or the next call would find it and kill its child too early.
        fs::remove(downloading);
    };
    // Forty files need two batches, so one batch can be in staging while the child stops in the
    // other.
    for (int i = 0; i < 40; ++i) source.write("f" + std::to_string(i), std::string(1000, 'a' + i % 26));
    const fs::path staging = repository().root / "Staging";
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(staging)) found.insert(item.path().filename().string());
        return found;
    };
    killedRun();
    ASSERT_EQ(names().size(), 1u);
    EXPECT_GT(test::listTree(staging).size(), 1u);  // the folder and what its first batch left there
    // Each later run, killed too, finds the folders of those before it and removes them.
    for (int kill = 0; kill < 3; ++kill) killedRun();
    EXPECT_EQ(names().size(), 1u);
    // A link and a stray file are left alone, and nothing is followed.
    fs::create_directories(folder / "outside");
    test::writeTextFile(folder / "outside" / "keep.txt", "keep");
    // The link has the place of a run's folder but leads out of the repository. A clean-up that
    // followed it would delete "keep.txt".
    fs::create_directory_symlink(folder / "outside", staging / "link");
    test::writeTextFile(staging / "note.txt", "stray");

    run();
    EXPECT_EQ(names(), (std::set<std::string>{"link", "note.txt"}));
    EXPECT_EQ(test::readTextFile(folder / "outside" / "keep.txt"), "keep");

    for (int i = 0; i < 40; ++i) source.write("g" + std::to_string(i), "new " + std::to_string(i));
    killedRun();
    // The folder that the killed run left joins the link and the note, which makes three names.
    EXPECT_EQ(names().size(), 3u);
    // Prune does nothing without retention days, so they are set to let it reach the clean-up of
    // staging.
    unit.retentionDays = 30;
    engine.prune(unit, destination);
    EXPECT_EQ(names(), (std::set<std::string>{"link", "note.txt"}));
}

TEST_F(EngineFixture, EveryObjectFolderIsFlushedOnceAfterTheLastBatchAndBeforeTheSnapshotIsPublished) {
    // Two batches of files, 30 contents, one of them already in place as a killed run leaves it.
    for (int i = 0; i < 40; ++i) source.write("f" + std::to_string(i), "content " + std::to_string(i % 30));
    const std::string leftHash = hexLower(sha256("content 7"));
    const fs::path leftOver = repository().objectURL(leftHash);
    fs::create_directories(leftOver.parent_path());
    test::writeTextFile(leftOver, "content 7");
    const fs::path objects = repository().root / "Objects";
    const fs::path snapshots = repository().root / "Snapshots";
    // Each flush notes the snapshots published and the objects stored by then.
    test::FolderFlushRecorder recorder([&](const fs::path&) {
        // Objects are stored one level down, in prefix folders, so the count goes through each of
        // these. The probe joins both numbers: "0 30" means no snapshot and 30 objects.
        std::size_t stored = 0;
        for (const auto& prefix : listFolder(objects)) stored += listFolder(objects / prefix.name).size();
        return std::to_string(listFolder(snapshots).size()) + " " + std::to_string(stored);
    });
    const Snapshot first = run();
    const auto flushes = recorder.flushes();
    ASSERT_FALSE(flushes.empty());
    // Last, "Snapshots" with the new file in it. Before it each object folder once, with every
    // object of the run in place and nothing published yet.
    EXPECT_EQ(flushes.back().folder, snapshots);
    EXPECT_EQ(flushes.back().probe, "1 30");
    // "Objects" itself belongs to the set because the new prefix folders are entries in it, and
    // they have to reach the disk as well.
    std::set<fs::path> expected{objects};
    for (const auto& entry : first.entries) expected.insert(repository().objectURL(*entry.objectHash).parent_path());
    // The folder of the object that was already in place is expected too. A killed run may have
    // left its entry unflushed, so finding the file there is not enough.
    EXPECT_TRUE(expected.count(leftOver.parent_path()));
    // A multiset keeps duplicates, so a folder flushed twice makes the comparison fail just as a
    // forgotten one does.
    std::multiset<fs::path> flushed;
    for (std::size_t i = 0; i + 1 < flushes.size(); ++i) {
        EXPECT_EQ(flushes[i].probe, "0 30") << flushes[i].folder;
        flushed.insert(flushes[i].folder);
    }
    EXPECT_EQ(flushed, std::multiset<fs::path>(expected.begin(), expected.end()));

    // A run that stores nothing new flushes only the folder of its snapshot.
    test::FolderFlushRecorder again;
    run();
    EXPECT_EQ(again.folders(), std::vector<fs::path>{snapshots});
}

TEST_F(EngineFixture, NoObjectIsNamedBeforeItsBytesAndItsFolderEntryAreOnDisk) {
    // Three batches, four at a time; 30 contents, so some are found in place by a later file; one
    // object already stands as a killed run of an earlier program left it: unflushed, world-readable.
    source.concurrent = 4;
    for (int i = 0; i < 70; ++i) source.write("f" + std::to_string(i), "content " + std::to_string(i % 30));
    const fs::path leftOver = repository().objectURL(hexLower(sha256("content 7")));
    fs::create_directories(leftOver.parent_path());
    test::writeTextFile(leftOver, "content 7");
    ::chmod(leftOver.c_str(), 0644);
    const fs::path staging = repository().root / "Staging";
    const fs::path snapshots = repository().root / "Snapshots";
    using Step = test::FolderFlushRecorder::Step;

    // A group of files can reach the disk by a flush of each file or by one flush of the whole
    // file system. The order of events has to hold both ways, so the test forces one after the
    // other.
    for (const GroupFlush way : {GroupFlush::eachFile, GroupFlush::wholeFileSystem}) {
        SCOPED_TRACE(way == GroupFlush::eachFile ? "each file flushed" : "the file system flushed");
        fileSystemCalls().groupFlush = way;
        // Clears the forced choice at the end of each round, also when a failed assertion leaves
        // the test early.
        struct Reset {
            ~Reset() { fileSystemCalls().groupFlush.reset(); }
        } reset;
        std::map<fs::path, mode_t> modeWhenMoved;
        // Several threads store at the same time and the probe runs on whichever made the call, so
        // the map needs a lock.
        std::mutex modes;
        // Each event notes whether a snapshot is published yet, and each move the mode of what moved.
        test::FolderFlushRecorder recorder([&](const fs::path& path) {
            // An object's path is Objects, a prefix folder and the file, so the name two levels up
            // tells objects from the other paths that are recorded.
            if (path.parent_path().parent_path().filename() == "Objects") {
                std::lock_guard lock(modes);
                modeWhenMoved[path] = test::modeOf(path);
            }
            return std::to_string(listFolder(snapshots).size());
        });
        const Snapshot snapshot = run();
        const auto events = recorder.events();

        // The first moment a snapshot file exists; everything the snapshot needs comes before it.
        std::size_t published = 0;
        while (published < events.size() && events[published].probe == "0") ++published;
        ASSERT_LT(published, events.size());
        // Gives the index of the last matching event before the given end, or nothing if there is
        // none.
        auto lastBefore = [&](std::size_t end, auto&& matches) {
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < end; ++i) {
                if (matches(events[i])) found = i;
            }
            return found;
        };
        std::set<fs::path> moved, named;
        for (const SnapshotEntry& entry : snapshot.entries) named.insert(repository().objectURL(*entry.objectHash));
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            // A downloaded file lies three levels below "Staging". Moves that start elsewhere,
            // such as that of the snapshot file, are not looked at here.
            if (event.step != Step::move || event.path.parent_path().parent_path().parent_path() != staging) continue;
            SCOPED_TRACE(event.to);
            EXPECT_LT(i, published);
            // The insertion fails if the same object was moved into place before, so files with
            // equal contents must not both move theirs in.
            EXPECT_TRUE(moved.insert(event.to).second);
            // Private before it was in place, and its bytes on disk: its own flush, or a flush of the
            // whole file system after its write-out began.
            EXPECT_EQ(modeWhenMoved[event.to], 0600u);
            // Looked up by the path in staging, since the bytes have to be on disk before the file
            // receives its final name.
            const auto ownFlush =
                lastBefore(i, [&](const auto& e) { return e.step == Step::fileFlush && e.path == event.path; });
            const auto writeOut =
                lastBefore(i, [&](const auto& e) { return e.step == Step::writeOut && e.path == event.path; });
            const auto wholeFlush = lastBefore(i, [&](const auto& e) { return e.step == Step::fileSystemFlush; });
            ASSERT_TRUE(writeOut);
            // An empty optional compares as less than one with a value, so a flush that did not
            // happen fails the check just like one that came too early.
            EXPECT_TRUE(way == GroupFlush::eachFile ? ownFlush > writeOut : wholeFlush > writeOut);
        }
        for (const fs::path& object : named) {
            SCOPED_TRACE(object);
            // Moved in, or found in place and flushed, before anything was published...
            if (!moved.count(object)) {
                EXPECT_TRUE(lastBefore(published,
                                       [&](const auto& e) { return e.step == Step::fileFlush && e.path == object; }));
            }
            // ...and its folder entries flushed after its move, also before anything was published.
            for (const fs::path& folder : {object.parent_path(), object.parent_path().parent_path()}) {
                const auto flushed = lastBefore(
                    published, [&](const auto& e) { return e.step == Step::folderFlush && e.path == folder; });
                ASSERT_TRUE(flushed);
                // From the last flush of the folder to the publication the object must not be
                // moved in, since that flush would not cover the new entry.
                for (std::size_t i = *flushed; i < published; ++i) {
                    EXPECT_FALSE(events[i].step == Step::move && events[i].to == object);
                }
            }
            EXPECT_EQ(test::modeOf(object), 0600u);
        }
        // Of the 30 contents 29 are moved in and one is found in place.
        EXPECT_EQ(moved.size() + 1, named.size());  // every content but the one left in place
        EXPECT_EQ(test::modeOf(leftOver), 0600u);

        // The next round stores everything again.
        fs::remove_all(repository().root / "Objects");
        fs::create_directory(repository().root / "Objects");
        fs::create_directories(leftOver.parent_path());
        test::writeTextFile(leftOver, "content 7");
        ::chmod(leftOver.c_str(), 0644);
        // With the snapshots gone the next round has no previous entries to reuse from and
        // downloads all 70 files again.
        for (const auto& item : listFolder(snapshots)) fs::remove(snapshots / item.name);
    }
}

TEST_F(EngineFixture, BatchesAreDownloadedAndStoredOnAFixedSetOfThreads) {
    // Sixty-four batches, four downloading at once, each object flushed on its own (so that four
    // batches store for each one downloading): a thread of its own per batch or per file would
    // show here as hundreds of threads.
    source.concurrent = 4;
    fileSystemCalls().groupFlush = GroupFlush::eachFile;
    // The contents differ, so each file is stored as an object of its own and passes through one
    // of the two hooks below.
    for (int i = 0; i < 2048; ++i) source.write("f" + std::to_string(i), "file " + std::to_string(i));
    std::mutex mutex;
    std::set<pid_t> downloading;
    source.onDownload = [&](int, const std::vector<SourceEntry>&) {
        std::lock_guard lock(mutex);
        downloading.insert(::gettid());
    };
    // Every stored file is moved into place, by link or by rename.
    static std::set<pid_t> storing;
    static std::mutex storingMutex;
    storing.clear();
    // Copied before the hooks are set, so that they can pass the call on to the real functions and
    // the table can be put back afterwards.
    static const FileSystemCalls before = fileSystemCalls();
    auto note = [] {
        std::lock_guard lock(storingMutex);
        storing.insert(::gettid());
    };
    // The hooks cannot capture the local lambda, but they can read a static pointer to it.
    static void (*noteThread)() = note;
    fileSystemCalls().renameNoReplace = [](const char* from, const char* to) {
        noteThread();
        return before.renameNoReplace(from, to);
    };
    fileSystemCalls().link = [](const char* from, const char* to) {
        noteThread();
        return before.link(from, to);
    };
    struct Reset {
        ~Reset() {
            fileSystemCalls() = before;
            // The copy was taken after the flush mode had been forced, so putting it back restores
            // that choice as well. It needs clearing separately.
            fileSystemCalls().groupFlush.reset();
        }
    } reset;
    EXPECT_EQ(run().summary.added, 2048);
    // The run's batch threads (four for each download at once) and the shared workers.
    EXPECT_LE(downloading.size(), 16u);
    // Storing may happen on the 16 batch threads, four for each of the four downloads, or on the
    // shared workers. More thread ids than that mean that threads are being started per batch or
    // per file.
    EXPECT_LE(storing.size(), workerThreads() + 16);
}

TEST_F(EngineFixture, ADiskThatKeepsNoModesBacksUpPrunesAndRestores) {
    // The destination as Linux's kernel drivers show FAT, exFAT and NTFS disks: no mode changes,
    // no renames that refuse to replace, no hard links.
    fs::remove_all(destination);
    fs::create_directories(destination);
    test::PlainDiskCalls plainDisk;
    repository().initialize();
    source.write("a.txt", "alpha");
    source.write("docs/b.txt", "bravo");
    source.write("docs/same.txt", "alpha");
    const Snapshot first = run();
    EXPECT_EQ(first.summary.added, 3);
    source.write("a.txt", "alpha, edited");
    const Snapshot second = run();
    EXPECT_EQ(second.summary.updated, 1);
    const fs::path alpha = repository().objectURL(*first.entries[0].objectHash);
    // A cutoff one second ahead makes both snapshots older than it, and the newest stays in spite
    // of its age.
    repository().prune(Date::now().adding(1));  // only the newest snapshot stays
    EXPECT_EQ(repository().snapshots(), std::vector<Snapshot>{second});
    EXPECT_TRUE(fs::exists(alpha));  // still named by docs/same.txt
    engine.restore(second, unit, destination, folder / "restored");
    EXPECT_EQ(test::readTextFile(folder / "restored" / "a.txt"), "alpha, edited");
    EXPECT_EQ(test::readTextFile(folder / "restored" / "docs" / "same.txt"), "alpha");
    // Shows that the refusals really happened, so the steps above went through their fallbacks and
    // not through calls that succeeded.
    EXPECT_GT(test::PlainDiskCalls::refusals(), 10);
    EXPECT_TRUE(fs::is_empty(repository().root / "Staging"));
}

TEST_F(EngineFixture, ARefusedModeChangeIsStillAnErrorWhereTheDiskKeepsModes) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    // With false the mode change is refused without the signs of a disk that keeps no modes. The
    // fallback of the previous test must not swallow this error.
    test::PlainDiskCalls refusing(false);
    EXPECT_EQ(test::errorOf<std::system_error>([&] { repository().initialize(); }),
              "The folder \u201c" + (destination / "DoroVuzeze").string() +
                  "\u201d could not be created: Operation not permitted.");
}

TEST_F(EngineFixture, TheThreadedReuseCheckReusesEveryObjectAndStopsAtALateLink) {
    // More files than one block of the threaded check (2,048), their objects written straight into
    // place under a previous snapshot, as an earlier run would have left them.
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) source.write("f" + std::to_string(i), "content " + std::to_string(i));
    std::vector<SnapshotEntry> previous;
    // The entries come from the source's own listing, so their fingerprints equal those that the
    // run will see, and every file can be reused.
    for (const SourceEntry& entry : source.inventory({})) {
        const std::string content = test::readTextFile(source.root() / entry.path);
        const std::string hash = hexLower(sha256(content));
        const fs::path object = repository().objectURL(hash);
        fs::create_directories(object.parent_path());
        test::writeTextFile(object, content);
        previous.push_back(SnapshotEntry{entry, hash, static_cast<std::int64_t>(content.size())});
    }
    // Published after the objects are in place. The early dates are harmless, since this is the
    // one snapshot in the history and so the latest.
    repository().commit(Snapshot(UUID::random(), unit.id, Date(1000), Date(1001), previous, RunSummary()));

    const Snapshot reused = run();
    EXPECT_EQ(reused.summary.unchanged, count);
    EXPECT_TRUE(source.downloadCalls().empty());

    // A link in an object's place late in the listing stops the run, with nothing published.
    const fs::path object = repository().objectURL(*previous[4500].objectHash);
    fs::rename(object, folder / "elsewhere");
    // The link leads to the very same content, so reading or hashing the object would find nothing
    // wrong. The check has to notice the link itself.
    fs::create_symlink(folder / "elsewhere", object);
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), symbolicLinkMessage);
    fs::remove(object);
    fs::rename(folder / "elsewhere", object);
    // The two snapshots are the one written by hand and the one from the run that reused it.
    expectNothingLeft(2);
}

TEST_F(EngineFixture, ARunFinishesAnUnfinishedCreationButMakesNoRepositoryWhereNoneIs) {
    source.write("a.txt", "alpha");
    fs::remove_all(repository().root);
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), destinationUnavailableMessage);
    // The failed run must not create the folder. On a mount point whose disk is missing, a
    // repository made there would take backups that belong on the disk.
    EXPECT_FALSE(fs::exists(repository().root));

    // An empty folder proves nothing at run time (rclone's way to a download may stop there).
    fs::create_directories(repository().root);
    EXPECT_EQ(test::errorOf<BackupError>([&] { run(); }), destinationUnavailableMessage);
    EXPECT_TRUE(fs::is_empty(repository().root));

    // What a creation cut short on a share that refused a step leaves.
    fs::create_directories(repository().root / "Objects");
    EXPECT_EQ(run().summary.added, 1);
    EXPECT_EQ(repository().snapshots().size(), 1u);
    // The run has added what the creation had left out, so the repository now passes the full
    // check.
    EXPECT_NO_THROW(repository().validate());
}

TEST_F(EngineFixture, RunIntoABrokenRepositoryFailsWithItsMessage) {
    // Not an unfinished creation: something is stored.
    fs::create_directories(repository().root / "Objects" / "ab");
    // The identity file is missing in the previous test as well. The entry inside "Objects" makes
    // the difference: with something stored, the run must not write a new identity over it.
    fs::remove(repository().root / "Repository.json");
    EXPECT_EQ(
        test::errorOf<BackupError>([&] { run(); }),
        "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.");
    EXPECT_TRUE(texts.empty());
}

TEST_F(EngineFixture, ADamagedSnapshotFailsTheRunAfterTheListingAndItsChecks) {
    source.write("a", "a");
    run();
    // The file has a valid snapshot name and is therefore read as one, but its JSON breaks off
    // after the first character.
    test::writeTextFile(repository().root / "Snapshots" / (UUID::random().string() + ".json"), "{");
    // The source is listed first, and its own problems come before the history's.
    source.editListing = [](int, std::vector<SourceEntry>& listing) { listing.front().path = "../a"; };
    EXPECT_EQ(test::errorOf<std::exception>([&] { run(); }), "Unsafe path in backup: ../a");
    // The good run listed the source twice, and the failed one stopped after its first listing.
    EXPECT_EQ(source.inventoryCalls(), 3);
    source.editListing = nullptr;
    EXPECT_EQ(test::errorOf<std::exception>([&] { run(); }), DecodingError::description);
    EXPECT_EQ(texts, std::vector<std::string>{reading});
    EXPECT_EQ(source.inventoryCalls(), 4);
    // The good snapshot and the damaged one are both still there; a run does not clear away
    // history it cannot read.
    EXPECT_EQ(std::distance(fs::directory_iterator(repository().root / "Snapshots"), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(repository().root / "Staging"));
    EXPECT_NO_THROW(repository().lock());
}

// ---------------------------------------------------------------------------------------------
// Prune

struct PruneFixture : EngineFixture {
    // Numbers the files that store() writes, so that each call imports from a path of its own.
    int downloads = 0;

    // Stores content as a download would, but publishes nothing. Until commit() names the entry in
    // a snapshot, the object belongs to no history and a sweep may take it.
    SnapshotEntry store(const std::string& path, const std::string& content) {
        const fs::path file = folder / ("download-" + std::to_string(++downloads));
        test::writeTextFile(file, content);
        return repository().importFile(
            file,
            SourceEntry{"id-" + path, path, "1", "text/plain", static_cast<std::int64_t>(content.size()), {}, false});
    }
    // Publishes a snapshot with a chosen completion time in seconds and a start ten seconds
    // earlier. Prune goes by the completion, so this is how tests set ages.
    Snapshot commit(std::vector<SnapshotEntry> entries, double completedAt) {
        const Snapshot s(UUID::random(), unit.id, Date(completedAt - 10), Date(completedAt), std::move(entries),
                         RunSummary());
        repository().commit(s);
        return s;
    }
    std::vector<UUID> snapshotIDs() const {
        std::vector<UUID> ids;
        for (const auto& s : repository().snapshots()) ids.push_back(s.id);
        return ids;
    }
    // The entry has to be a file with a hash; the optional is read without a check.
    fs::path object(const SnapshotEntry& e) const { return repository().objectURL(*e.objectHash); }
};

TEST_F(PruneFixture, KeepsTheNewestAndEverythingFromTheCutoffOn) {
    const SnapshotEntry a = store("a", "aaa"), b = store("b", "bbb"), c = store("c", "ccc"), d = store("d", "ddd");
    const Snapshot early = commit({a, b}, 1000);
    const Snapshot justBefore = commit({b}, 1999.5);
    const Snapshot atCutoff = commit({c}, 2000);
    const Snapshot latest = commit({c, d}, 3000);
    // The cutoff is inclusive: 1000 and 1999.5 go, while 2000 and 3000 stay. Objects a and b were
    // named just by the snapshots that go, c and d by those that stay.
    repository().prune(Date(2000));
    EXPECT_EQ(snapshotIDs(), (std::vector<UUID>{atCutoff.id, latest.id}));
    EXPECT_FALSE(fs::exists(object(a)));
    EXPECT_FALSE(fs::exists(object(b)));
    EXPECT_TRUE(fs::exists(object(c)));
    EXPECT_TRUE(fs::exists(object(d)));
    // Emptied prefix folders stay.
    EXPECT_TRUE(fs::is_directory(object(a).parent_path()));

    // Everything older than the cutoff: only the latest stays.
    repository().prune(Date(1e9));
    EXPECT_EQ(snapshotIDs(), std::vector<UUID>{latest.id});
    EXPECT_TRUE(fs::exists(object(c)));
}

TEST_F(PruneFixture, RemovalsReachTheDiskBeforeItReturnsTheSnapshotsBeforeAnyObject) {
    const SnapshotEntry a = store("a", "aaa"), b = store("b", "bbb"), c = store("c", "ccc");
    commit({a, b}, 1000);
    commit({c}, 3000);
    // The probe notes at each flush whether the object of "a" still exists, which ties the order
    // of the flushes to that of the deletions.
    test::FolderFlushRecorder recorder([&](const fs::path&) { return fs::exists(object(a)) ? "a stored" : "a gone"; });
    repository().prune(Date(2000));
    const auto flushes = recorder.flushes();
    ASSERT_EQ(flushes.size(), 3u);
    // The removal of the snapshot has to be on disk before an object goes. After a power cut in
    // between, the old snapshot could otherwise return and name an object that no longer exists.
    EXPECT_EQ(flushes[0].folder, repository().root / "Snapshots");
    EXPECT_EQ(flushes[0].probe, "a stored");
    // Compared as a set because the order in which the two prefix folders are flushed is left
    // open.
    const std::set<fs::path> emptied{flushes[1].folder, flushes[2].folder};
    EXPECT_EQ(emptied, (std::set<fs::path>{object(a).parent_path(), object(b).parent_path()}));
    EXPECT_EQ(flushes[2].probe, "a gone");

    // Nothing removed, nothing flushed.
    test::FolderFlushRecorder none;
    repository().prune(Date(2000));
    EXPECT_TRUE(none.folders().empty());
}

TEST_F(PruneFixture, WithoutSnapshotsNothingIsSweptAndAFailedRunsObjectsGoLater) {
    const SnapshotEntry orphan = store("o", "from a failed run");
    // Without a snapshot nothing says which objects are in use, so the sweep is left out even with
    // a cutoff far ahead.
    repository().prune(Date(1e9));
    EXPECT_TRUE(fs::exists(object(orphan)));
    const SnapshotEntry kept = store("k", "kept");
    commit({kept}, 100);
    // Now one snapshot names "k". The object of "o" is named by none and goes, though it was
    // stored first and was spared above.
    repository().prune(Date(1e9));
    EXPECT_FALSE(fs::exists(object(orphan)));
    EXPECT_TRUE(fs::exists(object(kept)));
}

TEST_F(PruneFixture, MissingRetainedObjectStopsBeforeAnythingIsDeleted) {
    const SnapshotEntry a = store("a", "aaaa"), b = store("b", "bbbb"), orphan = store("o", "orphan");
    const Snapshot old = commit({a}, 100);
    commit({a, b}, 200);
    // The object is cut from 4 bytes to 3 in one case and deleted in the other. The size has to be
    // compared as well, since a shortened object still exists.
    for (auto damage :
         std::vector<std::function<void()>>{[&] { fs::resize_file(object(b), 3); }, [&] { fs::remove(object(b)); }}) {
        damage();
        // A cutoff of 150 would remove the snapshot from 100 and keep the one from 200, which
        // needs the damaged object. The check comes before the deletions, so even the orphan is
        // still there.
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository().prune(Date(150)); }),
                  "History cleanup paused because a retained file is missing.");
        EXPECT_EQ(repository().snapshots().size(), 2u);
        EXPECT_TRUE(fs::exists(object(orphan)));
        // Puts the content back under the same name, so that the next case and the final prune
        // start from a whole repository.
        test::writeTextFile(object(b), "bbbb");
    }
    repository().prune(Date(150));
    EXPECT_EQ(snapshotIDs().size(), 1u);
    EXPECT_FALSE(fs::exists(repository().root / "Snapshots" / (old.id.string() + ".json")));
}

TEST_F(PruneFixture, SweepLeavesStrayFilesAloneButStopsAtAnythingOutOfPlace) {
    const SnapshotEntry kept = store("k", "kept");
    commit({kept}, 100);
    const fs::path objects = repository().root / "Objects";
    test::writeTextFile(objects / ".directory", "[view settings]");
    // One letter, however many bytes it takes, is no prefix folder's name.
    test::writeTextFile(objects / "\u00e9", "one letter in two bytes");
    repository().prune(Date(1e9));
    EXPECT_TRUE(fs::exists(objects / ".directory"));
    EXPECT_TRUE(fs::exists(objects / "\u00e9"));

    // An object with this name belongs in the folder "aa", which makes both "AA" and "ab" wrong
    // places for it.
    const std::string hash(64, 'a');
    struct Case {
        const char* name;
        // One function creates the problem and the other removes it, so that a case does not
        // influence the next.
        std::function<void()> make, undo;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"stray file in a prefix folder", [&] { test::writeTextFile(objects / "aa" / ".directory", "x"); },
         [&] { fs::remove_all(objects / "aa"); }, "Invalid content reference in the backup."},
        {"symbolic link among the prefix folders", [&] { fs::create_directory_symlink(folder.path(), objects / "bb"); },
         [&] { fs::remove(objects / "bb"); }, "A symbolic link cannot be used inside the backup repository."},
        {"symbolic link with a longer name", [&] { fs::create_symlink("/etc/hostname", objects / "settings.ini"); },
         [&] { fs::remove(objects / "settings.ini"); }, "A symbolic link cannot be used inside the backup repository."},
        {"object in an upper-case prefix folder", [&] { test::writeTextFile(objects / "AA" / hash, "x"); },
         [&] { fs::remove_all(objects / "AA"); }, "Unexpected object layout; cleanup paused."},
        {"object in another prefix folder", [&] { test::writeTextFile(objects / "ab" / hash, "x"); },
         [&] { fs::remove_all(objects / "ab"); }, "Unexpected object layout; cleanup paused."},
        {"folder named by two letters outside ASCII", [&] { test::writeTextFile(objects / "\u00e9\u00e9" / "x", "x"); },
         [&] { fs::remove_all(objects / "\u00e9\u00e9"); }, "Invalid content reference in the backup."},
        {"prefix-sized plain file", [&] { test::writeTextFile(objects / "zz", "x"); },
         [&] { fs::remove(objects / "zz"); },
         "The folder \u201c" + (objects / "zz").string() + "\u201d could not be read: Not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(test::errorOf<std::exception>([&] { repository().prune(Date(1e9)); }), c.message);
        c.undo();
    }
    // The sweep failed seven times in the loop, and the object that the snapshot needs has
    // survived.
    EXPECT_TRUE(fs::exists(object(kept)));
}

TEST_F(EngineFixture, PruneWithoutRetentionDaysTouchesNothing) {
    for (std::optional<std::int64_t> days :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-3}}) {
        SyncUnit keepAll = unit;
        keepAll.retentionDays = days;
        // The destination does not exist and there is still no error, so prune has to return
        // before it opens the repository. Zero and negative numbers count as no limit; otherwise
        // they would remove all but the latest snapshot.
        EXPECT_NO_THROW(engine.prune(keepAll, folder / "no such destination"));
    }
    SyncUnit oneDay = unit;
    oneDay.retentionDays = 1;
    EXPECT_THROW(engine.prune(oneDay, folder / "no such destination"), BackupError);

    // One day: a snapshot completed two days ago goes, unless it is the latest.
    source.write("a", "a");
    const Snapshot old = run();
    const Snapshot newer = run();
    // A copy of the first snapshot with a new id and a completion 172,800 seconds back. It is
    // written last, so the test also shows that age goes by the completion time and not by the
    // order of writing.
    Snapshot aged = old;
    aged.id = UUID::random();
    aged.completedAt = Date::now().adding(-2 * 86400);
    repository().commit(aged);
    engine.prune(oneDay, destination);
    std::vector<UUID> ids;
    for (const auto& s : repository().snapshots()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<UUID>{old.id, newer.id}));
}

// ---------------------------------------------------------------------------------------------
// Restore

TEST_F(EngineFixture, RestoreRecreatesTheTreeFromVerifiedObjects) {
    source.write("top.txt", "top");
    source.write("a/b/deep.txt", "deep content");
    source.makeFolder("empty/inner");
    const Snapshot snapshot = run();
    const fs::path target = folder / "restored";
    engine.restore(snapshot, unit, destination, target);
    // The tree includes "empty/inner", which holds no file and exists in the snapshot through its
    // folder entries alone.
    EXPECT_EQ(test::listTree(target),
              (std::vector<std::string>{"a/", "a/b/", "a/b/deep.txt", "empty/", "empty/inner/", "top.txt"}));
    for (const auto& e : snapshot.entries) {
        if (e.source.isDirectory) continue;
        // The restored file is hashed anew and compared with the name of its object, so the bytes
        // are checked and not just the presence of the file.
        EXPECT_EQ(BackupRepository::digest(target / e.source.path).sha256, *e.objectHash);
        EXPECT_EQ(test::modeOf(target / e.source.path), 0600u);
    }

    // An existing folder, even an empty one, is refused.
    fs::create_directories(folder / "existing");
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(snapshot, unit, destination, folder / "existing"); }),
              "Choose a new folder for this restored snapshot.");
    EXPECT_TRUE(fs::is_empty(folder / "existing"));

    Snapshot other = snapshot;
    other.unitID = UUID::random();
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(other, unit, destination, folder / "other"); }),
              "Snapshot belongs to another backup unit.");
    // The unit is compared before the target is made, so a refused restore leaves no empty folder
    // behind that would block the next attempt.
    EXPECT_FALSE(fs::exists(folder / "other"));

    // The parent folder has to exist. Just the last folder of the path is created, and the missing
    // parent shows up as the platform's error.
    EXPECT_THROW(engine.restore(snapshot, unit, destination, folder / "missing-parent" / "x"), std::system_error);

    // Empty snapshot: only the target folder.
    const Snapshot empty(UUID::random(), unit.id, Date(), Date(), {}, RunSummary());
    engine.restore(empty, unit, destination, folder / "empty-restore");
    EXPECT_TRUE(fs::is_empty(folder / "empty-restore"));
}

TEST_F(EngineFixture, ATreeOnlyReadSharesObjectsWhereNothingCanReachThemAndARestoreNever) {
    // Objects as a run stores them, one with the mode of an earlier program, one another user's
    // and one with a set-user-id bit: only what a copy would make just as well is shared.
    for (const char* name : {"plain.txt", "readable.txt", "foreign.txt", "setuid.txt"}) source.write(name, name);
    const Snapshot snapshot = run();
    std::map<std::string, fs::path> objects;
    for (const SnapshotEntry& entry : snapshot.entries)
        objects[entry.source.path] = repository().objectURL(*entry.objectHash);
    ::chmod(objects["readable.txt"].c_str(), 0644);
    // Giving a file to another user takes root rights, so without them the test ends here.
    ASSERT_EQ(::chown(objects["foreign.txt"].c_str(), 65534, 65534), 0);
    ::chmod(objects["setuid.txt"].c_str(), 04600);
    auto statusOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    };
    // The state is taken before the restores, because a link to an object shares its owner and
    // mode: a change made through the restored tree would reach the repository.
    std::map<std::string, struct stat> before;
    for (const auto& [name, object] : objects) before[name] = statusOf(object);

    const BackupRepository store = repository();
    const fs::path shared = folder / "image-source", restored = folder / "restored";
    {
        // These calls go to the repository and not through the engine, so the test takes the lock
        // itself. The block releases it before the checks.
        const RepositoryLock lock = store.lock();
        store.restore(snapshot, shared, {}, BackupRepository::RestoredFiles::sharingObjectData);
        store.restore(snapshot, restored);
    }
    for (const auto& [name, object] : objects) {
        SCOPED_TRACE(name);
        const struct stat now = statusOf(object), file = statusOf(shared / name), copy = statusOf(restored / name);
        // The object keeps its owner and mode, and the restored folder never holds it.
        EXPECT_EQ(now.st_mode, before[name].st_mode);
        EXPECT_EQ(now.st_uid, before[name].st_uid);
        // Different inode numbers mean separate files, so editing the restored copy cannot alter
        // the backup.
        EXPECT_NE(copy.st_ino, now.st_ino);
        EXPECT_EQ(test::readTextFile(shared / name), name);
        // This disk makes no clones: the tree only read links the object itself where that is safe.
        const bool linked = name == "plain.txt" || name == "readable.txt";
        // An equal inode number means a hard link. The foreign file and the one with the
        // set-user-id bit must be copied instead, since a link would carry over their owner or
        // mode.
        EXPECT_EQ(file.st_ino == now.st_ino, linked);
        EXPECT_EQ(file.st_uid, ::geteuid());
        if (linked) {
            EXPECT_EQ(file.st_mode, copy.st_mode);
        }
    }
    EXPECT_EQ(test::listTree(shared), test::listTree(restored));
}

TEST_F(EngineFixture, RestoreNeverHandsBackSetUserOrGroupIDsOrTheStickyBit) {
    // Whatever mode an object has (a repository someone else could write to may hold any), the
    // restored file keeps its permission bits only.
    const std::vector<std::pair<mode_t, mode_t>> modes = {{04755, 0755}, {02755, 0755}, {01777, 0777},
                                                          {06777, 0777}, {07700, 0700}, {0640, 0640}};
    for (std::size_t i = 0; i < modes.size(); ++i)
        source.write("f" + std::to_string(i), "content " + std::to_string(i));
    const Snapshot snapshot = run();
    // With fewer than ten files the order by name is the order by number, so entry i belongs to
    // mode i.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        ASSERT_EQ(::chmod(repository().objectURL(*snapshot.entries[i].objectHash).c_str(), modes[i].first), 0);
    }
    const fs::path target = folder / "restored";
    engine.restore(snapshot, unit, destination, target);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE(modes[i].first);
        struct stat info {};
        ASSERT_EQ(::lstat((target / snapshot.entries[i].source.path).c_str(), &info), 0);
        // The mask covers the three special bits as well as the permissions, so one that was left
        // set would show up.
        EXPECT_EQ(info.st_mode & 07777, modes[i].second);
    }
}

TEST_F(EngineFixture, ARestoreOntoADiskThatCannotHoldANameSaysWhichAndWhy) {
    test::MountSandbox sandbox;
    test::ExFATDisk disk(sandbox.path());
    if (auto reason = disk.unavailableReason()) GTEST_SKIP() << "no exFAT disk here: " << *reason;
    struct Case {
        std::string item;  // made in the snapshot between a file before it and one after it
        bool isFolder;
        std::string message;
    };
    const std::string cannot = " could not be restored: the file system of the target folder cannot hold that name.";
    const std::vector<Case> cases = {
        {"b \"quoted\"", false, "The file \u201cb \"quoted\"\u201d" + cannot},
        {"b a<b>*.txt", false, "The file \u201cb a<b>*.txt\u201d" + cannot},
        {"b What?", true, "The folder \u201cb What?\u201d" + cannot},
        {"b in|side/x.txt", false, "The folder \u201cb in|side\u201d" + cannot},
    };
    source.write("a before.txt", "before");
    source.write("c after.txt", "after");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.item);
        if (c.isFolder)
            source.makeFolder(c.item);
        else
            source.write(c.item, "content");
        const Snapshot snapshot = run();
        // The target is numbered, since the names of the items are just what this disk cannot
        // hold.
        const fs::path target = disk.mountPoint() / ("restored " + std::to_string(i));
        EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(snapshot, unit, destination, target); }), c.message);
        // The restore goes in the order of the entries and stops at the failure: "a before.txt" is
        // there, "c after.txt" is not.
        EXPECT_EQ(test::listTree(target), std::vector<std::string>{"a before.txt"});
        // Takes away the top item of the case: "b in|side/x.txt" is cut to "b in|side". Without a
        // slash, find returns npos and the whole name remains.
        source.remove(c.item.substr(0, c.item.find('/')));
    }
}

TEST_F(EngineFixture, RestoreStopsAtAnAlteredObjectKeepingWhatCameBefore) {
    source.write("1-first.txt", "first");
    source.write("2-second.txt", "second");
    source.write("3-third.txt", "third");
    const Snapshot snapshot = run();
    const fs::path object = repository().objectURL(*snapshot.entries[1].objectHash);
    // The new text has the same 6 bytes as "second", so the size check cannot notice it and the
    // hash has to.
    test::writeTextFile(object, "SECOND");
    const fs::path target = folder / "restored";
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(snapshot, unit, destination, target); }),
              "Integrity verification failed for \u201c2-second.txt\u201d.");
    EXPECT_EQ(test::listTree(target), std::vector<std::string>{"1-first.txt"});

    Snapshot unreferenced = snapshot;
    // A missing hash and a malformed one have separate messages. "ABC" must be refused before it
    // is turned into a path.
    unreferenced.entries[0].objectHash.reset();
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(unreferenced, unit, destination, folder / "r2"); }),
              "A snapshot file reference is missing.");
    unreferenced.entries[0].objectHash = "ABC";
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(unreferenced, unit, destination, folder / "r3"); }),
              "Invalid content reference in the backup.");
}

TEST_F(EngineFixture, RestoreOfManyFilesStopsAtTheFirstFailureInOrderKeepingExactlyWhatCameBefore) {
    // Enough files for every thread and past the entries checked ahead; a folder every 50 files.
    constexpr int count = 600;
    // Fifty files share a folder, and the padding with zeros keeps the order by name equal to the
    // order by number: 49 gives "d00/f049.txt" and 50 gives "d01/f050.txt".
    auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "d%02d/f%03d.txt", i / 50, i);
        return std::string(text);
    };
    // The padding adds between 0 and 6000 bytes, so the files need unequal time and threads may
    // finish them out of order. The number in the text keeps the contents distinct.
    for (int i = 0; i < count; ++i)
        source.write(name(i), "content " + std::to_string(i) + std::string(i % 7 * 1000, 'x'));
    const Snapshot snapshot = run();
    // The position of a file differs from its number, because each folder has an entry before its
    // files: file 0 is entry 1, file 50 is entry 52 and file 310 is entry 317.
    auto place = [&](int i) {
        return static_cast<std::size_t>(std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                                     [&](const SnapshotEntry& e) { return e.source.path == name(i); }) -
                                        snapshot.entries.begin());
    };
    auto object = [&](int i) { return repository().objectURL(*snapshot.entries[place(i)].objectHash); };
    const std::string missing = object(450).string();
    const std::string altered = object(310).string();
    // Moved out of the way and not deleted, since a later part of the test needs it back.
    fs::rename(missing, folder / "set aside");
    const std::string alteredContent = test::readTextFile(altered);
    test::writeTextFile(altered, "ALTERED");

    struct Case {
        const char* name;
        Snapshot snapshot;
        std::size_t failing;  // the entry whose failure is reported
        std::string message;
    };
    Snapshot unreferenced = snapshot;
    // This copy is kept for the end of the test, when both damaged objects have been mended and
    // file 520 is the first to fail.
    unreferenced.entries[place(520)].objectHash.reset();
    Snapshot early = snapshot;
    // The reference has the right length but upper-case letters. It comes before both damaged
    // objects, so it is the failure to be reported.
    early.entries[place(90)].objectHash = std::string(64, 'A');
    const std::vector<Case> cases = {
        {"altered before missing", snapshot, place(310),
         "Integrity verification failed for \u201c" + name(310) + "\u201d."},
        {"malformed reference first", early, place(90), "Invalid content reference in the backup."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / ("restored " + std::string(c.name));
        EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(c.snapshot, unit, destination, target); }),
                  c.message);
        std::vector<std::string> expected;
        // All entries before the failing one must have been restored and nothing after it, even if
        // other threads were already further on.
        for (std::size_t k = 0; k < c.failing; ++k) {
            const SnapshotEntry& e = c.snapshot.entries[k];
            expected.push_back(e.source.path + (e.source.isDirectory ? "/" : ""));
        }
        // Folders made on the way to a file are there too; listTree sorts.
        std::set<std::string> withParents(expected.begin(), expected.end());
        // A folder above a restored file is expected as well, whether or not its own entry came
        // before the failure.
        for (const std::string& path : expected) {
            if (!path.ends_with("/")) withParents.insert(fs::path(path).parent_path().string() + "/");
        }
        const auto tree = test::listTree(target);
        EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), withParents);
        for (std::size_t k = 0; k < c.failing; ++k) {
            const SnapshotEntry& e = c.snapshot.entries[k];
            if (e.source.isDirectory) continue;
            EXPECT_EQ(BackupRepository::digest(target / e.source.path).sha256, *e.objectHash) << e.source.path;
            EXPECT_EQ(test::modeOf(target / e.source.path), 0600u);
        }
    }

    // With the altered object mended, the missing one is the first failure: the platform's error.
    test::writeTextFile(altered, alteredContent);
    const fs::path target = folder / "restored missing";
    try {
        engine.restore(snapshot, unit, destination, target);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
    // File 449 is the last before the gap and 451 the first after it, so these two mark the edge
    // exactly.
    EXPECT_TRUE(fs::exists(target / name(449)));
    EXPECT_FALSE(fs::exists(target / name(451)));
    fs::rename(folder / "set aside", missing);
    EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(unreferenced, unit, destination, folder / "r3"); }),
              "A snapshot file reference is missing.");
    EXPECT_TRUE(fs::exists(folder / "r3" / name(519)));
    EXPECT_FALSE(fs::exists(folder / "r3" / name(520)));
    EXPECT_FALSE(fs::exists(folder / "r3" / name(521)));

    // Cancelled before it starts: the folders before the first file are made, nothing else.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(engine.restore(snapshot, unit, destination, folder / "cancelled", cancelled.token()),
                 CancellationError);
    EXPECT_EQ(test::listTree(folder / "cancelled"), std::vector<std::string>{"d00/"});
}

TEST_F(EngineFixture, RestoreRefusesANamedPipeInAnObjectsPlaceWithoutWaiting) {
    source.write("a.txt", "a");
    const Snapshot snapshot = run();
    const fs::path object = repository().objectURL(*snapshot.entries[0].objectHash);
    fs::remove(object);
    // Opening a named pipe for reading normally waits until someone opens it for writing. The
    // restore has to recognise the pipe without such a wait, or it would hang here.
    ASSERT_EQ(::mkfifo(object.c_str(), 0600), 0);
    const fs::path target = folder / "restored";
    EXPECT_EQ(test::errorUnlessBlockedOn(object, [&] { engine.restore(snapshot, unit, destination, target); }),
              "The file \u201c" + object.string() + "\u201d could not be read: Not a regular file.");
    EXPECT_TRUE(fs::is_fifo(object));
    // The target folder was already made, but no file was started in it.
    EXPECT_EQ(test::listTree(target), std::vector<std::string>{});
}

TEST_F(EngineFixture, SymbolicLinksAtAnObjectsPlaceAreNeitherRestoredNorKept) {
    source.write("a.txt", "alpha");
    const Snapshot old = run();
    const Snapshot latest = run();
    const fs::path object = repository().objectURL(*latest.entries[0].objectHash);
    const fs::path prefix = object.parent_path();
    // Look-alikes outside the repository with the very same content, so only the link gives them away.
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    fs::copy_file(object, outside / object.filename());
    struct Case {
        const char* name;
        fs::path original, link;
    };
    // The link replaces either the object itself or the prefix folder above it. In the second case
    // the last part of the path is an ordinary file, so checking that alone is not enough.
    for (const Case& c :
         {Case{"object", object, outside / object.filename()}, Case{"prefix folder", prefix, outside}}) {
        SCOPED_TRACE(c.name);
        fs::rename(c.original, folder / "set aside");
        fs::create_symlink(c.link, c.original);
        const fs::path target = folder / ("restored " + std::string(c.name));
        EXPECT_EQ(test::errorOf<BackupError>([&] { engine.restore(latest, unit, destination, target); }),
                  "A symbolic link cannot be used inside the backup repository.");
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository().prune(Date(1e9)); }),
                  "A symbolic link cannot be used inside the backup repository.");
        // Prune was about to remove this older snapshot. It is still there, so the retained
        // objects are checked before the first deletion.
        EXPECT_TRUE(fs::exists(repository().root / "Snapshots" / (old.id.string() + ".json")));
        // Removes the link and not what it points to, which makes room for the original.
        fs::remove(c.original);
        fs::rename(folder / "set aside", c.original);
    }
    EXPECT_TRUE(fs::exists(outside / object.filename()));
}

// ---------------------------------------------------------------------------------------------
// Storage usage

TEST(BackupStorageUsage, MeasuresDistinctObjectsInCompletionOrder) {
    // The ids are fixed because their text decides between snapshots with equal times.
    const UUID first = *UUID::parse("00000000-0000-4000-8000-000000000001");
    const UUID second = *UUID::parse("00000000-0000-4000-8000-000000000002");
    // One letter stands for one content: it is repeated to a hash of 64 characters, so equal
    // letters mean the same object.
    auto file = [](char hash, std::int64_t size) {
        return SnapshotEntry{SourceEntry{"id", std::string(1, hash), "1", "text/plain", size, {}, false},
                             std::string(64, hash), size};
    };
    // The stored size of -5 would make the result unknown if folders were measured, so the case
    // that contains this entry shows that they are skipped.
    const SnapshotEntry folder{SourceEntry{"d", "d", "directory", "application/vnd.google-apps.folder", 0, {}, true},
                               std::nullopt, -5};
    auto snap = [](UUID id, double completed, std::vector<SnapshotEntry> entries, double started = 0) {
        return Snapshot(id, UUID(), Date(started), Date(completed), std::move(entries), RunSummary());
    };
    auto usage = [](std::optional<std::int64_t> total, std::optional<std::int64_t> latest,
                    std::unordered_map<UUID, SnapshotStorageUsage> by) {
        BackupStorageUsage u;
        u.totalRetainedBytes = total, u.latestSnapshotBytes = latest, u.bySnapshot = std::move(by);
        return u;
    };
    SnapshotEntry noHash = file('c', 3);
    noHash.objectHash.reset();
    // The value is 10 below the largest number, so adding 20 goes past the end. The sum has to be
    // checked before it is made, as signed overflow is undefined.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
    struct Case {
        const char* name;
        std::vector<Snapshot> snapshots;
        BackupStorageUsage expected;
    };
    // The numbers of a snapshot are the sum of its file sizes, then the bytes of the objects that
    // no earlier snapshot holds, then whether it is the first in order. An object used twice in a
    // snapshot counts twice in the first number and once in the second: two files of 7 bytes give
    // 14 and 7. Input that does not add up yields an empty result instead of a partial one.
    const std::vector<Case> cases = {
        {"nothing", {}, usage(0, std::nullopt, {})},
        {"one snapshot",
         {snap(first, 1, {file('a', 10), file('b', 20), folder})},
         usage(30, 30, {{first, {30, 30, true}}})},
        {"a newer snapshot adds 5 bytes, given first",
         {snap(second, 2, {file('a', 10), file('b', 20), file('c', 5)}),
          snap(first, 1, {file('a', 10), file('b', 20)})},
         usage(35, 35, {{first, {30, 30, true}}, {second, {35, 5, false}}})},
        {"one object twice in a snapshot",
         {snap(first, 1, {file('a', 7), file('a', 7)})},
         usage(7, 14, {{first, {14, 7, true}}})},
        {"equal times: the smaller id text is the baseline",
         {snap(second, 1, {file('a', 1)}), snap(first, 1, {file('a', 1), file('b', 2)})},
         usage(3, 1, {{first, {3, 3, true}}, {second, {1, 0, false}}})},
        {"equal completion: the earlier start is the baseline",
         {snap(first, 1, {file('a', 1)}, 0.5), snap(second, 1, {}, 0.25)},
         usage(1, 1, {{second, {0, 0, true}}, {first, {1, 1, false}}})},
        {"one hash with two sizes",
         {snap(first, 1, {file('a', 7)}), snap(second, 2, {file('a', 8)})},
         BackupStorageUsage()},
        {"negative stored size", {snap(first, 1, {file('a', -1)})}, BackupStorageUsage()},
        {"file without object", {snap(first, 1, {noHash})}, BackupStorageUsage()},
        {"overflow", {snap(first, 1, {file('a', big), file('b', 20)})}, BackupStorageUsage()},
        {"logical overflow of one shared object",
         {snap(first, 1, {file('a', big), file('a', big)})},
         BackupStorageUsage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshots are passed in the order in which the case lists them, in some cases the
        // newer one first, so measure has to sort them itself.
        EXPECT_EQ(BackupStorageUsage::measure(c.snapshots), c.expected);
    }
}
