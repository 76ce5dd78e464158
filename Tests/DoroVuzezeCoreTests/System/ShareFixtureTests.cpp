// The loopback network share the tests back up to behaves as sshfs and the file manager's gvfs
// mounts do, and leaves its mount point as those do once unmounted or cut off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "MountSupport.hpp"
#include "System/MountTable.hpp"
#include "System/UniqueFD.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;

namespace {

// The type the mount table gives whatever is mounted exactly at `point`.
std::optional<std::string> mountTypeAt(const fs::path& point) {
    // A mount table that cannot be read counts as an empty one, so nullopt means "not listed" and
    // is no proof that nothing is mounted there. Paths are compared as plain text, and the first
    // matching entry decides.
    for (const auto& entry : readMountTable().value_or(std::vector<MountTableEntry>{})) {
        if (entry.mountPoint == point.string()) return entry.fileSystemType;
    }
    return std::nullopt;
}

// Uses lstat, so a symbolic link reports its own device and not its target's. A failure is
// recorded without ending the test, and the zeroed struct then yields device 0.
dev_t deviceOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info.st_dev;
}

// An empty local folder on the device of the folder holding it, mounted on by nothing.
void expectEmptyLocalFolder(const fs::path& point) {
    EXPECT_EQ(mountTypeAt(point), std::nullopt);
    EXPECT_TRUE(fs::is_directory(point));
    EXPECT_TRUE(fs::is_empty(point));
    // A mounted share has its own device number, so equality with the parent shows that no share
    // is mounted here even when the mount table could not be read and the first check passed on
    // nullopt.
    EXPECT_EQ(deviceOf(point), deviceOf(point.parent_path()));
}

class ShareFixture : public ::testing::Test {
protected:
    // Outlives the shares, which are locals of the test bodies and so are destroyed before the
    // fixture's members.
    test::MountSandbox sandbox;
};

TEST_F(ShareFixture, WhatIsWrittenOnTheShareIsOnTheServerAndBack) {
    test::FUSEShare share(sandbox / "nas");
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    ASSERT_TRUE(share.mounted());
    EXPECT_NE(deviceOf(share.mountPoint()), deviceOf(share.backing()));

    test::writeTextFile(share.mountPoint() / "Backups" / "written there.txt", "from the client");
    EXPECT_EQ(test::readTextFile(share.backing() / "Backups" / "written there.txt"), "from the client");
    test::writeTextFile(share.backing() / "Backups" / "put on the server.txt", "from the server");
    EXPECT_EQ(test::readTextFile(share.mountPoint() / "Backups" / "put on the server.txt"), "from the server");

    fs::rename(share.mountPoint() / "Backups" / "written there.txt", share.mountPoint() / "Backups" / "moved.txt");
    fs::create_hard_link(share.mountPoint() / "Backups" / "moved.txt", share.mountPoint() / "Backups" / "linked.txt");
    fs::create_directory(share.mountPoint() / "Backups" / "empty");
    fs::remove(share.mountPoint() / "Backups" / "put on the server.txt");
    // Shortens the file through one name and checks it through the other: "from the client" cut to
    // 4 bytes leaves "from", and linked.txt shows it because the hard link names the same file on
    // the server.
    fs::resize_file(share.mountPoint() / "Backups" / "moved.txt", 4);
    EXPECT_EQ(test::listTree(share.backing()),
              (std::vector<std::string>{"Backups/", "Backups/empty/", "Backups/linked.txt", "Backups/moved.txt"}));
    EXPECT_EQ(test::readTextFile(share.backing() / "Backups" / "linked.txt"), "from");
    EXPECT_EQ(fs::hard_link_count(share.mountPoint() / "Backups" / "moved.txt"), 2u);
    EXPECT_EQ(test::listTree(share.mountPoint()), test::listTree(share.backing()));

    fs::create_symlink("moved.txt", share.mountPoint() / "Backups" / "pointer");
    EXPECT_TRUE(fs::is_symlink(share.backing() / "Backups" / "pointer"));
    EXPECT_EQ(fs::read_symlink(share.backing() / "Backups" / "pointer"), "moved.txt");
    fs::create_symlink("linked.txt", share.backing() / "Backups" / "server link");
    EXPECT_EQ(fs::read_symlink(share.mountPoint() / "Backups" / "server link"), "linked.txt");
    EXPECT_EQ(test::readTextFile(share.mountPoint() / "Backups" / "server link"), "from");
}

TEST_F(ShareFixture, AnSshfsShareKeepsModesRefusesNoReplaceAndComesBackOnANewDevice) {
    test::FUSEShare share(sandbox / "nas");
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    EXPECT_EQ(mountTypeAt(share.mountPoint()), "fuse.sshfs");
    const fs::path file = share.mountPoint() / "data.bin";
    test::writeTextFile(file, "content");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0) << std::strerror(errno);
    EXPECT_EQ(test::modeOf(file), 0640u);
    EXPECT_EQ(test::modeOf(share.backing() / "data.bin"), 0640u);

    const fs::path renamed = share.mountPoint() / "renamed.bin";
    // The target does not exist, so the refusal is of the flag itself: EINVAL, where an existing
    // target would give EEXIST. Code that must not overwrite needs another way on such a mount,
    // and the refused call must leave both names as they were.
    EXPECT_EQ(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(renamed));

    {
        // Read-write opens, fsync and flock all work; the lock lives in this kernel only.
        const UniqueFD fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd) << std::strerror(errno);
        EXPECT_EQ(::fsync(fd.get()), 0) << std::strerror(errno);
        EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        // A flock lock belongs to the open file description, so a second open conflicts with the
        // first even within one process. LOCK_NB turns that conflict into EWOULDBLOCK; without it
        // the test would wait for itself.
        const UniqueFD other(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(other);
        EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }

    // Taken while the first mount is still there, and after the block above has closed its
    // descriptors, which could otherwise keep the share busy. The remount gets a different number,
    // so a device number remembered from one mount does not identify the share after the next.
    const dev_t before = deviceOf(share.mountPoint());
    share.unmount();
    share.mount();
    ASSERT_TRUE(share.mounted());
    EXPECT_EQ(mountTypeAt(share.mountPoint()), "fuse.sshfs");
    EXPECT_NE(deviceOf(share.mountPoint()), before);
    EXPECT_NE(deviceOf(share.mountPoint()), deviceOf(share.backing()));
    EXPECT_EQ(test::readTextFile(file), "content");
}

TEST_F(ShareFixture, AFileManagerShareRefusesModesSyncReadWriteOpensAndLocks) {
    test::FUSEShare share(sandbox / "nas", true);
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    EXPECT_EQ(mountTypeAt(share.mountPoint()), "fuse.gvfsd-fuse");
    const fs::path file = share.mountPoint() / "data.bin";
    test::writeTextFile(file, "content");
    EXPECT_EQ(test::readTextFile(share.backing() / "data.bin"), "content");

    const mode_t mode = test::modeOf(file);
    EXPECT_EQ(::chmod(file.c_str(), 0600), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    // `mode` was read through the mount, so this shows two things: the refused chmod changed
    // nothing on the server, and the mount reported the server's own mode.
    EXPECT_EQ(test::modeOf(share.backing() / "data.bin"), mode);
    EXPECT_EQ(::open(file.c_str(), O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    const UniqueFD writing(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writing) << std::strerror(errno);
    EXPECT_EQ(::write(writing.get(), " more", 5), 5);
    // The refused fsync does not undo the write: the five bytes are in the backing file when it is
    // read at the end, "content" plus " more", although `writing` is still open.
    EXPECT_EQ(::fsync(writing.get()), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    const UniqueFD reading(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reading) << std::strerror(errno);
    // EOPNOTSUPP and not EWOULDBLOCK: the lock is not held by someone else, the mount offers none.
    EXPECT_EQ(::flock(reading.get(), LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(test::readTextFile(share.backing() / "data.bin"), "content more");
}

TEST_F(ShareFixture, AnUnmountedShareLeavesAnEmptyLocalFolder) {
    test::FUSEShare share(sandbox / "nas");
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    test::writeTextFile(share.mountPoint() / "kept.txt", "on the server");
    share.unmount();
    EXPECT_FALSE(share.mounted());
    expectEmptyLocalFolder(share.mountPoint());
    EXPECT_EQ(test::readTextFile(share.backing() / "kept.txt"), "on the server");
}

TEST_F(ShareFixture, ADroppedConnectionCutsOffOpenFilesAndLeavesAnEmptyLocalFolder) {
    test::FUSEShare share(sandbox / "nas");
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    test::writeTextFile(share.mountPoint() / "open.txt", "being read");
    const UniqueFD open(::open((share.mountPoint() / "open.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(open) << std::strerror(errno);

    share.dropConnection();
    EXPECT_FALSE(share.mounted());
    char buffer[16];
    // The descriptor outlives the connection, but reading from it must fail with ENOTCONN instead
    // of hanging or returning bytes read earlier.
    EXPECT_EQ(::pread(open.get(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ENOTCONN);
    expectEmptyLocalFolder(share.mountPoint());

    share.mount();
    EXPECT_EQ(test::readTextFile(share.mountPoint() / "open.txt"), "being read");
}

TEST_F(ShareFixture, ASandboxUnmountsAShareLeftMounted) {
    auto share = std::make_unique<test::FUSEShare>(sandbox / "nas");
    if (auto reason = share->unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    ASSERT_EQ(mountTypeAt(share->mountPoint()), "fuse.sshfs");
    test::unmountEverythingUnder(sandbox.path());
    expectEmptyLocalFolder(share->mountPoint());
    // The share is held by pointer so that it can be destroyed here, after its mount was taken
    // away without its doing; its destructor must leave the folder intact. The path is spelled out
    // next because `share` is now null.
    share.reset();
    expectEmptyLocalFolder(sandbox / "nas" / "share");
}

}  // namespace
