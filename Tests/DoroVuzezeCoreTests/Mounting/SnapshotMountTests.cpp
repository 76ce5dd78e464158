/*
 * Checks how snapshot mounts read disk-image answers, name volumes, clean up after a crash and
 * eject. The first two tests call static functions on text and dates, while the rest work on real
 * folders, images and processes in a sandbox. The recovery fixture writes registry rows and work
 * folders to disk, and the tests then call reconcile and compare its result, the registry as
 * reloaded and the folders left behind. The eject fixture builds on it by attaching the image and
 * marking its row as attached. Tools that SnapshotMount runs go through logging wrappers, which a
 * pause file can hold up.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Mounting/MountSystem.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

extern char** environ;

using namespace dorovuzeze;
using Access = dorovuzeze::SnapshotMountTestAccess;
namespace fs = std::filesystem;

namespace {

// The build must define this macro as a string. Test setup runs the helper directly through this
// path, so those calls stay out of the log that ran() reads.
const fs::path helperPath = fs::path(TEST_DISK_IMAGE_HELPER);

// Arrays nested `levels` deep around `inner`.
std::string nested(std::size_t levels, const std::string& inner = "") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<array>";
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += "</array>";
    return text;
}

// The first header line takes 39 characters with its line break. The truncated case below keeps
// 60, so its text ends inside the DOCTYPE, before the first element.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           body + "</plist>\n";
}

}  // namespace

// Runs SnapshotMount::parse over a table of answers, then checks attachPoint separately, because
// the two read different top-level keys: images for an inventory, system-entities for an attach.
TEST(SnapshotMountAnswers, InventoryReadingCases) {
    using A = SnapshotMount::Attachment;
    struct Case {
        std::string name;
        std::string answer;
        std::vector<A> attachments;
        std::string message;  // "" succeeds; "decoding" is the platform's error
    };
    // Shared by the parse and attachPoint checks. The escaped mount point must come back as "A &
    // <B>", with its XML entities decoded.
    const std::string entity =
        "<dict><key>dev-entry</key><string>fuse</string>"
        "<key>mount-point</key><string>/run/user/0/DoroVuzeze Volumes/A &amp; &lt;B&gt;</string></dict>";
    // An image takes its mount point from its system entities, so a mount-point key beside
    // image-path is ignored. The first usable volume wins: /w/I.dmg skips /dead and gives /alive.
    // With none usable, as for /w/J.dmg, the first one, /gone, is reported with the flag false.
    // Numeric references are decoded too: "B,&#44;&#x43;" becomes "B,,C". An array nested 60 deep
    // under a key that is not read does not disturb the answer.
    const std::vector<Case> cases = {
        {"no images", plist("<dict><key>images</key><array/></dict>"), {}, ""},
        {"entities decoded",
         plist("<dict><key>framework</key><string>x</string><key>images</key><array><dict><key>image-path</key>"
               "<string>/w/A &amp; B,&#44;&#x43;/Snapshot.dmg</string><key>system-entities</key><array>"
               "<dict><key>dev-entry</key><string>/dev/loop1</string></dict>" +
               entity + "</array></dict></array></dict>"),
         {A{"/w/A & B,,C/Snapshot.dmg", fs::path("/run/user/0/DoroVuzeze Volumes/A & <B>")}},
         ""},
        {"a volume that stopped working, then one that works",
         plist("<dict><key>images</key><array><dict><key>image-path</key><string>/w/I.dmg</string>"
               "<key>system-entities</key><array><dict><key>mount-point</key><string>/dead</string>"
               "<key>usable</key><false/></dict><dict><key>mount-point</key><string>/alive</string></dict>"
               "</array></dict><dict><key>image-path</key><string>/w/J.dmg</string><key>system-entities</key><array>"
               "<dict><key>mount-point</key><string>/gone</string><key>usable</key><false/></dict>"
               "<dict><key>mount-point</key><string>/gone too</string><key>usable</key><false/></dict>"
               "</array></dict></array></dict>"),
         {A{"/w/I.dmg", fs::path("/alive"), true}, A{"/w/J.dmg", fs::path("/gone"), false}},
         ""},
        {"an entity without a mount point",
         plist("<dict><key>images</key><array><dict><key>image-path</key><string>/w/I.dmg</string>"
               "<key>system-entities</key><array><dict><key>dev-entry</key><string>/dev/loop1</string></dict></array>"
               "</dict></array></dict>"),
         {A{"/w/I.dmg", std::nullopt}},
         ""},
        {"an unrelated mount-point key",
         plist(
             "<dict><key>images</key><array><dict><key>mount-point</key><string>/elsewhere</string>"
             "<key>image-path</key><string>/w/I.dmg</string><key>system-entities</key><array/></dict></array></dict>"),
         {A{"/w/I.dmg", std::nullopt}},
         ""},
        {"an empty image path",
         plist("<dict><key>images</key><array><dict><key>image-path</key><string></string>"
               "<key>system-entities</key><array/></dict></array></dict>"),
         {},
         "The system returned an incomplete disk-image inventory."},
        {"entities of a wrong type",
         plist("<dict><key>images</key><array><dict><key>image-path</key><string>/w/I.dmg</string>"
               "<key>system-entities</key><string>none</string></dict></array></dict>"),
         {},
         "The system returned an incomplete disk-image inventory."},
        {"images of a wrong type",
         plist("<dict><key>images</key><dict/></dict>"),
         {},
         "The system returned ambiguous disk-image state."},
        {"an image that is not a dictionary",
         plist("<dict><key>images</key><array><string>/w</string></array></dict>"),
         {},
         "The system returned ambiguous disk-image state."},
        {"a root that is an array", plist("<array/>"), {}, "The system returned ambiguous disk-image state."},
        {"bytes that are not a plist", "images: none", {}, "decoding"},
        // Deep nesting is refused before the reader's recursion could overflow the stack.
        {"nesting 30,000 levels deep",
         plist("<dict><key>images</key>" + nested(30000) + "</dict>"),
         {},
         "The system returned ambiguous disk-image state."},
        {"deep nesting where it is not read",
         plist("<dict><key>extra</key>" + nested(60, "<string>x</string>") + "<key>images</key><array/></dict>"),
         {},
         ""},
        {"a truncated plist", plist("<dict><key>images</key><array>").substr(0, 60), {}, "decoding"},
    };
    // EXPECT_EQ records a failure and goes on, so one wrong case does not hide the ones after it;
    // the trace adds the case's name to the report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(SnapshotMount::parse(c.answer), c.attachments);
            // Reached when parse did not throw. A case that names a message therefore fails here
            // if its answer was accepted.
            EXPECT_EQ(c.message, "");
        } catch (const BackupError& error) {
            EXPECT_EQ(error.message(), c.message);
        } catch (const DecodingError&) {
            // The type of the exception is what counts here; its text comes from the platform and
            // is not compared.
            EXPECT_EQ(c.message, "decoding");
        }
    }

    // The empty first dictionary is passed over and the next mount point is taken, so /second must
    // not be returned.
    EXPECT_EQ(
        SnapshotMount::attachPoint(plist("<dict><key>system-entities</key><array><dict/>" + entity +
                                         "<dict><key>mount-point</key><string>/second</string></dict></array></dict>")),
        fs::path("/run/user/0/DoroVuzeze Volumes/A & <B>"));
    // An attach answer whose entities hold no mount point is well formed and gives no value. The
    // error in the next check is for an answer without system-entities.
    EXPECT_EQ(SnapshotMount::attachPoint(plist("<dict><key>system-entities</key><array><dict/></array></dict>")),
              std::nullopt);
    try {
        SnapshotMount::attachPoint(plist("<dict><key>images</key><array/></dict>"));
        ADD_FAILURE();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "The system returned ambiguous attach state.");
    }
    EXPECT_THROW(SnapshotMount::attachPoint("\x00\x01 binary"), DecodingError);
    // The same depth as in the inventory table, now under the key that attachPoint reads: it must
    // also end in a BackupError and not in a crash.
    try {
        SnapshotMount::attachPoint(plist("<dict><key>system-entities</key>" + nested(30000) + "</dict>"));
        ADD_FAILURE();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "The system returned ambiguous attach state.");
    }
}

// A volume name is "DoroVuzeze", up to 14 characters of the cleaned unit name, then month-day and
// time. "Team Drive: Photos & Films" loses its colon first and is then cut to "Team Drive Pho";
// cutting first would have left "Team Drive Ph". Letters outside ASCII go as well, as in "Café".
TEST(SnapshotMountAnswers, VolumeNamesAreCleanedBeforeTheyAreCut) {
    const CalendarContext berlin("Europe/Berlin", "de_DE");
    Snapshot snapshot;
    snapshot.completedAt = Date::fromUnix(1772888700);  // 2026-03-07 13:05 UTC, 14:05 in Berlin
    SyncUnit unit;
    // In the second name nothing survives the cleaning, which leaves two spaces in a row before
    // the date. Spaces inside a name are not collapsed either, as the last one shows.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Team Drive: Photos & Films", "DoroVuzeze Team Drive Pho 03-07 1405"},
        {":&/", "DoroVuzeze  03-07 1405"},
        {"Café", "DoroVuzeze Caf 03-07 1405"},
        {"a_b-c  d", "DoroVuzeze a_b-c  d 03-07 1405"},
    };
    for (const auto& [unitName, volume] : names) {
        unit.name = unitName;
        EXPECT_EQ(SnapshotMount::name(unit, snapshot, berlin), volume);
    }
    // The zone decides the time: 13:05 UTC is 08:05 in New York, still on winter time that day.
    // The order of month and day stays the same under a US and a German locale.
    unit.name = "Team Drive: Photos & Films";
    EXPECT_EQ(SnapshotMount::name(unit, snapshot, CalendarContext("America/New_York", "en_US")),
              "DoroVuzeze Team Drive Pho 03-07 0805");
}

namespace {

// A registry written by hand the way a crashed process leaves it, with the tools behind
// recording wrappers so the test sees what ran.
class SnapshotMountRecovery : public ::testing::Test {
protected:
    // Prepares a fresh SnapshotMount over the sandbox. XDG_RUNTIME_DIR is set before any tool
    // starts, so the tools inherit it. It applies to the whole test process, not just to this
    // object.
    void SetUp() override {
        // GTEST_SKIP inside SetUp returns from it and also skips the test body, so the tests can
        // rely on mount being set.
        if (auto reason = test::fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
        ::setenv("XDG_RUNTIME_DIR", (sandbox / "run").c_str(), 1);
        // The wrappers are written into this folder, so it has to exist before the first call of
        // wrapper.
        fs::create_directories(sandbox / "tools");
        ToolPaths paths;
        paths.diskImage = wrapper("diskimage", helperPath);
        paths.lsof = wrapper("lsof", "/usr/bin/lsof");
        paths.ps = wrapper("ps", "/bin/ps");
        mount = std::make_unique<SnapshotMount>(sandbox / "data" / "MountedSnapshots",
                                                std::make_shared<LiveMountSystem>(paths));
        Access::ensureDirectories(*mount);
        Access::lock(*mount);  // the lock file exists from the first operation on
    }

    // Writes a script that logs its call and passes it on to the real tool. The tests with a pause
    // file depend on the order inside it: the call must be in the log before the script starts to
    // wait for the file to go.
    fs::path wrapper(const std::string& name, const fs::path& real) {
        return test::writeRecordingWrapper(sandbox / "tools", name, real, log(), pauseFile());
    }
    fs::path log() const { return sandbox / "tools.log"; }
    fs::path pauseFile() const { return sandbox / "pause"; }
    std::vector<std::string> ran() const { return test::recordedTools(log()); }

    // A work folder as a mount prepares it: marker, restored files and, when asked, the image.
    SnapshotMount::Entry prepare(bool makeFolder, bool makeImage) {
        SnapshotMount::Entry entry;
        entry.id = UUID::random();
        entry.unitID = UUID::random();
        entry.displayName = "DoroVuzeze Crash " + entry.id.string().substr(0, 4);
        // The folder gets a UUID of its own, different from the entry's id, so code must take the
        // path from the entry and not build it from the id.
        entry.workingDirectory = mount->workRoot() / UUID::random().string();
        entry.image = entry.workingDirectory / "Snapshot.dmg";
        if (makeFolder) {
            createFolder(entry.workingDirectory, 0700);
            test::writeTextFile(entry.workingDirectory / ".dorovuzeze-mount.json", encodeJSON(entry, false));
            test::writeTree(entry.workingDirectory / "Files", {{"a.txt", "a"}, {"dir/b.txt", "b"}});
        }
        if (makeImage) {
            const auto made = test::runProgram(
                helperPath, {"create", "-quiet", "-srcfolder", (entry.workingDirectory / "Files").string(), "-format",
                             "UDRO", "-fs", "HFS+", "-volname", entry.displayName, entry.image.string()});
            // The ASSERT macros return without a value and so cannot be used in a function that
            // returns an entry; the same holds for attach.
            EXPECT_EQ(made.status, 0) << made.output;
        }
        // The whole registry is written each time, so a second call keeps the rows added by the
        // first.
        registry.entries.push_back(entry);
        Access::save(*mount, registry);
        return entry;
    }

    // Attaches the image without telling the registry, as if the process had died between the
    // attach and the save. If the answer holds no mount point the result is an empty path.
    fs::path attach(const SnapshotMount::Entry& entry) {
        const auto attached = test::runProgram(helperPath, {"attach", "-readonly", "-plist", entry.image.string()});
        EXPECT_EQ(attached.status, 0) << attached.output;
        return SnapshotMount::attachPoint(attached.standardOutput).value_or(fs::path());
    }

    // Reads the registry back from disk. The fixture's own copy does not notice rows that
    // reconcile or unmount have removed.
    std::vector<UUID> registeredIDs() const {
        std::vector<UUID> ids;
        for (const auto& entry : Access::load(*mount).entries) ids.push_back(entry.id);
        return ids;
    }

    // Declared first and therefore destroyed last, so the folders outlive the SnapshotMount that
    // works in them.
    test::MountSandbox sandbox;
    std::unique_ptr<SnapshotMount> mount;
    // The rows as the test wrote them. It can be read while an operation holds the registry lock,
    // since no file is touched.
    SnapshotMount::Registry registry;
};

}  // namespace

TEST_F(SnapshotMountRecovery, APreparingRowWithoutItsFolderIsDroppedWithoutLsofOrPs) {
    prepare(false, false);
    const auto result = mount->reconcile();
    EXPECT_EQ(result, (SnapshotMount::Reconciliation{{}, std::nullopt, true}));
    EXPECT_TRUE(registeredIDs().empty());
    // This loop passes on an empty log too, so the next line makes sure the inventory really ran.
    for (const auto& tool : ran()) EXPECT_EQ(tool, "diskimage");
    EXPECT_FALSE(ran().empty());
}

TEST_F(SnapshotMountRecovery, OwnLeftoversGoForeignFoldersStayAndMountedSnapshotsAreReported) {
    const auto leftover = prepare(true, true);
    const auto mounted = prepare(true, true);
    // The row is not updated with this path. That reconcile still reports the volume shows that it
    // comes from the system's inventory and not from the registry.
    const fs::path volume = attach(mounted);
    // A UUID-shaped name like those of real work folders, but without a registry row. The name
    // alone must not be enough to delete it.
    const fs::path foreign = mount->workRoot() / "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
    test::writeTree(foreign, {{"keep.txt", "not ours"}});

    const auto result = mount->reconcile();
    EXPECT_EQ(result.issue, std::nullopt);
    EXPECT_TRUE(result.isAuthoritative);
    ASSERT_EQ(result.mounted.size(), 1u);
    EXPECT_EQ(result.mounted[0], (SnapshotMount::Mounted{mounted.id, mounted.unitID, mounted.displayName, volume,
                                                         mounted.workingDirectory}));
    EXPECT_FALSE(fs::exists(leftover.workingDirectory));
    EXPECT_EQ(registeredIDs(), std::vector<UUID>{mounted.id});
    EXPECT_TRUE(fs::exists(mounted.workingDirectory / "Snapshot.dmg"));
    EXPECT_EQ(test::readTextFile(foreign / "keep.txt"), "not ours");
    // The inventory, then for the leftover: the guard's inventory, the removal's, lsof, ps and
    // the last inventory; the mounted entry runs nothing.
    const std::string info = "diskimage info -plist\n";
    EXPECT_EQ(test::readTextFile(log()), info + info + info + "lsof -w -Fn +D " + leftover.workingDirectory.string() +
                                             "\nps -ww -axo command=\n" + info);
}

TEST_F(SnapshotMountRecovery, AFileHeldOpenKeepsEverythingUntilItCloses) {
    const auto entry = prepare(true, true);
    // The test process itself is the holder that lsof has to find. O_CLOEXEC keeps the tools
    // started by reconcile from inheriting the descriptor.
    const int open = ::open((entry.workingDirectory / "Files" / "dir" / "b.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    // The tree under data takes in the registry as well as the work folder, so one comparison
    // shows that neither was changed.
    const auto before = test::treeState(sandbox / "data");
    const auto kept = mount->reconcile();
    EXPECT_EQ(kept.issue, "Snapshot temporary files may still be in use and were retained.");
    // Retained files do not make the result less authoritative: the inventory was read, and the
    // issue only tells what was left behind.
    EXPECT_TRUE(kept.isAuthoritative);
    EXPECT_EQ(test::treeState(sandbox / "data"), before);
    ::close(open);

    const auto removed = mount->reconcile();
    EXPECT_EQ(removed.issue, std::nullopt);
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    EXPECT_TRUE(registeredIDs().empty());
}

TEST_F(SnapshotMountRecovery, UnclearAnswersOfLsofOrPsKeepEverything) {
    const auto entry = prepare(true, true);
    auto standIn = [&](const std::string& name, const std::string& body) {
        const fs::path path = sandbox / "tools" / name;
        test::writeTextFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // A mount preparation still running elsewhere: its command line holds the work folder's path
    // inside a longer one. It waits for its standard input to close.
    int input[2];
    // Both ends close on exec, and the duplicate made below becomes the child's standard input. If
    // a tool inherited the write end, closing it here would not end the child's read and waitpid
    // would hang.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    const std::string preparing = (entry.workingDirectory / "Files" / "in progress").string();
    // After the script text, sh takes the next argument as $0. The script does not use it, but it
    // puts the path on the command line that ps prints.
    std::vector<std::string> argvText{"/bin/sh", "-c", "read line", preparing};
    std::vector<char*> argv;
    for (auto& argument : argvText) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t preparation = 0;
    ASSERT_EQ(::posix_spawn(&preparation, "/bin/sh", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    struct Case {
        std::string name;
        std::optional<std::string> lsof, ps;  // stand-in scripts; otherwise the real tool
        std::string message;
    };
    // The preparation runs during all four cases, yet the first two expect the message about open
    // files, so lsof is judged before ps. Exit status 1 is how lsof reports that it found nothing,
    // so it counts as free only with no output; status 0 without output is unclear as well.
    const std::vector<Case> cases = {
        {"lsof ends with 1 but prints", "echo p1; exit 1", std::nullopt,
         "Snapshot temporary files may still be in use and were retained."},
        {"lsof ends with 0", "exit 0", std::nullopt, "Snapshot temporary files may still be in use and were retained."},
        {"ps fails", std::nullopt, "exit 1",
         "Running mount preparation could not be inspected; temporary files were retained."},
        {"a running process names the work folder", std::nullopt, std::nullopt,
         "Snapshot preparation is still running and was retained."},
    };
    const auto before = test::treeState(sandbox / "data");
    // A narrow terminal width in the environment must not cut the command lines ps reports.
    ::setenv("COLUMNS", "40", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolPaths paths;
        paths.diskImage = helperPath;
        paths.lsof = c.lsof ? standIn("lsof-stand-in", *c.lsof) : fs::path("/usr/bin/lsof");
        paths.ps = c.ps ? standIn("ps-stand-in", *c.ps) : fs::path("/bin/ps");
        // A new object over the same directory, so each case brings its own tools while the
        // registry and folders stay the same.
        SnapshotMount recovery(mount->directory(), std::make_shared<LiveMountSystem>(paths));
        EXPECT_EQ(recovery.reconcile(), (SnapshotMount::Reconciliation{{}, c.message, true}));
        EXPECT_EQ(test::treeState(sandbox / "data"), before);
    }
    ::unsetenv("COLUMNS");

    ::close(input[1]);
    int status = 0;
    ::waitpid(preparation, &status, 0);
    // The child has been reaped by now, so ps no longer lists its command line. With the real
    // tools giving clear answers, the entry that survived four runs is removed.
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, true}));
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    EXPECT_TRUE(registeredIDs().empty());
}

TEST_F(SnapshotMountRecovery, AFileHeldOpenInAFolderLsofCannotReadKeepsEverything) {
    // Permissions bind only a user other than root: the recovery runs in a child process as
    // "nobody", over a data folder of its own, next to a process of the same user that holds a
    // file open inside a restored folder its owner may enter but not list.
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // Others may pass through the sandbox but not list it, which is enough for the other user to
    // reach its data folder.
    fs::permissions(sandbox.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path data = sandbox / "other";
    // The helper as a copy the user can run, and a temporary folder of its own for the runner.
    std::string why;
    // An empty result means the setup did not work here; why then holds the reason, and the test
    // is skipped.
    const auto tools = test::prepareForUser(data, nobody->pw_uid, nobody->pw_gid, {helperPath}, why);
    if (!tools) GTEST_SKIP() << why;
    const fs::path helper = tools->front();
    const std::string said = test::answerOfChild([&] {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            return std::string("could not become nobody");
        }
        ::setenv("TMPDIR", (data / "tmp").c_str(), 1);
        std::string said;
        try {
            ToolPaths paths;
            paths.diskImage = helper;
            SnapshotMount recovery(data / "MountedSnapshots", std::make_shared<LiveMountSystem>(paths));
            Access::ensureDirectories(recovery);
            SnapshotMount::Entry entry;
            entry.id = UUID::random();
            entry.unitID = UUID::random();
            entry.displayName = "DoroVuzeze Locked";
            entry.workingDirectory = recovery.workRoot() / UUID::random().string();
            entry.image = entry.workingDirectory / "Snapshot.dmg";
            createFolder(entry.workingDirectory, 0700);
            test::writeTextFile(entry.workingDirectory / ".dorovuzeze-mount.json", encodeJSON(entry, false));
            const fs::path locked = entry.workingDirectory / "Files" / "locked";
            test::writeTree(locked, {{"held.txt", "held"}});
            // Write and execute without read: a known name inside can be opened, but the folder
            // cannot be listed. This comes after held.txt is written, and the holder below opens
            // that file by its full path.
            fs::permissions(locked, fs::perms::owner_write | fs::perms::owner_exec);
            Access::save(recovery, SnapshotMount::Registry{1, {entry}});

            // The holder names nothing of the work folder on its command line.
            int input[2];
            // The code runs in the child of a test process, so it leaves with _exit, which skips
            // the exit handlers and buffers inherited from the parent.
            if (::pipe2(input, O_CLOEXEC) != 0) _exit(3);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            // The path travels in the environment, which the ps call does not print. Keeping the
            // files must then rest on lsof alone.
            const std::string held = "HELD=" + (locked / "held.txt").string();
            std::vector<std::string> argvText{"/bin/sh", "-c", "exec 3<\"$HELD\"; read line"};
            std::vector<char*> argv;
            for (auto& argument : argvText) argv.push_back(argument.data());
            argv.push_back(nullptr);
            std::vector<char*> envp{const_cast<char*>(held.c_str()), nullptr};
            pid_t holder = 0;
            if (::posix_spawn(&holder, "/bin/sh", &actions, nullptr, argv.data(), envp.data()) != 0) _exit(4);
            ::close(input[0]);
            // The link for descriptor 3 appears once the shell has opened the file. Waiting for
            // it, at most 500 times 10 ms or about five seconds, keeps reconcile from running too
            // early. The error code stops is_symlink from throwing.
            const fs::path descriptor = fs::path("/proc") / std::to_string(holder) / "fd" / "3";
            std::error_code unseen;
            for (int tries = 0; tries < 500 && !fs::is_symlink(descriptor, unseen); ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            said += recovery.reconcile().issue.value_or("(no issue)") + "\n";
            said += std::string(fs::exists(locked / "held.txt") ? "kept" : "removed") + "\n";
            ::close(input[1]);
            int status = 0;
            ::waitpid(holder, &status, 0);
            // Nobody holds the file any more, but lsof still cannot look into the folder, so an
            // incomplete search must count as possibly in use.
            said += recovery.reconcile().issue.value_or("(no issue)") + "\n";  // still unreadable
            fs::permissions(locked, fs::perms::owner_all);
            said += recovery.reconcile().issue.value_or("(no issue)") + "\n";
            said += std::string(fs::exists(entry.workingDirectory) ? "kept" : "removed") + "\n";
        } catch (const std::exception& error) {
            said += error.what();
        }
        return said;
    });
    // Two answers while the file is held, one after the holder has ended, and two after the folder
    // became readable. An exception in the child would show up here as its text.
    EXPECT_EQ(said,
              "Snapshot temporary files may still be in use and were retained.\nkept\n"
              "Snapshot temporary files may still be in use and were retained.\n(no issue)\nremoved\n");
}

TEST_F(SnapshotMountRecovery, ANestedMountIsRefusedAndOnlyTheFirstIssueIsReported) {
    const auto nested = prepare(true, false);
    const auto second = prepare(true, false);
    // Without its marker the second folder can no longer be matched to its row, so this entry has
    // an issue of its own.
    fs::remove(second.workingDirectory / ".dorovuzeze-mount.json");
    fs::create_directories(nested.workingDirectory / "Files" / "inside");
    fs::create_directories(sandbox / "bound");
    // A bind mount puts another directory inside the restored files; deleting the tree would reach
    // through it into the sandbox's bound folder.
    ASSERT_EQ(::mount((sandbox / "bound").c_str(), (nested.workingDirectory / "Files" / "inside").c_str(), nullptr,
                      MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    const auto before = test::treeState(sandbox / "data");
    // The checks up to the unmount are EXPECTs on purpose of order: a failed one does not leave
    // the function, and the bind mount is still taken away.
    const auto result = mount->reconcile();
    EXPECT_EQ(result.issue, "A filesystem is mounted inside snapshot temporary files; they were retained.");
    EXPECT_EQ(registeredIDs(), (std::vector<UUID>{nested.id, second.id}));
    ::umount2((nested.workingDirectory / "Files" / "inside").c_str(), 0);
    EXPECT_EQ(test::treeState(sandbox / "data"), before);

    // With the mount gone the first entry is removed, and the issue of the second, hidden behind
    // it in the run before, now comes through.
    const auto next = mount->reconcile();
    EXPECT_EQ(next.issue, "Invalid snapshot mount registry entry was retained.");
    EXPECT_EQ(registeredIDs(), std::vector<UUID>{second.id});
}

TEST_F(SnapshotMountRecovery, ASecondRunWhileOneWaitsReturnsAtOnceAndIsNotAuthoritative) {
    prepare(true, true);
    test::writeTextFile(pauseFile(), "");
    // Once a call is in the log, the first run sits inside a paused tool and holds its lock. The
    // calls that follow have to return while the pause file exists; if one waited for the lock,
    // the test would hang.
    auto first = std::async(std::launch::async, [&] { return mount->reconcile(); });
    while (ran().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, false}));
    EXPECT_EQ(mount->validatedMounted(registry.entries[0].id), std::nullopt);
    // This object shares no memory with the first, so it can learn of the running recovery only
    // through the lock on disk.
    SnapshotMount other(mount->directory());
    EXPECT_EQ(other.reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, false}));
    fs::remove(pauseFile());
    // get waits for the thread and rethrows whatever reconcile threw there.
    const auto finished = first.get();
    EXPECT_TRUE(finished.isAuthoritative);
    EXPECT_EQ(finished.issue, std::nullopt);
    EXPECT_TRUE(registeredIDs().empty());
}

TEST_F(SnapshotMountRecovery, RecoveryThatCannotStartSaysWhy) {
    // The other tests write version 1. An unknown version must stop recovery before it acts, and
    // the empty log below shows that the registry is read before any tool runs.
    test::writeTextFile(mount->registryURL(), "{\"entries\":[],\"version\":2}");
    EXPECT_EQ(mount->reconcile(),
              (SnapshotMount::Reconciliation{
                  {},
                  "Snapshot mount recovery was skipped: Unsupported snapshot mount registry; no files were changed.",
                  false}));
    EXPECT_TRUE(ran().empty());
}

namespace {

// An attached mount as a finished mount leaves it: registry row "attached" with its volume.
struct AttachedMount {
    SnapshotMount::Entry entry;
    SnapshotMount::Mounted mounted;
};

}  // namespace

class SnapshotMountEject : public SnapshotMountRecovery {
protected:
    // The returned entry was copied before the row got its volume and phase, so it still lacks
    // both. The tests take its id, image and folder from it, and the volume from mounted.
    AttachedMount attachedMount() {
        AttachedMount made;
        made.entry = prepare(true, true);
        const fs::path volume = attach(made.entry);
        // prepare has just appended this row, so back() is the entry being attached.
        registry.entries.back().volume = volume;
        registry.entries.back().phase = SnapshotMount::Phase::attached;
        Access::save(*mount, registry);
        made.mounted = {made.entry.id, made.entry.unitID, made.entry.displayName, volume, made.entry.workingDirectory};
        return made;
    }
};

TEST_F(SnapshotMountEject, AnOpenFileKeepsTheVolumeAndClosingItLetsEjectRemoveEverything) {
    const auto [entry, mounted] = attachedMount();
    EXPECT_EQ(mount->validatedMounted(entry.id), mounted);
    const int open = ::open((mounted.volume / "dir" / "b.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    try {
        mount->unmount(mounted);
        ADD_FAILURE() << "ejected with a file open";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "The snapshot is in use. Close files opened from it and try ejecting again.");
    }
    // The refused eject left the volume mounted and readable and its row in place, so the same
    // Mounted value can be used for the second try.
    EXPECT_EQ(test::readTextFile(mounted.volume / "a.txt"), "a");
    EXPECT_EQ(registeredIDs(), std::vector<UUID>{entry.id});
    ::close(open);

    mount->unmount(mounted);
    EXPECT_FALSE(fs::exists(mounted.volume));
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    EXPECT_TRUE(registeredIDs().empty());
    // An unmounted path alone would not show that the process serving the image has ended too.
    EXPECT_TRUE(test::squashfuseProcessesMentioning(entry.image.string()).empty());
    EXPECT_EQ(mount->validatedMounted(entry.id), std::nullopt);
}

TEST_F(SnapshotMountEject, AVolumeUnmountedOutsideIsLeftForRecovery) {
    const auto [entry, mounted] = attachedMount();
    // The id is right but the folder is not. unmount compares more than the id, so an outdated
    // value cannot eject a mount.
    SnapshotMount::Mounted elsewhere = mounted;
    elsewhere.workingDirectory = mount->workRoot() / UUID::random().string();
    try {
        mount->unmount(elsewhere);
        ADD_FAILURE();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "This snapshot mount is no longer registered.");
    }

    // Detaches behind SnapshotMount's back; the row still says attached.
    const auto detached = test::runProgram(helperPath, {"detach", mounted.volume.string()});
    ASSERT_EQ(detached.status, 0) << detached.output;
    try {
        mount->unmount(mounted);
        ADD_FAILURE();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "This snapshot is no longer mounted. Recovery will clean it up safely.");
    }
    EXPECT_TRUE(fs::exists(entry.image));
    EXPECT_EQ(registeredIDs(), std::vector<UUID>{entry.id});
    // The inventory outweighs the phase in the row: since the image is no longer attached, the
    // entry is cleaned up like any other leftover.
    EXPECT_EQ(mount->reconcile(), (SnapshotMount::Reconciliation{{}, std::nullopt, true}));
    EXPECT_FALSE(fs::exists(entry.workingDirectory));
    EXPECT_TRUE(registeredIDs().empty());
}

TEST_F(SnapshotMountEject, AnEjectUnderWayRefusesASecondOneForTheSameSnapshot) {
    const auto [entry, mounted] = attachedMount();
    test::writeTextFile(pauseFile(), "");
    // The thread gets its own copy of the value, and C++17 does not let a lambda capture a
    // structured binding by its plain name.
    auto first = std::async(std::launch::async, [this, target = mounted] { mount->unmount(target); });
    while (ran().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    try {
        mount->unmount(mounted);
        ADD_FAILURE();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), "This snapshot mount operation is already in progress.");
        // Callers can tell a busy mount from other failures by this kind, without comparing
        // message texts.
        EXPECT_EQ(error.kind(), ErrorKind::mountBusy);
    }
    const auto recovery = mount->reconcile();  // the registry lock is held by the eject
    EXPECT_FALSE(recovery.isAuthoritative);
    fs::remove(pauseFile());
    // Rethrows a failure of the first eject, so the test passes only if that eject went through
    // after the refused second one.
    first.get();
    EXPECT_TRUE(registeredIDs().empty());
}
