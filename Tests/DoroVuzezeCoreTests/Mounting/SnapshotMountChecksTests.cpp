/*
 * Checks which work folders, markers and images a snapshot mount accepts before it touches them,
 * and how paths are compared with folders and with the mount table. The fixture builds one valid
 * work folder on disk. A table of cases then damages one aspect of it at a time and calls
 * Access::validate, comparing the error text and the whole data tree before and after. The path
 * tests call isInside and hasNestedMount directly, first with made-up mount tables and last with a
 * real FUSE volume, which is skipped where FUSE cannot be used.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "MountSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/MountTable.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using Access = dorovuzeze::SnapshotMountTestAccess;
namespace fs = std::filesystem;

namespace {

const fs::path toolPath = fs::path(TEST_DISK_IMAGE_HELPER);

class SnapshotMountChecks : public ::testing::Test {
protected:
    // Builds the valid state that the cases start from. The table test also calls this by hand
    // before each case, so it has to work repeatedly on the same TestFolder, after the work root
    // and the registry folder have been removed.
    void SetUp() override {
        Access::ensureDirectories(mount);
        entry.id = *UUID::parse("6F1C2B0E-8A47-4D7B-9E2A-1B3C4D5E6F70");
        entry.unitID = *UUID::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
        entry.displayName = "DoroVuzeze Photos 03-07 1405";
        entry.workingDirectory = folder;
        entry.image = folder / "Snapshot.dmg";
        createFolder(folder, 0700);
        // The marker holds the same entry the test later validates, so an unchanged case matches
        // it. The entry therefore has to be filled in completely before this line.
        test::writeTextFile(folder / ".dorovuzeze-mount.json", encodeJSON(entry, false));
        test::writeTextFile(folder / "Snapshot.dmg", "image bytes");
        test::writeTree(folder / "Files", {{"a.txt", "a"}});
        // A second image and marker outside the work root serve as link targets. They are ordinary
        // files, so a refusal in those cases comes from the link or the place, not from a missing
        // target.
        test::writeTree(data.path(), {{"outside/Snapshot.dmg", "other"}, {"outside/.dorovuzeze-mount.json", "{}"}});
    }

    test::TestFolder data;
    SnapshotMount mount{data / "MountedSnapshots"};
    // Initialized from mount.workRoot(), so this member must stay declared after mount, and mount
    // after data: members are initialized in the order of declaration.
    fs::path folder = mount.workRoot() / "3C2E4F60-1A2B-4C3D-8E9F-0A1B2C3D4E5F";
    SnapshotMount::Entry entry;
};

}  // namespace

// A refusal must change nothing on disk, because the messages promise that the data "was
// retained". Each case alters either the files, the entry passed in, or both, and names the exact
// text expected.
TEST_F(SnapshotMountChecks, RefusalsLeaveEverythingAsItWas) {
    const fs::path marker = folder / ".dorovuzeze-mount.json";
    const fs::path outside = data / "outside";
    struct Case {
        std::string name;
        // Receives the copy of the entry that will be validated. Changing it makes the entry
        // disagree with the files, while changing the disk makes the files disagree with the
        // entry.
        std::function<void(SnapshotMount::Entry&)> arrange;
        bool requireMarker;
        std::string message;  // "" passes; "file error" is the platform's error
    };
    // With requireMarker false, a vanished folder still passes and the cases concern the roots,
    // the identity and escaping paths. With true, the marker's content and the type and owner of
    // the items count as well. A missing image passes even then, but a missing marker does not.
    const std::vector<Case> cases = {
        {"own work folder", [](auto&) {}, true, ""},
        {"own work folder, folder rules only", [](auto&) {}, false, ""},
        {"vanished work folder", [&](auto&) { fs::remove_all(folder); }, false, ""},
        {"missing image", [&](auto&) { fs::remove(folder / "Snapshot.dmg"); }, true, ""},
        {"marker differing only in volume and phase",
         [&](auto& e) {
             // The marker on disk still has no volume and the initial phase. Validation has to
             // accept that, since these two fields change in the course of a mount while the
             // marker keeps what was written at first.
             e.volume = data / "Volume";
             e.phase = SnapshotMount::Phase::attached;
         },
         true, ""},
        {"work root is a link",
         [&](auto&) {
             // The link leads to the genuine folder with its genuine content, so following it
             // would find nothing wrong. The refusal has to come from looking at the link itself.
             fs::rename(mount.workRoot(), data / "moved");
             fs::create_directory_symlink(data / "moved", mount.workRoot());
         },
         false, "Unsafe snapshot mount root was retained."},
        {"work folder one level deeper",
         [&](auto& e) {
             // The image moves along with the folder, so the pair is consistent in itself. What
             // fails is the depth: a work folder has to be a direct child of the work root.
             e.workingDirectory = folder / "inner";
             e.image = folder / "inner" / "Snapshot.dmg";
         },
         false, "Invalid snapshot mount identity was retained."},
        {"image name differing in case", [&](auto& e) { e.image = folder / "snapshot.dmg"; }, false,
         "Invalid snapshot mount identity was retained."},
        {"image outside the work folder", [&](auto& e) { e.image = outside / "Snapshot.dmg"; }, false,
         "Invalid snapshot mount identity was retained."},
        {"work folder linked elsewhere",
         [&](auto&) {
             // The entry's path still reads as a direct child of the work root. Its real location
             // is outside, which shows only once links are resolved, hence a different message
             // from the identity cases above.
             fs::remove_all(folder);
             fs::create_directory_symlink(outside, folder);
         },
         false, "Escaping snapshot mount path was retained."},
        {"missing marker", [&](auto&) { fs::remove(marker); }, true, "file error"},
        {"marker is a folder",
         [&](auto&) {
             fs::remove(marker);
             fs::create_directory(marker);
         },
         true, "Invalid snapshot mount marker was retained."},
        {"marker is a link to a regular file",
         [&](auto&) {
             fs::remove(marker);
             fs::create_symlink(outside / ".dorovuzeze-mount.json", marker);
         },
         true, "Untrusted snapshot mount data was retained."},
        {"image is a link",
         [&](auto&) {
             fs::remove(folder / "Snapshot.dmg");
             fs::create_symlink(outside / "Snapshot.dmg", folder / "Snapshot.dmg");
         },
         true, "Untrusted snapshot mount data was retained."},
        {"marker of another owner", [&](auto&) { ASSERT_EQ(::lchown(marker.c_str(), 65534, 65534), 0); }, true,
         "Untrusted snapshot mount data was retained."},
        {"work folder of another owner", [&](auto&) { ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0); }, true,
         "Untrusted snapshot mount data was retained."},
        {"marker of another display name", [&](auto& e) { e.displayName = "DoroVuzeze Other 03-07 1405"; }, true,
         "Mismatched snapshot mount marker was retained."},
        {"marker of another unit", [&](auto& e) { e.unitID = UUID::random(); }, true,
         "Mismatched snapshot mount marker was retained."},
        {"marker of another snapshot", [&](auto& e) { e.id = UUID::random(); }, true,
         "Mismatched snapshot mount marker was retained."},
        {"marker naming another work folder",
         [&](auto& e) {
             // Here the entry stays correct and the file is rewritten. The folder named in the
             // marker lies properly under the work root, so the refusal can come only from
             // comparing it with the entry.
             SnapshotMount::Entry other = e;
             other.workingDirectory = mount.workRoot() / "7D8E9F00-1A2B-4C3D-8E9F-0A1B2C3D4E5F";
             test::writeTextFile(marker, encodeJSON(other, false));
         },
         true, "Mismatched snapshot mount marker was retained."},
        {"marker naming another image",
         [&](auto& e) {
             SnapshotMount::Entry other = e;
             other.image = outside / "Snapshot.dmg";
             test::writeTextFile(marker, encodeJSON(other, false));
         },
         true, "Mismatched snapshot mount marker was retained."},
        {"image of another owner",
         [&](auto&) { ASSERT_EQ(::lchown((folder / "Snapshot.dmg").c_str(), 65534, 65534), 0); }, true,
         "Untrusted snapshot mount data was retained."},
        {"registry folder is a link",
         [&](auto&) {
             fs::rename(mount.directory(), data / "moved");
             fs::create_directory_symlink(data / "moved", mount.directory());
         },
         false, "Unsafe snapshot mount root was retained."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that replace a root with a link leave the real folder behind as "moved". It has to
        // go, or the next rename to that name would meet a folder that is not empty. remove_all on
        // a link removes the link and not its target.
        fs::remove_all(data.path() / "moved");
        fs::remove_all(mount.workRoot());
        fs::remove_all(mount.directory());
        SetUp();
        // A copy, so that what one case changes does not carry over into the next.
        SnapshotMount::Entry checked = entry;
        c.arrange(checked);
        // Taken after arrange, so the comparison at the end covers just what validate did and not
        // the damage set up for the case.
        const auto before = test::treeState(data.path());
        try {
            Access::validate(mount, checked, c.requireMarker);
            EXPECT_EQ(c.message, "") << "passed";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.message(), c.message);
        } catch (const FileError& error) {
            EXPECT_EQ(c.message, "file error") << error.what();
            // Pins the platform error to "no such file", so another failure, such as a denied
            // access, does not pass for the missing marker.
            EXPECT_EQ(error.code().value(), ENOENT);
        }
        EXPECT_EQ(test::treeState(data.path()), before);
    }
}

// A plain text prefix would put "Work2" inside "Work". Comparing whole components avoids that, and
// resolving links first lets "link/A" count as "Work/A". A folder counts as inside itself, but a
// parent is not inside its child.
TEST(SnapshotMountPaths, InsideComparesWholeComponentsAfterResolvingLinks) {
    test::TestFolder root;
    fs::create_directories(root / "Work" / "A");
    fs::create_directories(root / "Work2");
    fs::create_directory_symlink(root / "Work", root / "link");
    EXPECT_TRUE(SnapshotMount::isInside(root / "Work", root / "Work"));
    EXPECT_TRUE(SnapshotMount::isInside(root / "Work" / "A" / "deeper", root / "Work"));
    EXPECT_TRUE(SnapshotMount::isInside(root / "link" / "A", root / "Work"));
    EXPECT_TRUE(SnapshotMount::isInside(root / "Work" / "A" / ".." / "A", root / "Work/"));
    EXPECT_FALSE(SnapshotMount::isInside(root / "Work2", root / "Work"));
    EXPECT_FALSE(SnapshotMount::isInside(root / "Work", root / "Work" / "A"));
    // As text this path begins with "Work", yet after ".." it ends in the sibling "Work2".
    // Comparing before resolving would give the wrong answer.
    EXPECT_FALSE(SnapshotMount::isInside(root / "Work" / ".." / "Work2", root / "Work"));
}

// The answer errs towards "mounted": if the table cannot be read or has no entries, the folder is
// treated as holding a mount.
TEST(SnapshotMountPaths, NestedMountsAreFoundAtAndBelowTheFolderAndAnUnreadableTableCountsAsOne) {
    // Builds a table in which only the mount points differ, as the other fields play no part in
    // these cases.
    auto table = [](std::vector<std::string> points) {
        std::vector<MountTableEntry> entries;
        for (auto& point : points)
            entries.push_back(MountTableEntry{point, "/", "fuse.squashfuse", "/i", "ro", "0:1", ""});
        return std::optional<std::vector<MountTableEntry>>(entries);
    };
    const fs::path work = "/var/empty/MountWork/W";
    EXPECT_TRUE(SnapshotMount::hasNestedMount(work, table({"/", "/var/empty/MountWork/W"})));
    EXPECT_TRUE(SnapshotMount::hasNestedMount(work, table({"/", "/var/empty/MountWork/W/Files/x"})));
    // "W2" shares the text prefix but is a sibling, and "MountWork" lies above the folder. Neither
    // is a mount at or below W.
    EXPECT_FALSE(SnapshotMount::hasNestedMount(work, table({"/", "/var/empty/MountWork/W2", "/var/empty/MountWork"})));
    EXPECT_TRUE(SnapshotMount::hasNestedMount(work, std::nullopt));
    EXPECT_TRUE(SnapshotMount::hasNestedMount(work, table({})));

    // The kernel writes special characters in octal: \040 is a space and \134 a backslash, so
    // /a\040b\134c reads as "/a b\c". The optional field master:1 before the lone dash is passed
    // over, and a line that does not parse is dropped without losing the others.
    EXPECT_EQ(
        parseMountTable("36 35 98:0 /mnt1 /a\\040b\\134c rw,noatime master:1 - fuse.squashfuse /i\\040x ro\n"
                        "broken line\n"),
        (std::vector<MountTableEntry>{{"/a b\\c", "/mnt1", "fuse.squashfuse", "/i x", "rw,noatime", "98:0", "ro"}}));
}

TEST(SnapshotMountPaths, ARealVolumeInsideAFolderIsANestedMount) {
    if (auto reason = test::fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    test::MountSandbox sandbox;
    test::writeTree(sandbox / "Files", {{"a.txt", "a"}});
    const fs::path image = sandbox / "Snapshot.dmg";
    ASSERT_EQ(test::runProgram(toolPath, {"create", "-quiet", "-srcfolder", (sandbox / "Files").string(), "-format",
                                          "UDRO", "-fs", "HFS+", "-volname", "V", image.string()})
                  .status,
              0);
    // The space in the name makes the kernel's table show "W\0401", so the lookup works only if
    // the escape is decoded. It also sets up the last check, where "W" is a text prefix of "W 1"
    // but not a parent.
    const fs::path folder = sandbox / "W 1";
    fs::create_directories(folder / "inner");
    EXPECT_FALSE(SnapshotMount::hasNestedMount(folder));
    ASSERT_EQ(test::runProgram("/usr/bin/squashfuse", {image.string(), (folder / "inner").string()}).status, 0);
    EXPECT_TRUE(SnapshotMount::hasNestedMount(folder));
    EXPECT_TRUE(SnapshotMount::hasNestedMount(folder / "inner"));
    EXPECT_FALSE(SnapshotMount::hasNestedMount(sandbox / "W"));
}
