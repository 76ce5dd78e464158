/*
 * Runs the disk image helper as a separate program and checks its create, attach, info and detach
 * commands against real FUSE mounts. The fixture gives each test a sandbox and chains the
 * commands: an image is built from a Files folder, attached at the point the tool reports, then
 * found again by its path in the parsed info list. Later tests disturb this by stopping or killing
 * the squashfuse daemon behind a volume, mounting without the tool, or handing down a lock.
 * Fixture tests are skipped where FUSE cannot be used; the command line test needs no mount and
 * stands outside the fixture.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "MountSupport.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Files.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;

namespace {

const fs::path toolPath = fs::path(TEST_DISK_IMAGE_HELPER);

// The tool takes these arguments only in a fixed form: the test of refused command lines drops
// "-quiet" or changes the format or the file system, and gets status 2 each time.
std::vector<std::string> createArguments(const fs::path& source, const std::string& name, const fs::path& image) {
    return {"create", "-quiet",   "-srcfolder", source.string(), "-format", "UDRO", "-fs",
            "HFS+",   "-volname", name,         image.string()};
}

class DiskImageToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (auto reason = test::fuseUnavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    }

    test::ProgramResult tool(const std::vector<std::string>& arguments, test::ProgramOptions options = {},
                             const fs::path& program = toolPath) {
        // Sends the volumes folder into the sandbox, away from the session's real one, and
        // replaces a value the caller may have set. The options are taken by value, so the
        // caller's own copy stays as it was.
        options.environment["XDG_RUNTIME_DIR"] = (sandbox / "run").string();
        return test::runProgram(program, arguments, options);
    }

    // Makes an image of `files` and returns its path.
    fs::path makeImage(const std::string& folder, const std::map<std::string, std::string>& files,
                       const std::string& volumeName) {
        // Files and Snapshot.dmg are neighbours, so the image is never inside the tree it is made
        // from. Each image needs a folder name of its own within a test, because create refuses an
        // image that exists.
        const fs::path source = sandbox / folder / "Files";
        fs::create_directories(source);
        test::writeTree(source, files);
        const fs::path image = sandbox / folder / "Snapshot.dmg";
        const auto made = tool(createArguments(source, volumeName, image));
        // The fatal ASSERT macros need a function returning void, so the helpers that return a
        // value use EXPECT and carry on after a failure.
        EXPECT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(made.output, "");
        return image;
    }

    fs::path attach(const fs::path& image) {
        const auto attached = tool({"attach", "-readonly", "-plist", image.string()});
        EXPECT_EQ(attached.status, 0) << attached.output;
        // The mount point is read from the property list on standard output rather than worked out
        // from the volume name, since the tool may choose another folder name.
        const auto point = SnapshotMount::attachPoint(attached.standardOutput);
        EXPECT_TRUE(point.has_value());
        // After a recorded failure this gives an empty path instead of throwing.
        return point.value_or(fs::path());
    }

    std::vector<SnapshotMount::Attachment> info() {
        const auto listed = tool({"info", "-plist"});
        EXPECT_EQ(listed.status, 0) << listed.output;
        return SnapshotMount::parse(listed.standardOutput);
    }

    // Looks the image up by its exact path. An empty result means that info does not list it,
    // which the tests use as the sign of a finished detach.
    std::optional<SnapshotMount::Attachment> attachmentOf(const fs::path& image) {
        for (const auto& attachment : info()) {
            if (attachment.image == image) return attachment;
        }
        return std::nullopt;
    }

    test::MountSandbox sandbox;
};

// Names ending in a slash are folders. The tree has a file of 70000 bytes, an empty file and an
// empty folder, each of which must survive the trip through an image.
const std::map<std::string, std::string> sampleTree = {
    {"Report 2024 & <Draft>, final.txt", "numbers\n"},
    {"Photos/", ""},
    {"Photos/Summer/beach.jpg", std::string(70000, 'b')},
    {"empty/", ""},
    {"notes.md", ""},
};

}  // namespace

TEST(DiskImageTool, RefusesEveryOtherCommandLine) {
    const fs::path image = "/tmp/none.dmg";
    // Most rows are one step away from an accepted line: "-readonly" missing, an empty path, one
    // argument too many, UDZO for UDRO, APFS for HFS+.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"info"},
        {"info", "-plist", "extra"},
        {"attach", "-plist", image.string()},
        {"attach", "-readonly", "-plist", ""},
        {"attach", "-readonly", "-plist", image.string(), "more"},
        {"detach"},
        {"detach", "-force", "/tmp"},
        {"create", "-quiet", "-srcfolder", "/tmp", "-format", "UDZO", "-fs", "HFS+", "-volname", "V", image.string()},
        {"create", "-srcfolder", "/tmp", "-format", "UDRO", "-fs", "HFS+", "-volname", "V", image.string()},
        {"create", "-quiet", "-srcfolder", "/tmp", "-format", "UDRO", "-fs", "APFS", "-volname", "V", image.string()},
        {"eject", "/tmp"},
    };
    for (const auto& arguments : refused) {
        const auto result = test::runProgram(toolPath, arguments);
        // Status 2 marks a command line that is not understood; a command that was understood but
        // failed gives 1, as the later tests show.
        EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(DiskImageToolTest, CreatedImageAttachesReadOnlyWithTheSourceContent) {
    // The folder and volume names hold "&", "<", ">", spaces, a backslash and non-ASCII letters,
    // so the path must come back unchanged from the XML of the property list.
    const fs::path image = makeImage("one, & <two> Café \\ ü", sampleTree, "DoroVuzeze Team, & <A> 03-07 1405");
    EXPECT_TRUE(fs::is_regular_file(image));
    // Private, and nothing it was built in is left beside it.
    EXPECT_EQ(test::modeOf(image), 0600u);
    std::set<std::string> beside;
    for (const auto& item : listFolder(image.parent_path())) beside.insert(item.name);
    EXPECT_EQ(beside, (std::set<std::string>{"Files", "Snapshot.dmg"}));
    const fs::path volume = attach(image);
    EXPECT_EQ(volume, sandbox / "run" / "DoroVuzeze Volumes" / "DoroVuzeze Team, & <A> 03-07 1405");

    // diff compares the file contents; the listing after it also compares names, empty folders
    // included.
    const auto diff = test::runProgram(
        "/usr/bin/diff", {"-r", (sandbox / "one, & <two> Café \\ ü" / "Files").string(), volume.string()});
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_EQ(test::listTree(volume), test::listTree(sandbox / "one, & <two> Café \\ ü" / "Files"));

    const int fd = ::open((volume / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_LT(fd, 0);
    // EROFS, not EACCES, shows that the mount itself is read-only and that this is not a matter of
    // file permissions.
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::unlink((volume / "notes.md").c_str()), 0);
    EXPECT_TRUE(fs::exists(volume / "notes.md"));

    const auto attachment = attachmentOf(image);
    ASSERT_TRUE(attachment.has_value());
    EXPECT_EQ(attachment->mountPoint, volume);
}

TEST_F(DiskImageToolTest, CreateNeverReplacesAnImageNorLeavesAPartialOne) {
    fs::create_directories(sandbox / "Files");
    test::writeTree(sandbox / "Files", sampleTree);
    // The target holds plain text, so any write by the tool would show in the comparison below.
    test::writeTextFile(sandbox / "Snapshot.dmg", "earlier image");
    const auto refused = tool(createArguments(sandbox / "Files", "DoroVuzeze X", sandbox / "Snapshot.dmg"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(test::readTextFile(sandbox / "Snapshot.dmg"), "earlier image");

    // As root every file is readable; a file of another owner that the tool's user cannot read
    // makes the image fail as a whole.
    constexpr uid_t nobody = 65534;
    // Other users get only the right to pass through the sandbox, which they need to reach the
    // work folder by its full path.
    fs::permissions(sandbox.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path work = sandbox / "work";
    // The tool as a copy the user can run, and a temporary folder of its own.
    std::string why;
    const auto tools = test::prepareForUser(sandbox / "nobody", nobody, nobody, {toolPath}, why);
    if (!tools) GTEST_SKIP() << why;
    test::writeTree(work / "Files", {{"readable.txt", "yes"}, {"secret.txt", "no"}});
    // secret.txt is left out on purpose: it keeps its owner, and with mode 0600 the other user can
    // list it but not read it.
    for (const auto& item : {work, work / "Files", work / "Files" / "readable.txt"}) {
        ASSERT_EQ(::chown(item.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod((work / "Files" / "secret.txt").c_str(), 0600), 0);
    test::ProgramOptions asNobody;
    asNobody.user = nobody;
    // The other user needs a temporary folder it can write to, or the run could fail for a reason
    // other than the unreadable file.
    asNobody.environment["TMPDIR"] = (sandbox / "nobody" / "tmp").string();
    const auto failed =
        tool(createArguments(work / "Files", "DoroVuzeze X", work / "Snapshot.dmg"), asNobody, tools->front());
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_THAT(failed.output, ::testing::HasSubstr("The image could not be made."));
    EXPECT_EQ(failed.standardOutput, "");
    // The listing has no Snapshot.dmg and no leftover beside Files, although one of the two files
    // could be read.
    EXPECT_EQ(test::listTree(work), (std::vector<std::string>{"Files/", "Files/readable.txt", "Files/secret.txt"}));
}

TEST_F(DiskImageToolTest, SameNamesGetDistinctMountPointsAndReattachingReturnsTheFirst) {
    const fs::path first = makeImage("a", {{"a.txt", "a"}}, "DoroVuzeze Same 01-02 0304");
    const fs::path second = makeImage("b", {{"b.txt", "b"}}, "DoroVuzeze Same 01-02 0304");
    const fs::path firstVolume = attach(first);
    const fs::path secondVolume = attach(second);
    EXPECT_NE(firstVolume, secondVolume);
    EXPECT_EQ(test::readTextFile(firstVolume / "a.txt"), "a");
    EXPECT_EQ(test::readTextFile(secondVolume / "b.txt"), "b");
    // An image that is already attached is not mounted a second time; the tool answers with the
    // existing mount point. The count of 2 below confirms it.
    EXPECT_EQ(attach(first), firstVolume);
    std::size_t ours = 0;
    // Each match adds 1, as true converts to 1. The slash at the end keeps out a folder whose name
    // merely begins with the sandbox's name.
    for (const auto& attachment : info()) ours += attachment.image.string().starts_with(sandbox.path().string() + "/");
    EXPECT_EQ(ours, 2u);  // other tests may have images attached meanwhile
}

TEST_F(DiskImageToolTest, AVolumeNameNeverLeadsOutOfTheVolumesFolder) {
    const fs::path volumes = sandbox / "run" / "DoroVuzeze Volumes";
    int made = 0;
    // Used unchanged as a path part, each name would miss the volumes folder as direct parent:
    // ".." leads to run, "../../Outside" to Outside in the sandbox, and "/Absolute" would replace
    // the whole path, since joining with an absolute path drops the left side.
    for (const std::string name : {"..", ".", "../../Outside", "a/b", "/Absolute"}) {
        SCOPED_TRACE(name);
        const fs::path volume = attach(makeImage("name" + std::to_string(++made), {{"a.txt", "a"}}, name));
        // A direct child of the volumes folder is required, so "a/b" may not create a folder a
        // with b inside it.
        EXPECT_EQ(volume.parent_path(), volumes);
        EXPECT_EQ(test::readTextFile(volume / "a.txt"), "a");
    }
    EXPECT_FALSE(fs::exists(sandbox / "Outside"));
    EXPECT_FALSE(fs::exists(sandbox / "run" / "Outside"));
    EXPECT_FALSE(fs::exists(volumes / "a"));
}

TEST_F(DiskImageToolTest, DetachRefusesWhileAFileIsOpenAndLeavesNoDaemonBehind) {
    const fs::path image = makeImage("busy", sampleTree, "DoroVuzeze Busy");
    const fs::path volume = attach(image);
    // This open file is what makes the volume busy; it must stay open until the refused detach has
    // been checked.
    const int open = ::open((volume / "notes.md").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const auto refused = tool({"detach", volume.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_TRUE(attachmentOf(image).has_value());
    EXPECT_TRUE(fs::exists(volume / "notes.md"));
    ::close(open);

    // The daemon must be found while the volume is attached, or the empty result after the detach
    // would prove nothing.
    EXPECT_FALSE(test::squashfuseProcessesMentioning(image.string()).empty());
    const auto detached = tool({"detach", volume.string()});
    EXPECT_EQ(detached.status, 0) << detached.output;
    EXPECT_EQ(detached.output, "");
    // There is no wait before this check, so detach may return only once the daemon has ended.
    EXPECT_TRUE(test::squashfuseProcessesMentioning(image.string()).empty());
    EXPECT_FALSE(attachmentOf(image).has_value());
    EXPECT_FALSE(fs::exists(volume));
}

TEST_F(DiskImageToolTest, DetachWaitsOutAPathWalkThroughTheVolume) {
    const fs::path image = makeImage("walk", {{"a.txt", "a"}}, "DoroVuzeze Walk");
    const fs::path volume = attach(image);
    const auto daemons = test::squashfuseProcessesMentioning(image.string());
    // Exactly one daemon is required, because the signals below go to the first in the list.
    ASSERT_EQ(daemons.size(), 1u);
    // With its daemon stopped, a lookup inside the volume stays in the kernel: the path walk of
    // another process that the kernel counts as busy, though nothing is open there.
    ASSERT_EQ(::kill(daemons[0], SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemons[0]};
    std::atomic<pid_t> walker{0};
    auto walk = std::async(std::launch::async, [&] {
        // Publishes the thread id, which names this thread's folder under /proc/self/task.
        walker = ::gettid();
        struct stat info {};
        return ::stat((volume / "a.txt").c_str(), &info);
    });
    auto inLookup = [&] {
        if (walker == 0) return false;
        // The first word of this file is the number of the system call in which the thread is
        // blocked. Two numbers are accepted because the C library may carry out stat with either
        // call. A walker of 0 means that the thread has not started yet.
        const std::string call = test::readTextFile("/proc/self/task/" + std::to_string(walker) + "/syscall");
        const std::string number = call.substr(0, call.find(' '));
        return number == std::to_string(SYS_newfstatat) || number == std::to_string(SYS_statx);
    };
    // Polls for at most 500 × 10 ms, about five seconds, until the lookup hangs on the stopped
    // daemon.
    for (int tries = 0; !inLookup() && tries < 500; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(inLookup());

    auto detaching = std::async(std::launch::async, [&] { return tool({"detach", volume.string()}); });
    // Gives detach time to meet the busy volume while the daemon is still stopped. Once it
    // resumes, the walk ends and detach has to succeed, where an open file makes it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(daemons[0], SIGCONT);
    const auto detached = detaching.get();
    EXPECT_EQ(detached.status, 0) << detached.output;
    // The lookup under way must finish normally, not be cut off by the detach.
    EXPECT_EQ(walk.get(), 0);
    EXPECT_FALSE(attachmentOf(image).has_value());
    EXPECT_FALSE(fs::exists(volume));
}

TEST_F(DiskImageToolTest, AVolumeWhoseDaemonDiedIsListedUnusableAndDetaches) {
    const fs::path image = makeImage("dead", {{"a.txt", "a"}}, "DoroVuzeze Dead");
    const fs::path volume = attach(image);
    ASSERT_TRUE(test::killDaemonOfVolume(image, volume));
    // The last field is false: the mount is still listed with its image and mount point, but
    // marked as unusable.
    EXPECT_EQ(attachmentOf(image), (SnapshotMount::Attachment{image, volume, false}));

    const auto detached = tool({"detach", volume.string()});
    EXPECT_EQ(detached.status, 0) << detached.output;
    EXPECT_FALSE(attachmentOf(image).has_value());
    EXPECT_FALSE(fs::exists(volume));
    // A fresh attach serves it again.
    const fs::path again = attach(image);
    EXPECT_EQ(test::readTextFile(again / "a.txt"), "a");
    // Compares with the new mount point, so the test does not ask for the same folder as before.
    EXPECT_EQ(attachmentOf(image), (SnapshotMount::Attachment{image, again, true}));
}

TEST_F(DiskImageToolTest, InfoListsAMountMadeByHand) {
    const fs::path image = makeImage("by hand, & <x> Zoë \\", {{"a.txt", "a"}}, "DoroVuzeze Hand");
    const fs::path point = sandbox / "mounted here, & <y> ø \\";
    fs::create_directories(point);
    // Mounted without the tool and outside its volumes folder, so info has to find the mount
    // itself rather than rely on what attach did.
    const auto mounted = test::runProgram("/usr/bin/squashfuse", {image.string(), point.string()});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    const auto attachment = attachmentOf(image);
    ASSERT_TRUE(attachment.has_value());
    EXPECT_EQ(attachment->mountPoint, point);
    // detach must work on such a mount point too.
    EXPECT_EQ(tool({"detach", point.string()}).status, 0);
    EXPECT_FALSE(attachmentOf(image).has_value());
}

TEST_F(DiskImageToolTest, AnInheritedLockIsNotHeldByTheDaemon) {
    const fs::path image = makeImage("lock", {{"a.txt", "a"}}, "DoroVuzeze Lock");
    const fs::path lockFile = sandbox / "held.lock";
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);  // inheritable on purpose
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, which inherited descriptors share. It lasts
    // until every copy is closed, so a daemon that kept its copy would go on holding the lock
    // after this process closes its own.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    test::ProgramOptions inheriting;
    inheriting.inherited = {held};
    const auto attached = tool({"attach", "-readonly", "-plist", image.string()}, inheriting);
    ASSERT_EQ(attached.status, 0) << attached.output;
    ::close(held);
    // The daemon must still be running here, or a free lock would show nothing about it.
    ASSERT_FALSE(test::squashfuseProcessesMentioning(image.string()).empty());

    // A fresh open makes a separate description, so the flock below would fail at once if any copy
    // of the first were still open.
    const int again = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the squashfuse daemon still holds the lock";
    ::close(again);
}
