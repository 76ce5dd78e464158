/*
 * Checks how the mount registry is created, written, read, refused and locked, down to the exact
 * bytes of the file. The tests use ensureDirectories, load, save and lock through the test access
 * type, with no volume involved. The usual order is ensureDirectories first, which checks the
 * folders and the type and owner of the registry file, and then load, which checks the content.
 * Refused states are compared as whole trees before and after, because a registry that cannot be
 * understood has to be kept as it is. The last test covers the lock between processes and within
 * one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "MountSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Errors.hpp"
#include "System/FileURL.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using Access = dorovuzeze::SnapshotMountTestAccess;
namespace fs = std::filesystem;

namespace {

const UUID snapshotID = *UUID::parse("6F1C2B0E-8A47-4D7B-9E2A-1B3C4D5E6F70");
const UUID unitID = *UUID::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const std::string folderName = "3C2E4F60-1A2B-4C3D-8E9F-0A1B2C3D4E5F";

// Makes an entry as it stands at the start of a mount, with no volume and the default phase. The
// folder name and ID can be varied so that two entries clash in exactly one field.
SnapshotMount::Entry entryIn(const SnapshotMount& mount, const std::string& name = folderName, UUID id = snapshotID) {
    SnapshotMount::Entry entry;
    entry.id = id;
    entry.unitID = unitID;
    entry.displayName = "DoroVuzeze Team Drive Pho 03-07 1405";
    entry.workingDirectory = mount.workRoot() / name;
    entry.image = mount.workRoot() / name / "Snapshot.dmg";
    return entry;
}

// A path as the JSON writer writes it inside a string.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

class SnapshotMountRegistry : public ::testing::Test {
protected:
    test::TestFolder data;
    SnapshotMount mount{data / "MountedSnapshots"};
};

}  // namespace

// Loading before the first save gives an empty registry and does not create the file. The folders
// are made with mode 0700, so other users cannot look inside.
TEST_F(SnapshotMountRegistry, AFreshDataDirectoryGetsPrivateFoldersAndNoRegistryUntilTheFirstSave) {
    EXPECT_FALSE(fs::exists(mount.directory()));
    Access::ensureDirectories(mount);
    EXPECT_EQ(test::modeOf(mount.directory()), 0700u);
    EXPECT_EQ(test::modeOf(mount.workRoot()), 0700u);
    EXPECT_EQ(Access::load(mount), SnapshotMount::Registry{});
    EXPECT_FALSE(fs::exists(mount.registryURL()));

    SnapshotMount::Registry registry;
    registry.entries.push_back(entryIn(mount));
    Access::save(mount, registry);
    const std::string root = fileURLString(mount.workRoot(), true);
    const std::string escapedRoot = escaped(root);
    // Compares the exact text: sorted keys, escaped slashes, no spaces, and no volume key while
    // the volume is unset. The working folder ends in a slash as a folder URL, while the image
    // does not. escapedRoot already ends in a slash, so the folder name follows it directly.
    EXPECT_EQ(test::readTextFile(mount.registryURL()),
              "{\"entries\":[{\"displayName\":\"DoroVuzeze Team Drive Pho 03-07 1405\","
              "\"id\":\"6F1C2B0E-8A47-4D7B-9E2A-1B3C4D5E6F70\",\"image\":\"" +
                  escapedRoot + folderName +
                  "\\/Snapshot.dmg\",\"phase\":\"preparing\","
                  "\"unitID\":\"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\",\"workingDirectory\":\"" +
                  escapedRoot + folderName + "\\/\"}],\"version\":1}");
    EXPECT_EQ(Access::load(mount), registry);

    // The space and the ampersand in the volume path have to survive the way through a file URL
    // and back.
    registry.entries[0].volume = data / "run" / "DoroVuzeze Volumes" / "A & B";
    registry.entries[0].phase = SnapshotMount::Phase::attached;
    Access::save(mount, registry);
    EXPECT_EQ(Access::load(mount), registry);
    EXPECT_NE(test::readTextFile(mount.registryURL()).find("\"phase\":\"attached\""), std::string::npos);
}

TEST_F(SnapshotMountRegistry, ARelativeRegistryFolderIsStoredAsAWholePath) {
    // Given from the current folder, the registry still names whole paths, which read back as
    // written (a relative one would read its first folder as a URL's host).
    const fs::path current = fs::current_path();
    fs::current_path(data.path());
    // The component is made while the current folder is the data folder, which is restored right
    // after. The paths checked below therefore have to have been made whole in the constructor,
    // and not at the time of use.
    SnapshotMount relative{fs::path("w") / "registry"};
    fs::current_path(current);
    EXPECT_EQ(relative.directory(), data / "w" / "registry");
    EXPECT_EQ(relative.workRoot(), data / "w" / "registry" / "MountWork");
    Access::ensureDirectories(relative);
    SnapshotMount::Registry registry;
    registry.entries.push_back(entryIn(relative));
    Access::save(relative, registry);
    EXPECT_EQ(Access::load(relative), registry);
    EXPECT_NE(test::readTextFile(relative.registryURL()).find("\"file:\\/\\/" + escaped(data.path().string())),
              std::string::npos);

    // An entry naming a path that is not whole is never written.
    registry.entries[0].workingDirectory = "w/registry/MountWork/" + folderName;
    const std::string saved = test::readTextFile(relative.registryURL());
    EXPECT_THROW(Access::save(relative, registry), EncodingError);
    EXPECT_EQ(test::readTextFile(relative.registryURL()), saved);
}

// A registry that cannot be accepted is neither repaired nor replaced. Unsupported versions and
// duplicates give a message of their own, while malformed values surface as DecodingError.
TEST_F(SnapshotMountRegistry, RefusedRegistriesAreLeftByteForByte) {
    Access::ensureDirectories(mount);
    const std::string entry = encodeJSON(entryIn(mount), false);
    const std::string other = encodeJSON(
        entryIn(mount, "7D8E9F00-1A2B-4C3D-8E9F-0A1B2C3D4E5F", *UUID::parse("11111111-2222-4333-8444-555555555555")),
        false);
    // Replaces the first match in a copy of the text. The text searched for has to occur:
    // otherwise find returns npos and replace throws, so a change in the JSON format shows up here
    // at once.
    auto withWork = [&](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The closing quote in the search text picks out workingDirectory, as the image path goes on
    // after the folder name. The result ends in "/./" plus the first entry's folder, which differs
    // as text but is equal once standardized. The ID and the image still differ, so the folder
    // alone causes the refusal.
    const std::string dotted =
        withWork(other, "\\/7D8E9F00-1A2B-4C3D-8E9F-0A1B2C3D4E5F\\/\"", "\\/.\\/" + folderName + "\\/\"");
    // The opposite case: the image points into the first entry's folder, while the ID and the
    // working folder stay distinct.
    const std::string sameImage =
        withWork(other, "7D8E9F00-1A2B-4C3D-8E9F-0A1B2C3D4E5F\\/Snapshot.dmg", folderName + "\\/Snapshot.dmg");
    struct Case {
        std::string name;
        std::string content;
        std::string message;  // empty: the platform's decoding error
    };
    const std::vector<Case> cases = {
        {"version 2", "{\"entries\":[],\"version\":2}", "Unsupported snapshot mount registry; no files were changed."},
        {"same id", "{\"entries\":[" + entry + "," + entry + "],\"version\":1}",
         "Duplicate snapshot mount registry identity; no files were changed."},
        {"work folders equal once standardized", "{\"entries\":[" + entry + "," + dotted + "],\"version\":1}",
         "Duplicate snapshot mount registry identity; no files were changed."},
        {"same image", "{\"entries\":[" + entry + "," + sameImage + "],\"version\":1}",
         "Duplicate snapshot mount registry identity; no files were changed."},
        {"unknown phase", "{\"entries\":[" + withWork(entry, "preparing", "mounting") + "],\"version\":1}", ""},
        {"not a file URL",
         "{\"entries\":[" + withWork(entry, "\"image\":\"file:", "\"image\":\"http:") + "],\"version\":1}", ""},
        {"not JSON", "{\"entries\":", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeTextFile(mount.registryURL(), c.content);
        const auto before = test::treeState(data.path());
        // Must pass for each of these contents, since it does not judge what the file says. The
        // refusal has to come from load.
        Access::ensureDirectories(mount);
        if (c.message.empty()) {
            EXPECT_THROW(Access::load(mount), DecodingError);
        } else {
            EXPECT_EQ(test::errorOf<BackupError>([&] { Access::load(mount); }), c.message);
        }
        EXPECT_EQ(test::treeState(data.path()), before);
    }
}

// Goes through links, a folder and foreign owners in turn, undoing each state before the next, so
// that each refusal has a single cause. The elsewhere folder holds a valid registry, so a link to
// it would load without trouble if it were followed.
TEST_F(SnapshotMountRegistry, UnsafeFoldersAndRegistryItemsAreRefusedAndKept) {
    Access::ensureDirectories(mount);
    test::writeTextFile(data / "elsewhere" / "mounts.json", "{\"entries\":[],\"version\":1}");
    fs::create_directories(data / "elsewhere" / "Work");

    fs::create_symlink(data / "elsewhere" / "mounts.json", mount.registryURL());
    auto before = test::treeState(data.path());
    EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(mount); }),
              "Unsafe snapshot mount registry was retained.");
    EXPECT_EQ(test::treeState(data.path()), before);
    fs::remove(mount.registryURL());

    // A folder in place of the file is refused with the same text as a link, and it is empty so
    // that the plain remove below works.
    fs::create_directory(mount.registryURL());
    EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(mount); }),
              "Unsafe snapshot mount registry was retained.");
    fs::remove(mount.registryURL());

    // Items of another owner, refused just the same.
    test::writeTextFile(mount.registryURL(), "{\"entries\":[],\"version\":1}");
    ASSERT_EQ(::lchown(mount.registryURL().c_str(), 65534, 65534), 0);
    before = test::treeState(data.path());
    EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(mount); }),
              "Unsafe snapshot mount registry was retained.");
    EXPECT_EQ(test::treeState(data.path()), before);
    fs::remove(mount.registryURL());
    // Both folders are tried one at a time. Ownership is given back at the end of each round,
    // otherwise the second round would fail because of the first folder.
    for (const fs::path& folder : {mount.workRoot(), mount.directory()}) {
        SCOPED_TRACE(folder.string());
        ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
        before = test::treeState(data.path());
        EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(mount); }),
                  "Unsafe snapshot mount root was retained.");
        EXPECT_EQ(test::treeState(data.path()), before);
        ASSERT_EQ(::lchown(folder.c_str(), ::getuid(), ::getgid()), 0);
    }

    // fs::remove deletes just an empty folder, which holds here because nothing was placed in the
    // work root. The name then becomes free for the link.
    fs::remove(mount.workRoot());
    fs::create_directory_symlink(data / "elsewhere" / "Work", mount.workRoot());
    before = test::treeState(data.path());
    EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(mount); }),
              "Unsafe snapshot mount root was retained.");
    EXPECT_EQ(test::treeState(data.path()), before);

    // Here the registry folder itself is the link. The component is made before the link exists,
    // so the check has to happen in ensureDirectories and not at construction.
    SnapshotMount linked(data / "linked");
    fs::create_directory_symlink(mount.directory(), data / "linked");
    EXPECT_EQ(test::errorOf<BackupError>([&] { Access::ensureDirectories(linked); }),
              "Unsafe snapshot mount root was retained.");
}

// Unlike a link to an existing file, a link without a target is not refused: it reads as a missing
// registry. Saving then has to put a regular file in place of the link. Writing through it would
// create target.json elsewhere.
TEST_F(SnapshotMountRegistry, ADanglingLinkReadsAsEmptyAndIsReplacedNotWrittenThrough) {
    Access::ensureDirectories(mount);
    const fs::path target = data / "target.json";
    fs::create_symlink(target, mount.registryURL());
    Access::ensureDirectories(mount);
    EXPECT_EQ(Access::load(mount), SnapshotMount::Registry{});
    Access::save(mount, SnapshotMount::Registry{});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::is_symlink(mount.registryURL()));
    EXPECT_EQ(test::readTextFile(mount.registryURL()), "{\"entries\":[],\"version\":1}");
}

// The lock has to keep out another process as well as a second operation in this one, with the
// same text and the same error kind, so that callers can treat both alike.
TEST_F(SnapshotMountRegistry, TheLockHeldByAnotherProcessOrOperationGivesTheBusyText) {
    const std::string busy = "Another snapshot mount operation is still finishing. Try again in a moment.";
    Access::ensureDirectories(mount);
    const fs::path lockFile = mount.directory() / "mounts.lock";
    // Two pipes put the processes in step: the child writes to ready once it holds the lock, and
    // waits on release until the parent has made its attempt. No sleeping or guessing of times is
    // needed.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The child takes the lock with plain flock on the lock file instead of using the
        // component. This ties the test to the file name and the kind of lock, which other
        // processes rely on too.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child reports that it has the lock. Without this wait, the attempt below
    // could come first and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    try {
        Access::lock(mount);
        ADD_FAILURE() << "the lock of another process was taken";
    } catch (const LockBusyError& error) {
        EXPECT_EQ(error.message(), busy);
        EXPECT_EQ(error.kind(), ErrorKind::mountBusy);
    }
    // Lets the child exit, which closes its descriptor and releases the lock. Waiting for it
    // afterwards makes sure the lock is free before this process takes it.
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    // Kept in a variable so the lock lasts to the end of the test. As a discarded temporary it
    // would be released at once, and the second attempt would find nothing in its way.
    auto held = Access::lock(mount);
    try {
        Access::lock(mount);
        ADD_FAILURE() << "a second holder in this process was let in";
    } catch (const LockBusyError& error) {
        EXPECT_EQ(error.message(), busy);
        EXPECT_EQ(error.kind(), ErrorKind::mountBusy);
    }
    EXPECT_EQ(test::modeOf(lockFile), 0600u);
}
