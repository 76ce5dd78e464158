/*
 * Runs whole mounts with real disk image tools, FUSE volumes and a real repository, and checks
 * what remains after success, failure and interruption. The fixture publishes a snapshot through
 * BackupEngine. The tests mount it, compare the volume with the source tree, and then end the
 * mount by ejecting, by an outside unmount, by killing the daemon or by killing the mounting
 * process. The registry and the work folders on disk are the state that links one step, or one
 * process, to the next, so many tests finish by checking that nothing is registered.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "FixtureSource.hpp"
#include "LockHolder.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Mounting/MountSystem.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using Access = dorovuzeze::SnapshotMountTestAccess;
namespace fs = std::filesystem;

namespace {

const fs::path helperPath = fs::path(TEST_DISK_IMAGE_HELPER);

// The fixed seed yields the same bytes on each run. Such bytes hardly compress, so an image made
// of them is about as large as the files, which the size limit test depends on.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

// A repository on a real destination with one published snapshot, and a mount component over a
// private data directory; the volumes go into the sandbox.
class SnapshotMountEndToEnd : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so the bodies can rely on mount
    // being set. The runtime directory is pointed into the sandbox before any mount, because the
    // volumes are placed below it.
    void SetUp() override {
        if (auto reason = test::fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
        ::setenv("XDG_RUNTIME_DIR", (sandbox / "run").c_str(), 1);
        unit.id = UUID::random();
        unit.name = "Team Drive: Photos & Films";
        fs::create_directories(destination);
        BackupRepository(destination, unit.id).initialize();
        // The names carry characters that need care in mount names, XML or option lists: a space,
        // an ampersand, angle brackets and a comma. An empty folder and an empty file are included
        // because they are easily lost on the way into an image.
        snapshot = publish({{"Report & <Q1>, final.txt", "numbers\n"},
                            {"Photos/", ""},
                            {"Photos/Summer/beach.jpg", randomBytes(50000, 1)},
                            {"Empty/", ""},
                            {"notes.md", ""}});
        mount = std::make_unique<SnapshotMount>(sandbox / "data" / "MountedSnapshots");
    }

    // Backs the files up with the engine and returns the snapshot it published.
    Snapshot publish(const std::map<std::string, std::string>& files) {
        // Each run gets a fresh source folder, drive1, then drive2, so a second snapshot holds
        // just the files given to it and nothing from the first.
        test::FixtureSource source(sandbox / ("drive" + std::to_string(++runs)));
        for (const auto& [path, content] : files) {
            // A trailing slash marks a folder. It is cut off before the folder is made, so
            // "Photos/" becomes "Photos".
            if (path.back() == '/') {
                source.makeFolder(path.substr(0, path.size() - 1));
            } else {
                source.write(path, content);
            }
        }
        const Snapshot made = BackupEngine().run(unit, destination, source, [](const std::string&) {});
        // Both records are replaced on each call, so expectedTree() and tree describe the latest
        // snapshot published. A test that mounts an earlier one cannot compare against them.
        expected = test::listTree(source.root());
        tree = files;
        return made;
    }

    std::vector<std::string> expectedTree() const { return expected; }

    // Reads the registry from disk rather than asking the component what it remembers.
    std::size_t registered() const { return Access::load(*mount).entries.size(); }
    std::vector<std::string> workFolders() const { return test::listTree(mount->workRoot()); }

    test::MountSandbox sandbox;
    fs::path destination = sandbox / "destination";
    SyncUnit unit;
    Snapshot snapshot;
    std::map<std::string, std::string> tree;
    int runs = 0;
    std::vector<std::string> expected;
    std::unique_ptr<SnapshotMount> mount;
};

}  // namespace

// Follows one mount through its whole life: the returned entry, the content, the locks, the
// registry, a refused second mount, a refused eject while in use, and the final eject.
TEST_F(SnapshotMountEndToEnd, MountsReadOnlyWithExactlyItsTreeAndHoldsNoLockAfterwards) {
    const auto mounted = mount->mount(snapshot, unit, destination);
    EXPECT_EQ(mounted.id, snapshot.id);
    EXPECT_EQ(mounted.unitID, unit.id);
    EXPECT_EQ(mounted.displayName, SnapshotMount::name(unit, snapshot));
    EXPECT_EQ(mounted.volume, sandbox / "run" / "DoroVuzeze Volumes" / mounted.displayName);
    EXPECT_EQ(mounted.workingDirectory.parent_path(), mount->workRoot());
    EXPECT_EQ(test::listTree(mounted.volume), expectedTree());
    for (const auto& [path, content] : tree) {
        if (path.back() != '/') {
            EXPECT_EQ(test::readTextFile(mounted.volume / path), content) << path;
        }
    }
    // The flags ask for a new file, so a writable volume would create it. EROFS shows that the
    // refusal comes from the read-only file system and not from the permissions of a folder.
    EXPECT_LT(::open((mounted.volume / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EROFS);

    // Another process can take the repository lock and the registry lock at once.
    {
        // Both holders are alive at the same time and are separate processes, so a lock still kept
        // by this process after mount() returned would show up as a refusal. The block ends them
        // before the registry is used again.
        test::LockHolderProcess repositoryLock(BackupRepository(destination, unit.id).root / ".lock");
        test::LockHolderProcess registryLock(mount->directory() / "mounts.lock");
        EXPECT_TRUE(repositoryLock.holdsLock()) << repositoryLock.answer();
        EXPECT_TRUE(registryLock.holdsLock()) << registryLock.answer();
    }

    // The three views have to agree: the registry on disk, the lookup by snapshot ID and the
    // result of reconcile. Reconciling a healthy mount reports it and leaves it in place.
    const auto registry = Access::load(*mount);
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].phase, SnapshotMount::Phase::attached);
    EXPECT_EQ(registry.entries[0].volume, mounted.volume);
    EXPECT_EQ(mount->validatedMounted(snapshot.id), mounted);
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{mounted}, std::nullopt, true}));
    EXPECT_EQ(test::errorOf<BackupError>([&] { mount->mount(snapshot, unit, destination); }),
              "This snapshot already has registered mount state. Reconcile or eject it before mounting again.");

    // One open descriptor is enough to keep the volume busy. The refused eject must leave the
    // volume usable, and once the descriptor is closed the same call has to succeed.
    const int open = ::open((mounted.volume / "notes.md").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    EXPECT_EQ(test::errorOf<BackupError>([&] { mount->unmount(mounted); }),
              "The snapshot is in use. Close files opened from it and try ejecting again.");
    EXPECT_TRUE(fs::exists(mounted.volume / "notes.md"));
    ::close(open);
    mount->unmount(mounted);
    EXPECT_FALSE(fs::exists(mounted.volume));
    EXPECT_FALSE(fs::exists(mounted.workingDirectory));
    EXPECT_EQ(registered(), 0u);
}

TEST_F(SnapshotMountEndToEnd, AVolumeNeverShowsSetUserOrGroupIDsOrTheStickyBit) {
    const BackupRepository repository(destination, unit.id);
    // Each path is paired with the mode set on the stored object and the mode the volume should
    // show. The permission bits stay and the three special bits go: 06755 becomes 0755, 01777
    // becomes 0777 and 04600 becomes 0600.
    const std::map<std::string, std::pair<mode_t, mode_t>> modes = {{"Photos/Summer/beach.jpg", {06755, 0755}},
                                                                    {"notes.md", {01777, 0777}},
                                                                    {"Report & <Q1>, final.txt", {04600, 0600}}};
    for (const SnapshotEntry& entry : snapshot.entries) {
        if (const auto found = modes.find(entry.source.path); found != modes.end()) {
            // The mode is set on the object in the repository before mounting, so the special bits
            // have to be dropped somewhere on the way into the volume. objectHash is dereferenced
            // just for the regular files named in modes.
            ASSERT_EQ(::chmod(repository.objectURL(*entry.objectHash).c_str(), found->second.first), 0);
        }
    }
    const auto mounted = mount->mount(snapshot, unit, destination);
    for (const auto& [path, mode] : modes) {
        SCOPED_TRACE(path);
        struct stat info {};
        ASSERT_EQ(::lstat((mounted.volume / path).c_str(), &info), 0);
        // The mask 07777 includes the set-user-ID, set-group-ID and sticky bits. With 0777 the
        // comparison would pass even if they were still there.
        EXPECT_EQ(info.st_mode & 07777, mode.second);
    }
    mount->unmount(mounted);
}

// Eject does not clean up once the volume has gone by other means: it reports the fact and keeps
// the work folder and image. Removing them is left to reconcile, which afterwards reports no
// mounts and no issue.
TEST_F(SnapshotMountEndToEnd, AfterAnOutsideUnmountEjectSaysSoAndRecoveryCleansUp) {
    const auto mounted = mount->mount(snapshot, unit, destination);
    const auto detached = test::runProgram(helperPath, {"detach", mounted.volume.string()});
    ASSERT_EQ(detached.status, 0) << detached.output;
    EXPECT_EQ(test::errorOf<BackupError>([&] { mount->unmount(mounted); }),
              "This snapshot is no longer mounted. Recovery will clean it up safely.");
    EXPECT_TRUE(fs::exists(mounted.workingDirectory / "Snapshot.dmg"));
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, true}));
    EXPECT_FALSE(fs::exists(mounted.workingDirectory));
    EXPECT_EQ(registered(), 0u);
}

TEST_F(SnapshotMountEndToEnd, AVolumeWhoseDaemonDiedIsNotMountedAndRecoveryDetachesAndCleansIt) {
    const auto mounted = mount->mount(snapshot, unit, destination);
    // The mount stays in the kernel's table, but every access says it is not connected.
    ASSERT_TRUE(test::killDaemonOfVolume(mounted.workingDirectory / "Snapshot.dmg", mounted.volume));
    // An entry in the kernel's table is not enough to count as mounted, since the volume must also
    // answer. The lookup returns nothing here instead of throwing.
    EXPECT_EQ(mount->validatedMounted(snapshot.id), std::nullopt);
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, true}));
    EXPECT_FALSE(fs::exists(mounted.workingDirectory));
    EXPECT_FALSE(fs::exists(mounted.volume));
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(SnapshotMount::hasNestedMount(sandbox / "run"));  // the dead mount is gone too
    // The snapshot mounts again.
    const auto again = mount->mount(snapshot, unit, destination);
    EXPECT_EQ(test::listTree(again.volume), expectedTree());
    mount->unmount(again);
}

// Differs from the outside unmount above: the dead mount is still in the kernel's table, so eject
// has something to detach and finishes the cleanup itself without a reconcile.
TEST_F(SnapshotMountEndToEnd, AVolumeWhoseDaemonDiedEjectsAndLeavesNothing) {
    const auto mounted = mount->mount(snapshot, unit, destination);
    // The mount stays in the kernel's table, but every access says it is not connected.
    ASSERT_TRUE(test::killDaemonOfVolume(mounted.workingDirectory / "Snapshot.dmg", mounted.volume));
    mount->unmount(mounted);
    EXPECT_FALSE(fs::exists(mounted.workingDirectory));
    EXPECT_FALSE(SnapshotMount::hasNestedMount(sandbox / "run"));
    EXPECT_EQ(registered(), 0u);
}

TEST_F(SnapshotMountEndToEnd, AMountOfAKilledProcessIsFoundByTheNextOne) {
    // The child mounts and then kills itself with SIGKILL, so no destructor or exit handler runs
    // and nothing is handed over in memory. If the mount throws, it exits with 1 instead, which
    // WIFSIGNALED tells apart from the intended death.
    const pid_t mounter = ::fork();
    if (mounter == 0) {
        try {
            SnapshotMount(mount->directory()).mount(snapshot, unit, destination);
        } catch (...) {
            _exit(1);
        }
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(mounter, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the mounting process failed";

    // A new component over the same directory stands for the next start of the application. It has
    // just the registry and the kernel's mounts to go by, yet it has to find the volume and be
    // able to eject it.
    SnapshotMount next(mount->directory());
    const auto found = next.reconcile();
    EXPECT_TRUE(found.isAuthoritative);
    EXPECT_EQ(found.issue, std::nullopt);
    ASSERT_EQ(found.mounted.size(), 1u);
    EXPECT_EQ(found.mounted[0].id, snapshot.id);
    EXPECT_EQ(test::listTree(found.mounted[0].volume), expectedTree());
    next.unmount(found.mounted[0]);
    EXPECT_EQ(registered(), 0u);
}

// Covers a failure before any image is made, with the repository locked, and one in the middle,
// when the image cannot be written. Both must leave neither a registry entry nor a work folder.
TEST_F(SnapshotMountEndToEnd, AFailedMountRemovesWhatItMade) {
    {
        // The lock lives to the end of this block. It has to be released before the publish below,
        // which runs a backup on the same repository.
        const RepositoryLock backup = BackupRepository(destination, unit.id).lock();
        EXPECT_EQ(test::errorOf<LockBusyError>([&] { mount->mount(snapshot, unit, destination); }),
                  "This backup is already in use. Wait for the other job to finish.");
    }
    EXPECT_EQ(registered(), 0u);
    EXPECT_TRUE(workFolders().empty());

    // Files that fit under the size limit, an image that does not; the limit leaves room for the
    // output of lsof and ps, which removal reads.
    snapshot = publish(
        {{"a.bin", randomBytes(700000, 2)}, {"b.bin", randomBytes(700000, 3)}, {"c.bin", randomBytes(700000, 4)}});
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ kills a process that writes past its limit. When it is ignored, the write
    // fails with an error that can be handled. An ignored signal and the limit both pass on to
    // child processes, so they hold for the image tool as well.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Each file of 700,000 bytes stays below 1,000,000, but the three together make 2,100,000
    // bytes that hardly compress, so the image exceeds the limit. Only the soft limit is lowered,
    // which allows it to be raised again afterwards.
    limited.rlim_cur = 1000000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // Errors are caught here so that the limit and the signal handler are put back in any case.
    // Left in place, they would affect the tests that run later in this process.
    try {
        mount->mount(snapshot, unit, destination);
        ADD_FAILURE() << "an image above the size limit was made";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(),
                  "Could not prepare the read-only volume. Make sure your computer has enough free "
                  "space for the selected snapshot.");
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(registered(), 0u);
    EXPECT_TRUE(workFolders().empty());
}

// Stops a mount while the image tool runs and then tries to mount from the same component and from
// a second one, to see which refusal each gets and which locks are held at that point.
TEST_F(SnapshotMountEndToEnd, WhileAMountWaitsForTheToolTheSameSnapshotAndOthersAreRefused) {
    // Kept because the next publish replaces the recorded tree. This is also why the end of the
    // test reads notes.md directly rather than comparing with expectedTree().
    const Snapshot first = snapshot;
    const Snapshot other = publish({{"other.txt", "other"}});
    fs::create_directories(sandbox / "tools");
    ToolPaths paths;
    // The wrapper notes each call in the log and waits as long as the pause file exists. The log
    // tells the test that the tool has started, and the pause file decides when it goes on.
    paths.diskImage = test::writeRecordingWrapper(sandbox / "tools", "diskimage", helperPath, sandbox / "tools.log",
                                                  sandbox / "pause");
    SnapshotMount waiting(mount->directory(), std::make_shared<LiveMountSystem>(paths));
    // Must exist before the mount starts, otherwise the tool could run through before the refusals
    // are tried.
    test::writeTextFile(sandbox / "pause", "");
    // The async policy is needed: a deferred task would not start until get(), and the loop below
    // would wait forever for the tool's first call.
    auto mounting = std::async(std::launch::async, [&] { return waiting.mount(first, unit, destination); });
    while (test::recordedTools(sandbox / "tools.log").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // For the same snapshot the component knows of its own running operation and says so. Another
    // snapshot meets the busy registry, whether it is asked for through the same component or
    // through a second one over the same directory.
    EXPECT_EQ(test::errorOf<BackupError>([&] { waiting.mount(first, unit, destination); }),
              "This snapshot mount operation is already in progress.");
    EXPECT_EQ(test::errorOf<LockBusyError>([&] { waiting.mount(other, unit, destination); }),
              "Another snapshot mount operation is still finishing. Try again in a moment.");
    EXPECT_EQ(test::errorOf<LockBusyError>([&] { mount->mount(other, unit, destination); }),
              "Another snapshot mount operation is still finishing. Try again in a moment.");
    // Each refusal is told as mount work under way, which the application waits out.
    const std::vector<std::function<void()>> refused = {[&] { waiting.mount(first, unit, destination); },
                                                        [&] { waiting.mount(other, unit, destination); },
                                                        [&] { mount->mount(other, unit, destination); }};
    for (const auto& attempt : refused) {
        const auto failure = test::caughtFailure(attempt);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, ErrorKind::mountBusy) << failure->message;
    }
    // Asking for the state during a mount gives "not mounted" and does not throw, although the
    // registry is busy.
    EXPECT_EQ(mount->validatedMounted(first.id), std::nullopt);
    // The repository lock went with the restore: a backup of the unit may start meanwhile.
    EXPECT_NO_THROW(BackupRepository(destination, unit.id).lock());
    // Lets the tool continue. This has to come before get(), which waits for the mount to finish.
    fs::remove(sandbox / "pause");

    const auto mounted = mounting.get();
    EXPECT_EQ(test::readTextFile(mounted.volume / "notes.md"), "");
    waiting.unmount(mounted);
    EXPECT_EQ(registered(), 0u);
}
