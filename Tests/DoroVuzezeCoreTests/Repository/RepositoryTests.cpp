/*
 * Exercises the backup repository on real temporary folders: creating and checking its layout,
 * locking, listing snapshots, digesting, importing downloads and committing. Most tests build a
 * small repository, spoil one thing, and compare both the exact message and what is left on disk.
 * Content goes in through an import, which yields the entry that a snapshot then carries into a
 * commit; tests of damaged data write the snapshot files directly instead. Tables of cases share
 * one loop, so a new case needs only its preparation and expected message. Some tests replace
 * system calls and must put them back, and those that change owners or become another user skip
 * themselves when there is no such user.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "LockHolder.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONFile.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using dorovuzeze::test::TestFolder;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Parsing gives an optional that is read unchecked, so the text must be a valid id. It is in lower
// case here, while the paths and files made from it use upper case.
const UUID unit = *UUID::parse("0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
const UUID otherUnit = *UUID::parse("11111111-2222-4333-8444-555555555555");

// The reported size is the length of `content`, so an import of the same content passes the size
// check. Without `md5` the entry promises no checksum.
SourceEntry fileEntry(const std::string& path, const std::string& content, std::optional<std::string> md5 = {}) {
    return SourceEntry{"id-" + path, path, "1", "text/plain", static_cast<std::int64_t>(content.size()), md5, false};
}

SourceEntry folderEntry(const std::string& path) {
    return SourceEntry{"id-" + path, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true};
}

// Collects what the command prints, in pieces of up to 255 characters. If the command cannot be
// started the result is empty, which a comparison with a digest then shows.
std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
}

struct RepositoryFixture : ::testing::Test {
    TestFolder folder;
    // The folder has to be declared before this member, because members are initialised in order
    // and this one uses the folder's path.
    BackupRepository repository{folder.path(), unit};
    int downloads = 0;

    void SetUp() override { repository.initialize(); }

    // Imports `content` as if it had been downloaded for `source`.
    SnapshotEntry store(const SourceEntry& source, const std::string& content) {
        // The number goes up before the import, so a refused download uses one as well. Tests rely
        // on this to find a file again: the second call leaves or moves "download-2".
        const fs::path file = folder / ("download-" + std::to_string(++downloads));
        test::writeTextFile(file, content);
        return repository.importFile(file, source);
    }

    // The entries stay in the order given, unlike in a fixture that sorts them. Tests count on
    // positions such as entries[1], and the start is set 60 before the completion.
    Snapshot snapshotOf(std::vector<SnapshotEntry> entries, double completed = 800000000, UUID id = UUID::random()) {
        return Snapshot(id, unit, Date(completed - 60), Date(completed), std::move(entries), RunSummary());
    }

    fs::path snapshotFile(const Snapshot& snapshot) const {
        return repository.root / "Snapshots" / (snapshot.id.string() + ".json");
    }

    // Writes a snapshot file as-is, bypassing commit's checks.
    void writeSnapshotFile(const std::string& name, const Snapshot& snapshot) {
        // The name is separate from the snapshot's id, so a test can store a file under a wrong
        // one. The text has the form that commit() writes.
        test::writeTextFile(repository.root / "Snapshots" / name, encodeJSON(snapshot, true));
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout and validation

TEST(BackupRepositoryLayout, RootIsUnitFolderInsideContainerWithoutTouchingDisk) {
    // Building the object only works out paths, so it can describe a destination that is not
    // there. The unit's id appears in upper case in the folder name.
    const BackupRepository repository("/nonexistent/dest", unit);
    EXPECT_EQ(repository.root, fs::path("/nonexistent/dest/DoroVuzeze/0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"));
    EXPECT_EQ(repository.unitID, unit);
    EXPECT_FALSE(fs::exists("/nonexistent"));
}

TEST(BackupRepositoryLayout, NewRepositoryHoldsIdentityAndThreeEmptyFolders) {
    TestFolder folder;
    const BackupRepository repository(folder.path(), unit);
    repository.initialize();
    const std::string id = unit.string();
    // Six lines: the container, the unit folder, its three folders and the identity. The lock file
    // is not among them, as only lock() makes it.
    EXPECT_EQ(test::listTree(folder.path()),
              (std::vector<std::string>{"DoroVuzeze/", "DoroVuzeze/" + id + "/", "DoroVuzeze/" + id + "/Objects/",
                                        "DoroVuzeze/" + id + "/Repository.json", "DoroVuzeze/" + id + "/Snapshots/",
                                        "DoroVuzeze/" + id + "/Staging/"}));
    // Compared character by character, spacing included, so a change in how the identity is
    // written shows up here.
    EXPECT_EQ(test::readTextFile(repository.root / "Repository.json"),
              "{\n  \"format\" : 1,\n  \"unitID\" : \"" + id + "\"\n}");
    EXPECT_EQ(test::modeOf(repository.root / "Repository.json"), 0600u);
    // The empty name stands for the unit folder itself, because joining it to the root adds
    // nothing but a separator.
    for (const char* name : {"", "Objects", "Snapshots", "Staging"})
        EXPECT_EQ(test::modeOf(repository.root / name), 0700u);
    EXPECT_EQ(test::modeOf(repository.root.parent_path()), 0700u);

    // A second initialize() only validates.
    repository.initialize();
    repository.validate();
    // The count would rise if the second call or the check had made anything, a lock file
    // included.
    EXPECT_EQ(test::listTree(folder.path()).size(), 6u);
    // The first lock() makes ".lock", which stays after the lock is gone.
    { auto lock = repository.lock(); }
    EXPECT_TRUE(fs::is_regular_file(repository.root / ".lock"));
    EXPECT_EQ(test::modeOf(repository.root / ".lock"), 0600u);
}

// A destination that refuses a step of the creation (a mode change, the identity's flush, its mode
// once moved into place) keeps nothing of it: no folder is left for a later run to take for this backup's.
TEST(BackupRepositoryLayout, ACreationTheDestinationRefusesLeavesNothing) {
    // `refuse` replaces one system call. The lambdas capture nothing, as they have to convert to a
    // plain function pointer.
    struct Case {
        const char* name;
        void (*refuse)(FileSystemCalls&);
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the container's mode",
         [](FileSystemCalls& calls) {
             // errno is set before returning -1, since the message expected below ends with the
             // system's text for it.
             calls.chmod = [](const char*, mode_t) {
                 errno = EOPNOTSUPP;
                 return -1;
             };
         },
         "could not be created: Operation not supported."},
        {"the identity's flush",
         [](FileSystemCalls& calls) {
             calls.syncFile = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         "Input/output error."},
        {"the identity's mode, once it is in place",
         [](FileSystemCalls& calls) {
             calls.chmod = [](const char* path, mode_t mode) {
                 // All other mode changes go through to the system. The identity is written under
                 // a temporary name first, so matching the final name refuses the change only once
                 // the file is in place.
                 if (!std::string_view(path).ends_with("/Repository.json")) return ::chmod(path, mode);
                 errno = EOPNOTSUPP;
                 return -1;
             };
         },
         "could not be changed: Operation not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        // The table of calls is shared by the whole program, so a copy is taken to restore it
        // from.
        const FileSystemCalls saved = fileSystemCalls();
        c.refuse(fileSystemCalls());
        const std::string error =
            test::errorOf<std::exception>([&] { BackupRepository(folder.path(), unit).initialize(); });
        // Restored before the expectations, so that the checks and the removal of the temporary
        // folder work with the real calls again.
        fileSystemCalls() = saved;
        // Only the end is compared, as the text before it may name a path of the temporary folder.
        EXPECT_TRUE(error.ends_with(c.message)) << error;
        // Empty means that the container is gone as well, not just the unit folder inside it.
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

// A creation cut short (a share that refused a step, a kill) is finished by the next
// initialize(); a unit folder that holds anything else, or folders in another order than creating
// makes them, is left exactly as it is.
TEST(BackupRepositoryLayout, AnUnfinishedCreationIsFinishedAndNothingElseIs) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        bool finished;
    };
    // What may be finished is any first part of the order Objects, Snapshots, Staging, with
    // nothing inside the folders, plus the identity's temporary file. Staging alone breaks that
    // order and is refused, although it is one of the right names.
    const std::vector<Case> cases = {
        {"an empty unit folder", {}, {}, true},
        {"the first two folders", {"Objects", "Snapshots"}, {}, true},
        {"the three folders", {"Objects", "Snapshots", "Staging"}, {}, true},
        {"the identity's temporary file", {"Objects"}, {".Repository.json.tmp-a1B2c3"}, true},
        // What rclone's way to a download leaves on the local disk when a share drops.
        {"a Staging alone", {"Staging"}, {}, false},
        {"a later folder without an earlier one", {"Objects", "Staging"}, {}, false},
        {"a stored object's folder", {"Objects/ab", "Snapshots", "Staging"}, {}, false},
        {"a snapshot file", {"Snapshots"}, {"Snapshots/stored.json"}, false},
        {"a lock", {}, {".lock"}, false},
        {"a stray file", {"Staging"}, {"notes.txt"}, false},
    };
    const std::string id = unit.string();
    const std::vector<std::string> complete = {"DoroVuzeze/",
                                               "DoroVuzeze/" + id + "/",
                                               "DoroVuzeze/" + id + "/Objects/",
                                               "DoroVuzeze/" + id + "/Repository.json",
                                               "DoroVuzeze/" + id + "/Snapshots/",
                                               "DoroVuzeze/" + id + "/Staging/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const BackupRepository repository(folder.path(), unit);
        fs::create_directories(repository.root);
        for (const auto& made : c.folders) fs::create_directories(repository.root / made);
        // The files come after the folders because some lie inside them, such as
        // Snapshots/stored.json. Being empty they show that the name alone decides.
        for (const auto& made : c.files) test::writeTextFile(repository.root / made, "");
        const auto before = test::listTree(folder.path());
        if (c.finished) {
            EXPECT_NO_THROW(repository.initialize());
            EXPECT_NO_THROW(repository.validate());
            // The complete list also shows that the identity's temporary file did not stay behind.
            EXPECT_EQ(test::listTree(folder.path()), complete);
            for (const char* name : {"Objects", "Snapshots", "Staging"})
                EXPECT_EQ(test::modeOf(repository.root / name), 0700u);
        } else {
            EXPECT_EQ(test::errorOf<BackupError>([&] { repository.initialize(); }), destinationUnavailableMessage);
            // A refusal may not tidy up either: files whose origin is unknown have to stay as they
            // were.
            EXPECT_EQ(test::listTree(folder.path()), before);
        }
    }
}

TEST(BackupRepositoryLayout, RefusalsGiveTheirMessageAndCreateNothing) {
    const std::string symlink = "A symbolic link cannot be used inside the backup repository.";
    const std::string identity =
        "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
    const std::string incomplete =
        "The backup repository is incomplete. Restore its missing folders before continuing.";
    // `prepare` builds the situation below a fresh folder and returns the destination to open, and
    // `action` is the call that must refuse it.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& base)> prepare;  // returns the destination
        std::function<void(const BackupRepository&)> action;
        std::string message;
    };
    auto initialize = [](const BackupRepository& r) { r.initialize(); };
    auto validate = [](const BackupRepository& r) { r.validate(); };
    // Makes a sound repository first, so the case then has exactly one thing wrong with it.
    auto made = [](const fs::path& base) {
        fs::create_directories(base / "dest");
        BackupRepository(base / "dest", unit).initialize();
        return base / "dest";
    };
    // Computes the path only, so it can be used after parts of the repository have been removed.
    auto rootOf = [](const fs::path& base) { return BackupRepository(base / "dest", unit).root; };
    const std::vector<Case> cases = {
        {"destination is a file",
         [](const fs::path& base) {
             test::writeTextFile(base / "dest", "x");
             return base / "dest";
         },
         initialize, "Choose an existing destination folder."},
        {"missing destination", [](const fs::path& base) { return base / "missing"; }, initialize,
         "The folder \u201c" + std::string("BASE/missing") + "\u201d could not be opened: No such file or directory."},
        {"container is a symbolic link",
         [](const fs::path& base) {
             // The link leads to a real, empty folder. If it were followed, creating the
             // repository would succeed there, and the tree compared below would have grown.
             fs::create_directories(base / "dest");
             fs::create_directories(base / "elsewhere");
             fs::create_directory_symlink(base / "elsewhere", base / "dest" / "DoroVuzeze");
             return base / "dest";
         },
         initialize, symlink},
        {"root exists through a symbolic-link container",
         [&](const fs::path& base) {
             made(base);
             // A complete repository lies behind the link, so nothing but the link itself can be
             // the reason for the refusal.
             fs::rename(base / "dest" / "DoroVuzeze", base / "moved");
             fs::create_directory_symlink(base / "moved", base / "dest" / "DoroVuzeze");
             return base / "dest";
         },
         initialize, symlink},
        {"identity missing",
         [&](const fs::path& base) {
             made(base);
             fs::remove(rootOf(base) / "Repository.json");
             // This file matters: without it, three empty folders and no identity would pass for
             // an unfinished creation, and initialize() would complete it.
             test::writeTextFile(rootOf(base) / "Snapshots" / "stored.json", "{}");
             return base / "dest";
         },
         initialize, identity},
        {"another unit",
         [&](const fs::path& base) {
             made(base);
             test::writeTextFile(rootOf(base) / "Repository.json",
                                 "{\"format\":1,\"unitID\":\"" + otherUnit.string() + "\"}");
             return base / "dest";
         },
         validate, identity},
        {"format 2",
         [&](const fs::path& base) {
             made(base);
             // The unit is the right one and only the format differs, so this shows that the
             // number is checked too.
             test::writeTextFile(rootOf(base) / "Repository.json",
                                 "{\"format\":2,\"unitID\":\"" + unit.string() + "\"}");
             return base / "dest";
         },
         validate, identity},
        {"a folder missing",
         [&](const fs::path& base) {
             made(base);
             // The identity is still there, so this is not an unfinished creation. The missing
             // folder is reported and not made again, since its loss may mean lost data.
             fs::remove(rootOf(base) / "Staging");
             return base / "dest";
         },
         initialize, incomplete},
        {"a folder replaced by a symbolic link",
         [&](const fs::path& base) {
             made(base);
             fs::remove(rootOf(base) / "Objects");
             fs::create_directories(base / "objects-elsewhere");
             fs::create_directory_symlink(base / "objects-elsewhere", rootOf(base) / "Objects");
             return base / "dest";
         },
         validate, symlink},
        {"a folder that is a file",
         [&](const fs::path& base) {
             made(base);
             fs::remove(rootOf(base) / "Snapshots");
             // The name exists but is no folder, which counts as incomplete just like a missing
             // one.
             test::writeTextFile(rootOf(base) / "Snapshots", "");
             return base / "dest";
         },
         validate, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder base;
        const fs::path destination = c.prepare(base.path());
        // Taken after the preparation, so the comparison covers the refused call alone.
        const auto before = test::listTree(base.path());
        std::string expected = c.message;
        // The temporary folder's path is known only now, so the four letters BASE in the expected
        // text are replaced with it.
        if (auto at = expected.find("BASE"); at != std::string::npos) expected.replace(at, 4, base.path().string());
        EXPECT_EQ(test::errorOf<std::exception>([&] { c.action(BackupRepository(destination, unit)); }), expected);
        EXPECT_EQ(test::listTree(base.path()), before);
    }
}

// The folder named is the one at fault, which may be the container or the unit folder inside it.
static std::string othersMayChangeMessage(const fs::path& folder) {
    return "The backup folder " + quoted(folder.string()) +
           " belongs to another user or can be changed by others, so it was not used. Make it your own and writable "
           "only by you, then try again.";
}

TEST(BackupRepositoryOwnership, FoldersAnotherUserCouldChangeAreRefusedByName) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const uid_t other = nobody->pw_uid;
    // The group is left as it is by passing -1. An assertion inside this lambda ends the lambda
    // only, but still marks the test as failed.
    auto chown = [](const fs::path& item, uid_t owner) { ASSERT_EQ(::lchown(item.c_str(), owner, -1), 0) << item; };
    auto chmod = [](const fs::path& item, mode_t mode) { ASSERT_EQ(::chmod(item.c_str(), mode), 0) << item; };
    struct Case {
        const char* name;
        std::function<void(const fs::path& container, const fs::path& root)> prepare;
        bool refusedAtContainer = false;
        bool refusedAtRoot = false;
    };
    // What counts is the owner and who may write, so 0755 is accepted and 0770 is not. 0703 has no
    // write permission for the group but has it for others. The sticky bit excuses a shared
    // container, because users then cannot rename or remove each other's folders in it.
    const std::vector<Case> cases = {
        {"as initialize() made it", [](const fs::path&, const fs::path&) {}},
        {"a container the user made, readable by all", [&](const fs::path& c, const fs::path&) { chmod(c, 0755); }},
        {"a unit folder readable by all", [&](const fs::path&, const fs::path& r) { chmod(r, 0755); }},
        {"a sticky container shared by every user", [&](const fs::path& c, const fs::path&) { chmod(c, 01777); }},
        {"a unit folder of another user", [&](const fs::path&, const fs::path& r) { chown(r, other); }, false, true},
        {"a unit folder its group may write to", [&](const fs::path&, const fs::path& r) { chmod(r, 0770); }, false,
         true},
        {"a unit folder others may write to", [&](const fs::path&, const fs::path& r) { chmod(r, 0703); }, false, true},
        {"a container of another user", [&](const fs::path& c, const fs::path&) { chown(c, other); }, true},
        {"a container its group may write to", [&](const fs::path& c, const fs::path&) { chmod(c, 0770); }, true},
        {"a container others may write to", [&](const fs::path& c, const fs::path&) { chmod(c, 0777); }, true},
        {"a sticky container of another user",
         [&](const fs::path& c, const fs::path&) {
             // The sticky bit does not restrain the folder's owner, who may still move its
             // contents, so this container is refused where the same mode under the user's own
             // name is accepted.
             chown(c, other);
             chmod(c, 01777);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder base;
        const BackupRepository repository(base.path(), unit);
        repository.initialize();
        const fs::path container = repository.root.parent_path();
        c.prepare(container, repository.root);
        // A case without either flag expects "(no error)", the answer errorOf gives when nothing
        // is thrown.
        const std::string expected = c.refusedAtContainer ? othersMayChangeMessage(container)
                                     : c.refusedAtRoot    ? othersMayChangeMessage(repository.root)
                                                          : "(no error)";
        // Checking, creating, listing and locking must agree, so that no way in skips the test of
        // ownership.
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.validate(); }), expected);
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.initialize(); }), expected);
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.history(); }), expected);
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.lock(); }), expected);
        SyncUnit syncUnit;
        syncUnit.id = unit;
        EXPECT_EQ(test::errorOf<BackupError>([&] {
                      // The snapshot has no entries, so an allowed restore creates just the target
                      // folder. Its existence afterwards tells whether the restore went ahead.
                      BackupEngine().restore(Snapshot(UUID::random(), unit, Date(), Date(), {}, RunSummary()), syncUnit,
                                             base.path(), base / "restored");
                  }),
                  expected);
        EXPECT_EQ(fs::exists(base / "restored"), expected == "(no error)");

        // A repository for another unit is not made in a container others may change.
        const BackupRepository next(base.path(), otherUnit);
        // A second unit shares the container but not the first unit's folder. It is therefore
        // refused for a bad container and accepted when only the first unit's folder is at fault.
        EXPECT_EQ(test::errorOf<BackupError>([&] { next.initialize(); }),
                  c.refusedAtContainer ? expected : "(no error)");
        EXPECT_EQ(fs::exists(next.root), !c.refusedAtContainer);
    }
}

// The test makes both folders unacceptable and then changes nothing but the type reported for the
// disk, so the difference in outcome can come from that alone.
TEST(BackupRepositoryOwnership, DisksThatKeepNoOwnersAreNotJudgedByThem) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // On such disks every item has the owner and modes the mount gives, for all items alike.
    const std::vector<std::pair<const char*, long>> disks = {{"exFAT", 0x2011BAB0},
                                                             {"FAT", 0x4d44},
                                                             {"NTFS", 0x7366746e},
                                                             {"SMB share without Unix extensions", 0xFE534D42}};
    for (const auto& [name, type] : disks) {
        SCOPED_TRACE(name);
        TestFolder base;
        const BackupRepository repository(base.path(), unit);
        repository.initialize();
        // Both the owner and the mode would be refused on an ordinary disk, as the last
        // expectation of the loop confirms.
        for (const fs::path& folder : {repository.root.parent_path(), repository.root}) {
            ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, -1), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        }
        {
            // The reported type applies while this object lives, hence the extra block around the
            // two checks.
            const test::ReportedDiskType disk(type);
            EXPECT_NO_THROW(repository.validate());
            EXPECT_NO_THROW(repository.history());
        }
        // Back on the real type, the same folders are refused. The container is at fault as well
        // as the unit folder, and it is the one named.
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.validate(); }),
                  othersMayChangeMessage(repository.root.parent_path()));
    }
}

TEST(BackupRepositoryOwnership, ARepositoryAnotherUserPlantsOnASharedDiskIsNeverRead) {
    // A disk every user may write to, as a shared external disk or a share often is. Another user
    // moves the repository aside and puts one of their own in its place, with a snapshot that
    // would restore a program that runs as whoever restores it.
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TestFolder base;
    // The other user may pass through this folder to reach the shared one, without being able to
    // list it.
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path destination = base / "shared";
    fs::create_directory(destination);
    // Full permissions without the sticky bit: anyone may rename an item here, whoever owns it.
    // The renaming in the child depends on this.
    fs::permissions(destination, fs::perms::all);
    std::string why;
    if (!test::prepareForUser(base / "other", nobody->pw_uid, nobody->pw_gid, {}, why)) GTEST_SKIP() << why;
    const BackupRepository repository(destination, unit);
    repository.initialize();
    const fs::path container = repository.root.parent_path();

    // This runs in a child process because giving up root cannot be undone, and the test itself
    // still needs its own user afterwards.
    const std::string planted = test::answerOfChild([&] {
        // Groups go first and the user last: once the user has changed, the process no longer has
        // the right to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            return std::string("could not become nobody");
        }
        // Renaming a folder within the same parent takes write permission on the parent, so the
        // owner and the private mode of the container do not prevent it.
        fs::rename(container, destination / "moved aside");
        const BackupRepository theirs(destination, unit);
        theirs.initialize();
        const std::string program = "#!/bin/sh\necho planted\n";
        // The hash and size are the true ones, so the planted snapshot has no mismatch in its
        // content that could give it away. Its owner is what must be noticed.
        const std::string hash = hexLower(sha256(program));
        const fs::path object = theirs.objectURL(hash);
        fs::create_directories(object.parent_path());
        test::writeTextFile(object, program);
        ::chmod(object.c_str(), 04755);
        const SourceEntry source{"id",         "tool", "1", "text/plain", static_cast<std::int64_t>(program.size()),
                                 std::nullopt, false};
        theirs.commit(Snapshot(UUID::random(), unit, Date(1), Date(2),
                               {SnapshotEntry{source, hash, static_cast<std::int64_t>(program.size())}}, RunSummary()));
        return std::string("planted");
    });
    // Confirms that the child got as far as planting. Without this and the check of the new owner,
    // a refusal below could have another cause.
    ASSERT_EQ(planted, "planted");
    ASSERT_EQ(linkStatus(container)->st_uid, nobody->pw_uid);

    // The repository object was made before the exchange, and it still has to judge the folder as
    // it is now.
    const std::string refused = othersMayChangeMessage(container);
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.history(); }), refused);
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.snapshots(); }), refused);
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.lock(); }), refused);
}

// A share the file manager mounted cannot flush or lock: no repository is made there, and one
// reached there (the same server folder mounted that way) is not used. The lock's own failure
// there keeps the system's reason.
TEST(BackupRepositoryLayout, AShareTheFileManagerMountedCannotHoldARepository) {
    test::MountSandbox sandbox;
    // The mount point is named "gvfs", and the `true` sets this share apart from the plain one at
    // the end, which must not be recognised.
    test::FUSEShare share(sandbox / "gvfs", true);
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    const fs::path destination = share.mountPoint() / "Backups";
    fs::create_directories(destination);
    const std::string refusal = fileManagerMountMessage(destination.string());
    EXPECT_TRUE(isFileManagerMount(destination));
    EXPECT_EQ(test::errorOf<BackupError>([&] { BackupRepository(destination, unit).initialize(); }), refusal);
    // Read from the backing folder, past the mount. Only the destination is there, so the refusal
    // came before a container was made.
    EXPECT_EQ(test::listTree(share.backing()), std::vector<std::string>{"Backups/"});

    // Made through the backing folder, where it works, so that a complete repository exists for
    // the mount to show.
    BackupRepository(share.backing() / "Backups", unit).initialize();
    const BackupRepository reached(destination, unit);
    EXPECT_EQ(test::errorOf<BackupError>([&] { reached.validate(); }), refusal);
    EXPECT_EQ(test::errorOf<BackupError>([&] { reached.lock(); }), refusal);
    EXPECT_EQ(test::errorOf<BackupError>([&] { reached.snapshots(); }), refusal);
    // Opens the lock directly and so goes round the repository's own check. The message then
    // carries the system's reason instead of the advice about the mount.
    EXPECT_EQ(test::errorOf<BackupError>([&] { RepositoryLock(reached.root / ".lock", "busy"); }),
              "Could not open the backup lock. Check destination permissions. Operation not supported.");
    // A share mounted as sshfs does is no such mount.
    test::FUSEShare sshfs(sandbox / "sshfs");
    EXPECT_FALSE(isFileManagerMount(sshfs.mountPoint()));
}

TEST(BackupRepositoryLayout, ARepositoryTheUserMayNotReadSaysSoRatherThanThatItsDiskIsGone) {
    // Permissions bind only a user other than root: the check runs in a child as "nobody", over
    // a repository whose folders are nobody's own but whose identity file is root's, 0600.
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TestFolder base;
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::create_directories(base / "dest");
    const BackupRepository repository(base / "dest", unit);
    repository.initialize();
    for (const fs::path& folder : {repository.root.parent_path(), repository.root}) {
        // The folders have to belong to the other user, or the check of ownership would refuse
        // them first. The identity inside keeps its owner and so cannot be read.
        ASSERT_EQ(::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << folder;
    }
    const std::string said = test::answerOfChild([&] {
        // The same order as whenever root is given up: groups, then the group, then the user.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            return std::string("could not become nobody");
        }
        repository.validate();
        return std::string("(no error)");
    });
    EXPECT_EQ(said, "The backup repository \u201c" + repository.root.string() +
                        "\u201d could not be read: permission denied. Make sure your user may read the destination, "
                        "then try again.");
    // Its owner reads it as it is.
    for (const fs::path& folder : {repository.root.parent_path(), repository.root}) {
        // The folders go back to the user running the test, after which the same repository
        // passes. Nothing in it was damaged.
        ASSERT_EQ(::lchown(folder.c_str(), ::getuid(), ::getgid()), 0) << folder;
    }
    EXPECT_NO_THROW(repository.validate());
}

TEST_F(RepositoryFixture, ObjectURLRefusesMalformedReferencesAndSymbolicLinks) {
    const std::string good(64, 'a');
    // The first two characters name the prefix folder: 64 times "a" lies in "aa" under its full
    // name.
    EXPECT_EQ(repository.objectURL(good), repository.root / "Objects" / "aa" / good);
    // One character short, one too long, a letter beyond f, an upper-case digit and the empty
    // text. Upper case is refused even though it means the same number, so an object has just one
    // name.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                   std::string(63, 'a') + "A", std::string()}) {
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.objectURL(bad); }),
                  "Invalid content reference in the backup.")
            << bad;
    }
    // The link is tested in both places of the path, first as the prefix folder and then as the
    // object itself.
    fs::create_directory_symlink(folder.path(), repository.root / "Objects" / "bb");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.objectURL(std::string(64, 'b')); }),
              "A symbolic link cannot be used inside the backup repository.");
    fs::create_directories(repository.root / "Objects" / "cc");
    fs::create_symlink("/etc/hostname", repository.root / "Objects" / "cc" / std::string(64, 'c'));
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.objectURL(std::string(64, 'c')); }),
              "A symbolic link cannot be used inside the backup repository.");
    // Asking for a path creates nothing, not even the prefix folder, so looking up a missing
    // object leaves no trace.
    EXPECT_FALSE(fs::exists(repository.root / "Objects" / "aa"));
}

TEST_F(RepositoryFixture, StagingIsMadeOnceWithPrivateMode) {
    const UUID id = UUID::random();
    const fs::path staging = repository.staging(id);
    EXPECT_EQ(staging, repository.root / "Staging" / id.string());
    EXPECT_EQ(test::modeOf(staging), 0700u);
    // A second call with the same id fails instead of handing out the folder again, so two runs
    // cannot mix their downloads.
    EXPECT_EQ(test::errorOf<std::system_error>([&] { repository.staging(id); }),
              "The folder \u201c" + staging.string() + "\u201d could not be created: File exists.");
}

TEST(BackupRepositoryLayout, FoldersOfARunAreNeverMadeWhereTheRepositoryIsGone) {
    // Removed during a run, or on an unplugged disk whose empty mount point stays: making the
    // missing parents would rebuild part of the repository, or put it on the computer's own disk.
    const std::string unavailable =
        "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.";
    // `remove` only names the folder; the loop deletes it, because the same path is needed
    // afterwards to check that it was not made again.
    struct Case {
        const char* name;
        std::function<fs::path(const BackupRepository&)> remove;  // returns what is gone
    };
    const std::vector<Case> cases = {
        {"the folder the run writes into", [](const BackupRepository& r) { return r.root / "Staging"; }},
        {"the objects folder", [](const BackupRepository& r) { return r.root / "Objects"; }},
        {"the unit's repository", [](const BackupRepository& r) { return r.root; }},
        {"every repository of the disk", [](const BackupRepository& r) { return r.root.parent_path(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder base;
        const BackupRepository repository(base.path(), unit);
        repository.initialize();
        // The download lies outside the repository, so it survives the deletion and can show that
        // a failed import leaves it in place.
        const fs::path download = base / "download";
        test::writeTextFile(download, "content");
        const fs::path gone = c.remove(repository);
        fs::remove_all(gone);

        // A staging folder needs nothing from Objects, so that one case succeeds. In the other
        // three the parent of the new folder is gone.
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.staging(UUID::random()); }),
                  gone == repository.root / "Objects" ? "(no error)" : unavailable);
        // The case without Staging is left out, as its Objects folder is still there for an import
        // to write to.
        if (gone != repository.root / "Staging") {
            EXPECT_EQ(
                test::errorOf<BackupError>([&] { repository.importFile(download, fileEntry("a.txt", "content")); }),
                unavailable);
        }
        // This is the point of the test: neither call may have brought the folder back in order to
        // write below it.
        EXPECT_FALSE(fs::exists(gone));
        EXPECT_TRUE(fs::exists(download));
    }
}

TEST_F(RepositoryFixture, HasObjectChecksTypeAndExactSize) {
    const SnapshotEntry stored = store(fileEntry("a.txt", "hello"), "hello");
    // The object has 5 bytes and the entry now says 4. An object of another size than recorded
    // counts as absent.
    SnapshotEntry wrongSize = stored;
    wrongSize.storedSize = 4;
    SnapshotEntry missing = stored;
    missing.objectHash = std::string(64, 'e');
    SnapshotEntry unreferenced = stored;
    // A file entry without a reference has no object, while the folder entry below, also without
    // one, passes because a folder needs none.
    unreferenced.objectHash.reset();
    const SnapshotEntry folderOnly{folderEntry("dir"), std::nullopt, 0};
    EXPECT_TRUE(repository.hasObject(stored));
    EXPECT_TRUE(repository.hasObject(folderOnly));
    EXPECT_FALSE(repository.hasObject(wrongSize));
    EXPECT_FALSE(repository.hasObject(missing));
    EXPECT_FALSE(repository.hasObject(unreferenced));
    // A folder where the object should be is no object.
    fs::create_directories(repository.objectURL(std::string(64, 'd')));
    missing.objectHash = std::string(64, 'd');
    EXPECT_FALSE(repository.hasObject(missing));
}

// ---------------------------------------------------------------------------------------------
// Lock

TEST_F(RepositoryFixture, SecondLockInOneProcessIsBusyUntilTheFirstIsGone) {
    // Held in an optional so that the test can end this lock's life at a chosen point.
    std::optional<RepositoryLock> first(repository.lock());
    EXPECT_EQ(test::errorOf<LockBusyError>([&] { repository.lock(); }),
              "This backup is already in use. Wait for the other job to finish.");
    // The same file reached by another path is the same lock.
    EXPECT_EQ(
        test::errorOf<LockBusyError>([&] { RepositoryLock(repository.root / "Objects" / ".." / ".lock", "busy"); }),
        "busy");
    // The lock passes to the new object. Destroying the one it was moved from must not release it,
    // which the next expectation checks.
    RepositoryLock moved(std::move(*first));
    first.reset();
    EXPECT_THROW(repository.lock(), LockBusyError);
    { RepositoryLock gone(std::move(moved)); }
    // Free again once the last owner is gone. The lock taken here is a temporary and ends with the
    // statement, and the file stays in place for the next one.
    EXPECT_NO_THROW(repository.lock());
    EXPECT_TRUE(fs::exists(repository.root / ".lock"));
}

TEST(BackupRepositoryLayout, EachRefusalIsToldByItsKind) {
    // Callers react to the kind, never to the sentence: rewording one must not change what a
    // failure is.
    const std::string unavailable = destinationUnavailableMessage;
    struct Case {
        const char* name;
        std::function<void(const BackupRepository&)> action;  // on a repository made just before
        // Both parts are compared, the kind and the sentence, so a case fails if either of them
        // changes.
        Failure failure;
    };
    const std::vector<Case> cases = {
        {"identity file gone",
         [](const BackupRepository& r) {
             fs::remove(r.root / "Repository.json");
             r.validate();
         },
         {ErrorKind::destinationUnavailable, unavailable}},
        {"identity file unreadable",
         [](const BackupRepository& r) {
             test::writeTextFile(r.root / "Repository.json", "{");
             r.validate();
         },
         {ErrorKind::destinationUnavailable, unavailable}},
        {"identity of another unit",
         [](const BackupRepository& r) {
             // Two levels up from the unit folder is the destination, so the other unit's
             // repository is made beside the first. Its identity is valid but belongs elsewhere.
             const BackupRepository other(r.root.parent_path().parent_path(), otherUnit);
             other.initialize();
             fs::copy_file(other.root / "Repository.json", r.root / "Repository.json",
                           fs::copy_options::overwrite_existing);
             r.validate();
         },
         {ErrorKind::destinationUnavailable, unavailable}},
        {"folder of a run where the repository is gone",
         [](const BackupRepository& r) {
             fs::remove_all(r.root);
             r.staging(UUID::random());
         },
         {ErrorKind::destinationUnavailable, unavailable}},
        {"lock held by another job",
         [](const BackupRepository& r) {
             // Named, so that the lock lasts to the end of the lambda. An unnamed one would be
             // released at once and the second call would succeed.
             const RepositoryLock held = r.lock();
             r.lock();
         },
         {ErrorKind::lockBusy, backupInUseMessage}},
        {"repository incomplete",
         [](const BackupRepository& r) {
             fs::remove_all(r.root / "Snapshots");
             r.validate();
         },
         {ErrorKind::general, "The backup repository is incomplete. Restore its missing folders before continuing."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder base;
        const BackupRepository repository(base.path(), unit);
        repository.initialize();
        EXPECT_EQ(test::caughtFailure([&] { c.action(repository); }), c.failure);
    }
}

TEST_F(RepositoryFixture, LockThatCannotBeOpenedIsReported) {
    // The link's target does not exist. Opening through the link could create it outside the
    // repository, which the last expectation rules out.
    fs::create_symlink(folder / "target", repository.root / ".lock");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.lock(); }),
              "Could not open the backup lock. Check destination permissions. Too many levels of symbolic links.");
    EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST_F(RepositoryFixture, LockHeldByAnotherProcessIsBusyUntilItsHolderIsKilled) {
    test::LockHolderProcess holder(repository.root / ".lock");
    // Waits for the holder's own word that it has the lock; otherwise the busy answer below would
    // depend on timing.
    ASSERT_TRUE(holder.holdsLock()) << holder.answer();
    EXPECT_EQ(test::errorOf<LockBusyError>([&] { repository.lock(); }),
              "This backup is already in use. Wait for the other job to finish.");
    // The holder gets no chance to unlock. The lock has to end with the process, so a crashed job
    // does not block later ones.
    holder.kill();
    auto lock = repository.lock();
    // Now this process holds it, and another process is refused.
    test::LockHolderProcess refused(repository.root / ".lock");
    EXPECT_EQ(refused.answer(), "busy");
}

TEST_F(RepositoryFixture, ChildStartedWhileLockedDoesNotKeepTheLock) {
    // The holder starts a child while it holds the lock, then dies without unlocking; had the
    // child inherited the descriptor, it would keep the lock alive.
    test::LockHolderProcess holder(repository.root / ".lock", true);
    ASSERT_TRUE(holder.holdsLock()) << holder.answer();
    ASSERT_GT(holder.childPid(), 0);
    holder.kill();
    // Signal 0 sends nothing and only reports whether the process exists. If the child had ended
    // too, a free lock would prove nothing about the descriptor.
    ASSERT_EQ(::kill(holder.childPid(), 0), 0);  // the child still runs
    EXPECT_NO_THROW(repository.lock());
}

// ---------------------------------------------------------------------------------------------
// Snapshot listing

TEST_F(RepositoryFixture, SnapshotsIgnoreOtherNamesAndSortByCompletion) {
    EXPECT_TRUE(repository.snapshots().empty());
    const SnapshotEntry a = store(fileEntry("a.txt", "a"), "a");
    // Written in the order late, early, absent, and expected in the order of completion:
    // 700000000, 800000000, 900000000.
    const Snapshot late = snapshotOf({SnapshotEntry{folderEntry("dir"), std::nullopt, 0}, a}, 900000000);
    const Snapshot early = snapshotOf({}, 700000000);
    // Objects need not exist for listing.
    const Snapshot absent = snapshotOf({SnapshotEntry{fileEntry("b.txt", "b"), std::string(64, '0'), 1}}, 800000000);
    for (const Snapshot* s : {&late, &early, &absent}) writeSnapshotFile(s->id.string() + ".json", *s);
    test::writeTextFile(repository.root / "Snapshots" / "notes.txt", "x");
    // None of these names is taken for a snapshot: the extension must be exactly ".json" and
    // something must stand before it. Their content would fail to decode, so reading one of them
    // would show.
    test::writeTextFile(repository.root / "Snapshots" / (UUID::random().string() + ".JSON"), "not json");
    test::writeTextFile(repository.root / "Snapshots" / ".json", "not json");
    test::writeTextFile(repository.root / "Snapshots" / "x.json.tmp-abc", "not json");
    fs::create_directories(repository.root / "Snapshots" / "folder");
    EXPECT_EQ(repository.snapshots(), (std::vector<Snapshot>{early, absent, late}));
    // The history lists the same records without their entries, from the files and then from
    // the cache.
    std::vector<Snapshot> withoutEntries{early, absent, late};
    for (Snapshot& s : withoutEntries) s.entries.clear();
    for (int round = 0; round < 2; ++round) EXPECT_EQ(repository.history().snapshots, withoutEntries);
}

// Equal times leave the order to the folder listing, so sorting must not rearrange snapshots that
// compare equal.
TEST_F(RepositoryFixture, SnapshotsWithEqualCompletionKeepListingOrder) {
    std::vector<Snapshot> written;
    for (int i = 0; i < 5; ++i) {
        written.push_back(snapshotOf({}, 800000000));
        writeSnapshotFile(written.back().id.string() + ".json", written.back());
    }
    std::vector<Snapshot> expected;
    // The expected order is read from the folder itself, as directory_iterator promises none. The
    // test relies on the folder listing the same way again while nothing in it changes.
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots")) {
        for (const Snapshot& s : written)
            if (item.path().stem() == s.id.string()) expected.push_back(s);
    }
    EXPECT_EQ(repository.snapshots(), expected);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(repository.history().snapshots, expected);
}

TEST_F(RepositoryFixture, OneBadSnapshotFileFailsTheWholeListing) {
    const std::string mismatch = "An unsupported or mismatched snapshot was found. No history will be removed.";
    const SnapshotEntry a = store(fileEntry("a.txt", "a"), "a");
    // `change` may alter the snapshot, give another file name or give another text. An empty name
    // means the snapshot's id, an empty text means its normal form, and "LINK" asks for a symbolic
    // link.
    struct Case {
        const char* name;
        std::function<void(Snapshot&, std::string& fileName, std::string& text)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"named after another id",
         [](Snapshot&, std::string& name, std::string&) { name = UUID::random().string() + ".json"; }, mismatch},
        {"named by its id in lower case",
         [](Snapshot& s, std::string& name, std::string&) {
             // The id is the same, but the spelling has to match exactly: "0A1B" in a name is not
             // "0a1b".
             name = s.id.string() + ".json";
             for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         },
         mismatch},
        {"another unit's", [](Snapshot& s, std::string&, std::string&) { s.unitID = otherUnit; }, mismatch},
        {"schema 2", [](Snapshot& s, std::string&, std::string&) { s.schemaVersion = 2; }, mismatch},
        {"upper-case hash",
         [](Snapshot& s, std::string&, std::string&) {
             for (char& c : *s.entries[1].objectHash)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "Invalid content reference in the backup."},
        {"file without reference", [](Snapshot& s, std::string&, std::string&) { s.entries[1].objectHash.reset(); },
         "A snapshot is missing a file reference."},
        {"unsafe path", [](Snapshot& s, std::string&, std::string&) { s.entries[1].source.path = "../a.txt"; },
         "Unsafe path in backup: ../a.txt"},
        {"invalid JSON", [](Snapshot&, std::string&, std::string& text) { text = "{\"id\": "; },
         DecodingError::description},
        {"a symbolic link", [](Snapshot&, std::string&, std::string& text) { text = "LINK"; },
         "A symbolic link cannot be used inside the backup repository."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the file under test is the only bad one.
        fs::remove_all(repository.root / "Snapshots");
        fs::create_directory(repository.root / "Snapshots");
        // Completed at 1, well before the bad one, so a sound snapshot is there that could have
        // been listed. It must not be returned on its own.
        const Snapshot good = snapshotOf({}, 1);
        writeSnapshotFile(good.id.string() + ".json", good);
        // The folder comes first, so entries[1], which several cases spoil, is the stored file.
        Snapshot bad = snapshotOf({SnapshotEntry{folderEntry("dir"), std::nullopt, 0}, a});
        std::string name, text;
        c.change(bad, name, text);
        if (name.empty()) name = bad.id.string() + ".json";
        const fs::path path = repository.root / "Snapshots" / name;
        if (text == "LINK") {
            // Without ".json" the target itself is passed over by a listing. The content is a
            // valid snapshot, so only the link can be refused.
            writeSnapshotFile("elsewhere", bad);
            fs::create_symlink(repository.root / "Snapshots" / "elsewhere", path);
        } else if (!text.empty()) {
            test::writeTextFile(path, text);
        } else {
            writeSnapshotFile(name, bad);
        }
        EXPECT_EQ(test::errorOf<std::exception>([&] { repository.snapshots(); }), c.message);
        // Again with the good file in the cache: the bad one is read every time.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(test::errorOf<std::exception>([&] { repository.history(); }), c.message);
        }
    }
}

TEST_F(RepositoryFixture, FirstFailureInListingOrderIsTheOneReported) {
    // Several bad files of different kinds among good ones; the error must be the one a
    // file-by-file reading in listing order meets first.
    for (int i = 0; i < 24; ++i) {
        // Of the 24 files, 12 are spoiled, four in each way: numbers 1, 7, 13 and 19 belong to
        // another unit, 3, 9, 15 and 21 are broken JSON, and 5, 11, 17 and 23 lack a reference.
        Snapshot s = snapshotOf({}, 800000000 + i);
        std::string text = encodeJSON(s, true);
        // The text was made before the change, so it has to be made again to carry it.
        if (i % 6 == 1) s.unitID = otherUnit, text = encodeJSON(s, true);
        if (i % 6 == 3) text = "[";
        if (i % 6 == 5)
            s.entries.push_back(SnapshotEntry{fileEntry("x", "x"), std::nullopt, 1}), text = encodeJSON(s, true);
        test::writeTextFile(repository.root / "Snapshots" / (s.id.string() + ".json"), text);
    }
    // Works out the answer independently: goes through the folder in listing order, recognises the
    // kind of damage from the text and stops at the first bad file.
    std::string expected;
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots")) {
        const std::string text = test::readTextFile(item.path());
        if (text == "[")
            expected = DecodingError::description;
        else if (text.find(otherUnit.string()) != std::string::npos)
            expected = "An unsupported or mismatched snapshot was found. No history will be removed.";
        else if (text.find("\"x\"") != std::string::npos)
            expected = "A snapshot is missing a file reference.";
        if (!expected.empty()) break;
    }
    // Repeated because the answer must not depend on which file happens to be finished first.
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(test::errorOf<std::exception>([&] { repository.snapshots(); }), expected);
    // The history reads files in order of completion, and still reports the first in listing order.
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(test::errorOf<std::exception>([&] { repository.history(); }), expected);
}

TEST_F(RepositoryFixture, NamedPipeWhereAFileIsReadWholeIsRefusedWithoutWaiting) {
    const fs::path identity = repository.root / "Repository.json";
    const fs::path snapshot = repository.root / "Snapshots" / (UUID::random().string() + ".json");
    // Opening a named pipe for reading normally waits until someone opens it for writing. Nobody
    // does here, so a plain open would hang.
    ASSERT_EQ(::mkfifo(snapshot.c_str(), 0600), 0);
    EXPECT_EQ(test::errorUnlessBlockedOn(snapshot, [&] { repository.snapshots(); }),
              "The file \u201c" + snapshot.string() + "\u201d could not be read: Not a regular file.");
    EXPECT_EQ(test::errorUnlessBlockedOn(snapshot, [&] { repository.history(); }),
              "The file \u201c" + snapshot.string() + "\u201d could not be read: Not a regular file.");
    // The pipe was refused and left in place; a reader may not clear away what it finds.
    EXPECT_TRUE(fs::is_fifo(snapshot));
    fs::remove(identity);
    ASSERT_EQ(::mkfifo(identity.c_str(), 0600), 0);
    // For the identity, the same obstacle is told as an unavailable destination, like other
    // identities that cannot be used.
    EXPECT_EQ(
        test::errorUnlessBlockedOn(identity, [&] { repository.validate(); }),
        "The backup destination is unavailable or its identity changed. Reconnect the original disk or NAS share.");
}

TEST_F(RepositoryFixture, SnapshotReferringToLinkedObjectFailsListing) {
    // Sixty-four sevens make a well-formed reference, so the check of its form passes and the link
    // is what remains to be refused.
    const std::string hash(64, '7');
    fs::create_directories(repository.root / "Objects" / "77");
    fs::create_symlink("/etc/hostname", repository.root / "Objects" / "77" / hash);
    const Snapshot s = snapshotOf({SnapshotEntry{fileEntry("a", "a"), hash, 1}});
    writeSnapshotFile(s.id.string() + ".json", s);
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.snapshots(); }),
              "A symbolic link cannot be used inside the backup repository.");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.history(); }),
              "A symbolic link cannot be used inside the backup repository.");
    // The same for a prefix folder that is a link, to a folder holding a plain object.
    fs::remove_all(repository.root / "Objects" / "77");
    // The object behind the linked folder is a plain file. Looking at the last part of the path
    // alone would miss this link.
    fs::create_directories(folder / "elsewhere");
    test::writeTextFile(folder / "elsewhere" / hash, "a");
    fs::create_directory_symlink(folder / "elsewhere", repository.root / "Objects" / "77");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.snapshots(); }),
              "A symbolic link cannot be used inside the backup repository.");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.history(); }),
              "A symbolic link cannot be used inside the backup repository.");
    // A plain object in a plain folder passes.
    fs::remove(repository.root / "Objects" / "77");
    fs::rename(folder / "elsewhere", repository.root / "Objects" / "77");
    EXPECT_EQ(repository.history().snapshots.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Digest

TEST(BackupRepositoryDigest, MatchesSystemToolsAroundTheChunkSize) {
    TestFolder folder;
    // The sizes are empty, exactly 1 MiB, one byte more, and 3000001, which is two pieces of 1 MiB
    // and a rest of 902849 bytes. They cover no read, a full last read and partial ones.
    for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3000001}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
        const fs::path file = folder / "data";
        test::writeTextFile(file, content);
        const FileDigest digest = BackupRepository::digest(file);
        // The tool prints the digest and then the file's name, so only the first 64 characters are
        // compared, and 32 for MD5.
        EXPECT_EQ(digest.sha256, shellOutput("sha256sum '" + file.string() + "'").substr(0, 64));
        EXPECT_EQ(digest.md5, shellOutput("md5sum '" + file.string() + "'").substr(0, 32));
        EXPECT_EQ(digest.size, static_cast<std::int64_t>(size));
    }
    // The file still has the last size of the loop. A default cancellation token is used here, as
    // in the loop.
    EXPECT_EQ(BackupRepository::digest(folder / "data").size, 3000001);
    EXPECT_THROW(BackupRepository::digest(folder / "missing"), std::system_error);
}

TEST(BackupRepositoryDigest, MemoryStaysAtOneChunkOnALargeFile) {
    TestFolder folder;
    const fs::path file = folder / "large";
    constexpr std::int64_t size = std::int64_t{64} << 20;
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk, but every byte is read
        ::close(fd);
    }
    // Linux gives ru_maxrss in kilobytes. It is a peak that does not go down again, so only its
    // growth across the large file means anything.
    auto peakKB = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    test::writeTextFile(folder / "small", "x");
    BackupRepository::digest(folder / "small");  // first use sets up the chunk buffer
    const long before = peakKB();
    EXPECT_EQ(BackupRepository::digest(file).size, size);
    // The limit is 16 MiB for a file of 64 MiB, so holding the file in memory as a whole would
    // exceed it, while a buffer of a fixed size stays far below.
    EXPECT_LT(peakKB() - before, 16 * 1024);
}

TEST(BackupRepositoryDigest, CancellationStopsWithinOneChunk) {
    TestFolder folder;
    // An empty file is digested without a cancellation test.
    test::writeTextFile(folder / "empty", "");
    // Cancelled before it is used, so any test for cancellation on the empty file would throw.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(BackupRepository::digest(folder / "empty", cancelled.token()).size, 0);

    // A pipe feeds the digest; after the cancel, the writer can only get one chunk and the pipe's
    // buffer in before the reader stops.
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CancellationSource source;
    std::size_t writtenAfterCancel = 0;
    // Writing needs a thread of its own: opening either end of the pipe waits for the other, and a
    // full pipe blocks the writer until the digest reads.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string block(65536, 'x');
        // 32 blocks of 64 KiB are 2 MiB, so the digest is already at work when the cancel comes.
        for (int i = 0; i < 32; ++i) ::write(fd, block.data(), block.size());
        source.cancel();
        for (int i = 0; i < 1024; ++i) {
            // Once the reader has closed its end, the write fails instead of ending the program,
            // because SIGPIPE is ignored. That ends the loop long before its 64 MiB are written.
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            writtenAfterCancel += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    EXPECT_THROW(BackupRepository::digest(fifo, source.token()), CancellationError);
    // The counter is a plain variable of the other thread's making, so it may be read only after
    // the join.
    writer.join();
    // One piece of 1 MiB and the pipe's buffer fit below 3 MiB with room to spare; reading on to
    // the end would come to 64 MiB.
    EXPECT_LT(writtenAfterCancel, std::size_t{3} << 20);
}

// ---------------------------------------------------------------------------------------------
// Import

TEST_F(RepositoryFixture, ImportStoresNewObjectPrivatelyInItsPrefixFolder) {
    const std::string content = "hello world\n";
    // The MD5 is given in upper case and still matches. The entry keeps it as reported, as the
    // comparison below shows.
    const SnapshotEntry entry = store(fileEntry("docs/a.txt", content, "6F5902AC237024BDD0C176CB93063DC4"), content);
    const std::string sha = "a948904f2f0f479b8f8197694b30184b0d2ed1c1cd2a1ec0fb85d299a192a447";
    EXPECT_EQ(entry, (SnapshotEntry{fileEntry("docs/a.txt", content, "6F5902AC237024BDD0C176CB93063DC4"), sha, 12}));
    const fs::path object = repository.root / "Objects" / "a9" / sha;
    EXPECT_EQ(test::readTextFile(object), content);
    EXPECT_EQ(test::modeOf(object), 0600u);
    // The download was moved into place, not copied, so no second copy takes up space.
    EXPECT_FALSE(fs::exists(folder / "download-1"));

    // Identical bytes under another path: one object, the second download stays where it was.
    const SnapshotEntry again = store(fileEntry("b.txt", content), content);
    // The reference depends on the bytes alone, not on the path or the name of the download.
    EXPECT_EQ(again.objectHash, entry.objectHash);
    EXPECT_EQ(again.storedSize, 12);
    EXPECT_TRUE(fs::exists(folder / "download-2"));
    EXPECT_EQ(test::listTree(repository.root / "Objects"), (std::vector<std::string>{"a9/", "a9/" + sha}));
}

TEST_F(RepositoryFixture, ImportChecksWhatDriveReported) {
    // An exported document reports a size of 0 because it has none in Drive. The size is then not
    // compared, and the entry records the 5000 bytes that arrived.
    SourceEntry exported{"doc", "Report.docx", "4", "application/vnd.google-apps.document", 0, std::nullopt, false};
    EXPECT_EQ(store(exported, std::string(5000, 'd')).storedSize, 5000);
    SourceEntry unknownSize = fileEntry("u.bin", "");
    // A size of -1 means that none was reported, so there is nothing to compare and the real 3
    // bytes are recorded.
    unknownSize.size = -1;
    EXPECT_EQ(store(unknownSize, "abc").storedSize, 3);

    struct Case {
        SourceEntry source;
        std::string content;
        std::string message;
    };
    // Reported with 1000 bytes and delivered with 999, so a difference of one byte is enough. The
    // other entry has the right size, which leaves the checksum as the only thing wrong with it.
    SourceEntry sized = fileEntry("dir/big.bin", std::string(1000, 'x'));
    SourceEntry checked = fileEntry("c.txt", "abc", "00000000000000000000000000000000");
    const std::vector<Case> cases = {
        {sized, std::string(999, 'x'), "Size verification failed for \u201cdir/big.bin\u201d."},
        {checked, "abc", "Checksum verification failed for \u201cc.txt\u201d."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::errorOf<BackupError>([&] { store(c.source, c.content); }), c.message);
        // The counter still holds the number of the refused download, which must be in place and
        // not lost.
        EXPECT_TRUE(fs::exists(folder / ("download-" + std::to_string(downloads))));
    }
    fs::create_directories(folder / "a-folder");
    // A folder, a link and a missing file each fail in their own way: the first with the path in
    // Drive, the second as a link, the third with the system's error.
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.importFile(folder / "a-folder", fileEntry("p/q", "")); }),
              "A downloaded file is missing: p/q");
    fs::create_symlink(folder / "download-1", folder / "link");
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.importFile(folder / "link", fileEntry("p/q", "")); }),
              "A symbolic link cannot be used inside the backup repository.");
    EXPECT_THROW(repository.importFile(folder / "nothing", fileEntry("p/q", "")), std::system_error);
}

TEST_F(RepositoryFixture, AnObjectIsPrivateBeforeItIsInPlaceAndOneFoundWorldReadableIsMadePrivate) {
    // The mode of the download the moment it was moved (or linked) into place.
    static std::optional<mode_t> movedMode;
    // Static, so that the lambdas below can use them without capturing anything. `moving` holds
    // the calls as they were, both to pass on to and to restore.
    static FileSystemCalls moving;
    moving = fileSystemCalls();
    movedMode.reset();
    // Both ways of putting an object in place are watched, since a disk without the exclusive
    // rename may use a link instead.
    fileSystemCalls().renameNoReplace = [](const char* from, const char* to) {
        movedMode = test::modeOf(from);
        return moving.renameNoReplace(from, to);
    };
    fileSystemCalls().link = [](const char* from, const char* to) {
        movedMode = test::modeOf(from);
        return moving.link(from, to);
    };
    // Restores the calls in its destructor, so they are put back even if the test ends early.
    // Otherwise later tests would run with these replacements.
    struct Reset {
        ~Reset() { fileSystemCalls() = moving; }
    } reset;
    const SnapshotEntry entry = store(fileEntry("a.txt", "alpha"), "alpha");  // downloaded 0644
    // Seen at the moment of the move: the mode has to be right before the object gets its final
    // name, so it is not readable by others even briefly.
    EXPECT_EQ(movedMode, 0600u);
    const fs::path object = repository.objectURL(*entry.objectHash);
    EXPECT_EQ(test::modeOf(object), 0600u);

    // A destination that refuses every change (read-only, or failing its writes) never gets an
    // object in the downloader's mode: the import fails before anything is moved.
    const FileSystemCalls before = fileSystemCalls();
    // Both ways of changing a mode are refused. With one left working, the import could still
    // succeed through it.
    fileSystemCalls().fchmod = [](int, mode_t) {
        errno = EROFS;
        return -1;
    };
    fileSystemCalls().chmod = [](const char*, mode_t) {
        errno = EROFS;
        return -1;
    };
    movedMode.reset();
    EXPECT_EQ(test::errorOf<std::system_error>([&] { store(fileEntry("b.txt", "bravo"), "bravo"); }),
              "The permissions of \u201c" + (folder / "download-2").string() +
                  "\u201d could not be changed: Read-only file system.");
    // Still empty, so neither the rename nor the link was tried.
    EXPECT_FALSE(movedMode);
    // One prefix folder and one object, those of the first import. The failed one left no empty
    // prefix folder either.
    EXPECT_EQ(test::listTree(repository.root / "Objects"),
              (std::vector<std::string>{object.parent_path().filename().string() + "/",
                                        object.parent_path().filename().string() + "/" + object.filename().string()}));
    fileSystemCalls().fchmod = before.fchmod;
    fileSystemCalls().chmod = before.chmod;

    // One left world-readable by a run stopped between its move and its mode change (as this
    // program once did it) is made private by the next import of the same content.
    ::chmod(object.c_str(), 0644);
    // The content is the same, so no new object is made; the import mends the mode of the existing
    // one as it goes.
    EXPECT_EQ(store(fileEntry("c.txt", "alpha"), "alpha").objectHash, entry.objectHash);
    EXPECT_EQ(test::modeOf(object), 0600u);

    // Where the disk keeps no modes, nothing is asked of it and nothing fails.
    ::chmod(object.c_str(), 0644);
    {
        // While this object lives, the calls act like those of a disk without modes. The mode is
        // still 0644 afterwards, so no attempt was made to change it.
        test::PlainDiskCalls plainDisk;
        EXPECT_EQ(store(fileEntry("d.txt", "alpha"), "alpha").objectHash, entry.objectHash);
    }
    EXPECT_EQ(test::modeOf(object), 0644u);
}

TEST_F(RepositoryFixture, DamagedExistingObjectIsRefusedAndLeftInPlace) {
    const SnapshotEntry entry = store(fileEntry("a.txt", "content"), "content");
    const fs::path object = repository.objectURL(*entry.objectHash);
    ::chmod(object.c_str(), 0644);
    // Seven bytes as before, but different ones. The size matches, so the damage is found only
    // because the import digests the existing object.
    test::writeTextFile(object, "CONTENT");
    EXPECT_EQ(test::errorOf<BackupError>([&] { store(fileEntry("b.txt", "content"), "content"); }),
              "An existing backup object is damaged. No snapshot was published.");
    // Neither file is given up: the damaged object stays for inspection, and the good download is
    // still there.
    EXPECT_EQ(test::readTextFile(object), "CONTENT");
    EXPECT_EQ(test::readTextFile(folder / "download-2"), "content");

    // A named pipe in the object's place is damaged too, and refused without waiting on it.
    const SnapshotEntry other = store(fileEntry("c.txt", "other"), "other");
    const fs::path pipe = repository.objectURL(*other.objectHash);
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An ordinary open for reading would wait here for a writer, so the type has to be looked at
    // without blocking.
    EXPECT_EQ(test::errorUnlessBlockedOn(pipe, [&] { store(fileEntry("d.txt", "other"), "other"); }),
              "An existing backup object is damaged. No snapshot was published.");
    EXPECT_TRUE(fs::is_fifo(pipe));
    // The fourth download of this test, counting the two before it that concerned the other
    // content.
    EXPECT_EQ(test::readTextFile(folder / "download-4"), "other");
}

// ---------------------------------------------------------------------------------------------
// Commit

TEST_F(RepositoryFixture, CommitWritesSnapshotOnceWithPrivateMode) {
    const Snapshot snapshot =
        snapshotOf({SnapshotEntry{folderEntry("dir"), std::nullopt, 0}, store(fileEntry("dir/a.txt", "a"), "a"),
                    store(fileEntry("b.txt", "bb"), "bb")});
    repository.commit(snapshot);
    const fs::path file = snapshotFile(snapshot);
    // Equal to the encoder's text, so what tests write with writeSnapshotFile has the same form as
    // a committed file.
    EXPECT_EQ(test::readTextFile(file), encodeJSON(snapshot, true));
    EXPECT_EQ(test::modeOf(file), 0600u);
    EXPECT_EQ(repository.snapshots(), std::vector<Snapshot>{snapshot});

    // The same id with another summary. A published snapshot is not overwritten, and the file
    // keeps its first text.
    Snapshot changed = snapshot;
    changed.summary.added = 7;
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository.commit(changed); }), "Snapshot already exists.");
    EXPECT_EQ(test::readTextFile(file), encodeJSON(snapshot, true));

    // A Drive without items is a valid state, so a snapshot without entries can be committed and
    // read back.
    const Snapshot empty = snapshotOf({});
    repository.commit(empty);
    EXPECT_EQ(JSONFile::read<Snapshot>(snapshotFile(empty)).entries.size(), 0u);
}

TEST_F(RepositoryFixture, CommitRefusesMissingObjectsAndWritesNothing) {
    const SnapshotEntry a = store(fileEntry("a.txt", "aaaa"), "aaaa");
    const SnapshotEntry b = store(fileEntry("b.txt", "bbbb"), "bbbb");
    const std::string missing = "A backup file is missing. The snapshot was not published.";
    // `damage` spoils the stored objects and `change` the snapshot. The loop applies both before
    // the commit.
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<void(Snapshot&)> change;
        std::string message;
    };
    // Truncating leaves 3 of 4 bytes, which counts as missing. In the last case "a.txt" and
    // "A.TXT" differ only in case, and a disk that ignores case could not hold both.
    const std::vector<Case> cases = {
        {"object deleted", [&] { fs::remove(repository.objectURL(*a.objectHash)); }, [](Snapshot&) {}, missing},
        {"object truncated by one byte", [&] { fs::resize_file(repository.objectURL(*b.objectHash), 3); },
         [](Snapshot&) {}, missing},
        {"file without reference", [] {}, [](Snapshot& s) { s.entries[0].objectHash.reset(); }, missing},
        // Refused before any object is examined.
        {"another unit", [&] { fs::remove(repository.objectURL(*a.objectHash)); },
         [](Snapshot& s) { s.unitID = otherUnit; }, "Snapshot belongs to another backup unit."},
        {"colliding paths", [] {}, [](Snapshot& s) { s.entries[1].source.path = "A.TXT"; },
         "Two Google Drive items map to \u201cA.TXT\u201d. Rename one in Drive before backing up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder other;
        BackupRepository fresh(other.path(), unit);
        fresh.initialize();
        // The case works on a copy of the objects, so what it deletes or shortens is still whole
        // for the next one.
        fs::copy(repository.root / "Objects", fresh.root / "Objects", fs::copy_options::recursive);
        // The lambdas refer to the fixture's `repository`, so swapping makes them act on the copy
        // without knowing of it. The second swap at the end of the loop brings the original back.
        std::swap(repository, fresh);
        c.damage();
        Snapshot s = snapshotOf({a, b});
        c.change(s);
        EXPECT_EQ(test::errorOf<BackupError>([&] { repository.commit(s); }), c.message);
        EXPECT_TRUE(fs::is_empty(repository.root / "Snapshots"));
        std::swap(repository, fresh);
    }
}

// ---------------------------------------------------------------------------------------------
// Checks spread across threads

TEST(ForEachInParallel, VisitsEverythingAndReportsTheFirstFailureInOrder) {
    constexpr std::size_t count = 100000;
    std::vector<std::atomic<int>> visits(count);
    forEachInParallel(count, [&](std::size_t i) { ++visits[i]; });
    // Exactly once each: a gap and a repeated visit would both fail.
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](const std::atomic<int>& v) { return v == 1; }));

    for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> seen(count);
        EXPECT_EQ(test::errorOf<BackupError>([&] {
                      forEachInParallel(count, [&](std::size_t i) {
                          // Three items fail, and the lowest number must be reported whichever
                          // thread gets to its failure first. Twenty rounds give the timing a
                          // chance to vary.
                          ++seen[i];
                          if (i == 99999 || i == 70001 || i == 30002)
                              throw BackupError("failed at " + std::to_string(i));
                      });
                  }),
                  "failed at 30002");
        // Everything before the reported failure has been visited once, as otherwise an earlier
        // failure could have gone unnoticed. Items after it may have been skipped, so they are not
        // checked.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.begin() + 30002, [](const std::atomic<int>& v) { return v == 1; }));
    }
}

TEST(ForEachInParallel, LoopsShareAFixedSetOfThreadsAndLoopsInsideLoopsFinish) {
    // A loop that started threads of its own would show a new thread id in every round.
    std::mutex mutex;
    std::set<pid_t> threads;
    for (int round = 0; round < 200; ++round) {
        forEachInParallel(
            64,
            [&](std::size_t) {
                std::lock_guard lock(mutex);
                // The system's id of the thread, collected under the mutex because several threads
                // insert at the same time.
                threads.insert(::gettid());
            },
            1, 64);
    }
    // The thread that calls the loop takes part as well, hence one more than the workers. The
    // second expectation makes sure that the work was shared at all.
    EXPECT_LE(threads.size(), workerThreads() + 1);
    EXPECT_GT(threads.size(), 1u);

    // Every worker busy in an outer loop whose items run loops of their own, which then find no
    // free worker: they finish on their own threads, and the first failure is still the one told.
    std::vector<std::atomic<int>> visits(100 * 50);
    EXPECT_EQ(test::errorOf<BackupError>([&] {
                  forEachInParallel(
                      100,
                      [&](std::size_t outer) {
                          forEachInParallel(
                              50,
                              [&](std::size_t inner) {
                                  // Each pair has a counter of its own: outer 97 and inner 3 use
                                  // number 97 * 50 + 3 = 4853.
                                  ++visits[outer * 50 + inner];
                                  if (outer == 97 && inner == 3) throw BackupError("inner failure");
                              },
                              1, 50);
                      },
                      1, 100);
              }),
              "inner failure");
    // Checked up to the failing outer item, which are the first 4850 counters. What follows may
    // have been stopped early.
    EXPECT_TRUE(
        std::all_of(visits.begin(), visits.begin() + 97 * 50, [](const std::atomic<int>& v) { return v == 1; }));
}

namespace {

// More entries than one block of the threaded checks takes (2,048), each with its object written
// straight into place: a listing, a commit or a run over them spreads its checks across threads.
constexpr std::size_t manyEntries = 5000;

// Writes the objects directly, as importing 5000 downloads would digest each one. The hashes and
// sizes are the real ones, so a commit accepts them all.
std::vector<SnapshotEntry> storeMany(const BackupRepository& repository) {
    std::vector<SnapshotEntry> entries;
    entries.reserve(manyEntries);
    for (std::size_t i = 0; i < manyEntries; ++i) {
        const std::string content = "content " + std::to_string(i);
        const std::string hash = hexLower(sha256(content));
        const fs::path object = repository.objectURL(hash);
        fs::create_directories(object.parent_path());
        test::writeTextFile(object, content);
        const auto size = static_cast<std::int64_t>(content.size());
        // The id is "id" followed by the number, without a dash. The repair further down takes the
        // number from there to write the content again.
        entries.push_back(SnapshotEntry{SourceEntry{"id" + std::to_string(i), "f" + std::to_string(i), "1",
                                                    "text/plain", size, std::nullopt, false},
                                        hash, size});
    }
    return entries;
}

}  // namespace

TEST_F(RepositoryFixture, ThreadedChecksOfCommitsAndListingsReportTheFirstFailureInOrder) {
    const std::vector<SnapshotEntry> stored = storeMany(repository);
    const std::string missing = "A backup file is missing. The snapshot was not published.";
    const std::string noReference = "A snapshot is missing a file reference.";
    // Two failures late in the list, the earlier one first or second.
    const auto removeObject = [&](std::vector<SnapshotEntry>& entries, std::size_t at) {
        fs::remove(repository.objectURL(*entries[at].objectHash));
    };
    const auto badReference = [](std::vector<SnapshotEntry>& entries, std::size_t at) {
        entries[at].objectHash = "nothex";
    };
    const auto noHash = [](std::vector<SnapshotEntry>& entries, std::size_t at) { entries[at].objectHash.reset(); };
    const auto linkedObject = [&](std::vector<SnapshotEntry>& entries, std::size_t at) {
        const fs::path object = repository.objectURL(*entries[at].objectHash);
        // There is one place to move an object to, so a case can use this damage once. The link
        // leads to the real content, and being a link is its only fault.
        fs::rename(object, folder / "elsewhere");
        fs::create_symlink(folder / "elsewhere", object);
    };
    using Damage = std::function<void(std::vector<SnapshotEntry>&, std::size_t)>;
    struct Case {
        std::string name;
        bool commit;  // else a listing of the snapshot written as it is
        Damage first, second;
        std::string message;
    };
    // The pairs appear in both orders where possible. A check that finished one kind for all
    // entries before the next kind would report the wrong message in one of the two.
    const std::vector<Case> cases = {
        {"commit: a missing object, then a bad reference", true, removeObject, badReference, missing},
        {"commit: a bad reference, then a missing object", true, badReference, removeObject, invalidReferenceMessage},
        {"listing: no reference, then a bad one", false, noHash, badReference, noReference},
        {"listing: a bad reference, then none", false, badReference, noHash, invalidReferenceMessage},
        {"listing: a linked object, then no reference", false, linkedObject, noHash, symbolicLinkMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SnapshotEntry> entries = stored;
        // Both positions lie beyond the first 4096 entries, which are two blocks of 2,048. The one
        // at 4100 must be reported, even if a thread meets the one at 4600 sooner.
        c.first(entries, 4100);
        c.second(entries, 4600);
        const Snapshot snapshot = snapshotOf(entries);
        if (c.commit) {
            EXPECT_EQ(test::errorOf<BackupError>([&] { repository.commit(snapshot); }), c.message);
            // A refused commit leaves nothing in the folder, not even a temporary file.
            EXPECT_TRUE(fs::is_empty(repository.root / "Snapshots"));
        } else {
            writeSnapshotFile(snapshot.id.string() + ".json", snapshot);
            EXPECT_EQ(test::errorOf<BackupError>([&] { repository.snapshots(); }), c.message);
            // Reading one snapshot by its id makes the same checks in the same order as a full
            // listing.
            EXPECT_EQ(test::errorOf<BackupError>([&] { repository.snapshot(snapshot.id); }), c.message);
            // Deleted, since a later commit case expects an empty folder and the final listing a
            // single snapshot.
            fs::remove(snapshotFile(snapshot));
        }
        // Put the objects back as they were.
        for (const auto& entry : stored) {
            const std::string& hash = *entry.objectHash;
            // Built by hand because objectURL() would refuse the very link that is to be undone
            // here.
            const fs::path object = repository.root / "Objects" / hash.substr(0, 2) / hash;
            // The link is dealt with first. exists() follows links and would take it for a whole
            // object, as its target is there.
            if (fs::is_symlink(object)) {
                fs::remove(object);
                fs::rename(folder / "elsewhere", object);
            }
            // The content is rebuilt from the id: "id4100" gives "content 4100", the text stored
            // at the start.
            if (!fs::exists(object)) test::writeTextFile(object, "content " + entry.source.id.substr(2));
        }
    }
    // Undamaged, all of them pass the threaded checks.
    const Snapshot whole = snapshotOf(stored);
    // Passing here shows both that the threaded checks accept sound entries and that the repairs
    // above were complete.
    repository.commit(whole);
    EXPECT_EQ(repository.snapshots().front().entries.size(), manyEntries);
}
