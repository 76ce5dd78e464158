#pragma once
// Fixtures for tests that mount disk images and network shares: FUSE availability, running a
// program with a chosen environment, and a sandbox folder that unmounts whatever is left inside
// it when it goes away.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Mounting/SnapshotMount.hpp"
#include "System/FileLock.hpp"
#include "TestSupport.hpp"

namespace dorovuzeze {

// Reaches the component's private steps, which the tests exercise one by one.
struct SnapshotMountTestAccess {
    static void ensureDirectories(const SnapshotMount& mount) { mount.ensureDirectories(); }
    static SnapshotMount::Registry load(const SnapshotMount& mount) { return mount.load(); }
    static void save(const SnapshotMount& mount, const SnapshotMount::Registry& registry) { mount.save(registry); }
    static std::unique_ptr<RepositoryLock> lock(const SnapshotMount& mount) { return mount.lockRegistry(); }
    static void validate(const SnapshotMount& mount, const SnapshotMount::Entry& entry, bool requireMarker) {
        mount.validate(entry, requireMarker);
    }
};

}  // namespace dorovuzeze

namespace dorovuzeze::test {

// Every item below `root` with its kind and content ("d", "f:<bytes>", "l:<target>", mode and
// owner), read without following links, for byte-for-byte comparisons.
std::map<std::string, std::string> treeState(const std::filesystem::path& root);

// Why no FUSE file system can be mounted here (no /dev/fuse, no fusermount3), or nothing.
std::optional<std::string> fuseDeviceUnavailableReason();
// Why mounting with squashfuse cannot work here, or nothing when it can.
std::optional<std::string> fuseUnavailableReason();

struct ProgramResult {
    int status = -1;     // exit code, or 128 + signal
    std::string output;  // standard output and error together
    std::string standardOutput;
};

struct ProgramOptions {
    std::map<std::string, std::string> environment;  // added to this process's environment
    std::vector<int> inherited;                      // descriptors the child keeps open
    std::optional<uid_t> user;                       // run as this user (and its group)
};

// Runs a program and waits for it; standard output is also kept apart.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options = {});

// Prepares `folder` (made when missing) for a test part that runs as another user: it becomes that
// user's, with a private "tmp" folder for its TMPDIR and a copy of each program, which the
// user may run wherever the checkout lives (a clone in a folder of mode 0700 is out of its
// reach). Returns the copies' paths in order; nothing when the user cannot reach `folder`
// itself (a temporary folder of mode 0700), with the reason in `why`.
std::optional<std::vector<std::filesystem::path>> prepareForUser(const std::filesystem::path& folder, uid_t user,
                                                                 gid_t group,
                                                                 const std::vector<std::filesystem::path>& programs,
                                                                 std::string& why);

// Writes a program into `folder` that appends "<name> <arguments>" to `log`, waits while `pause`
// exists, then runs `real` with the same arguments: a recording stand-in for a tool's path.
std::filesystem::path writeRecordingWrapper(const std::filesystem::path& folder, const std::string& name,
                                            const std::filesystem::path& real, const std::filesystem::path& log,
                                            const std::filesystem::path& pause);
// The names recorded in a wrapper log, in order.
std::vector<std::string> recordedTools(const std::filesystem::path& log);

// Processes whose program is squashfuse and whose command line contains `text`.
std::vector<pid_t> squashfuseProcessesMentioning(const std::string& text);

// Kills (SIGKILL) the one squashfuse daemon serving `image`, as a crash would, and waits until
// `volume` answers "Transport endpoint is not connected". False when there was not exactly one
// daemon or the volume never went dead.
bool killDaemonOfVolume(const std::filesystem::path& image, const std::filesystem::path& volume);

// Unmounts every mount at or below `root` (deepest first) and waits for the daemons that served
// them to exit; the last resort is a lazy unmount and SIGKILL, so nothing is left behind.
void unmountEverythingUnder(const std::filesystem::path& root);

// A small exFAT disk as the usual external disk is: an image on a loop device, mounted through
// FUSE by exfat-fuse (fuseblk), so it keeps no POSIX modes, has no links, refuses names holding
// ":", "?" and the like, and answers EINVAL to renameat2's flags. Unmounted and detached when
// the object goes. Needs root (for the loop device), /dev/fuse, exfat-fuse and exfatprogs.
class ExFATDisk {
public:
    explicit ExFATDisk(const std::filesystem::path& folder);
    ~ExFATDisk();
    ExFATDisk(const ExFATDisk&) = delete;
    ExFATDisk& operator=(const ExFATDisk&) = delete;

    // Why the disk could not be made here; nothing when it is mounted.
    const std::optional<std::string>& unavailableReason() const { return unavailable_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }

private:
    std::filesystem::path mountPoint_;
    std::string device_;
    bool mounted_ = false;
    std::optional<std::string> unavailable_;
};

// A network share on loopback, served by the share-fs test program from `folder`/backing at
// `folder`/share. As sshfs mounts one: modes kept, inode numbers made up by the daemon, a new
// device number at each mount, renameat2's flags refused with EINVAL, flock held only in the
// local kernel. With `fileManager`, as GNOME's file manager mounts one through gvfs: the mount
// table type is "fuse.gvfsd-fuse", and chmod, fsync, opening read-write and flock answer
// EOPNOTSUPP. Mounted when made (throws when FUSE is usable yet the mount fails) and unmounted,
// the daemon waited for, when it goes. The daemon ends itself should the thread that mounted
// the share die, so a crashed test leaves no mount behind.
class FUSEShare {
public:
    explicit FUSEShare(const std::filesystem::path& folder, bool fileManager = false);
    ~FUSEShare();
    FUSEShare(const FUSEShare&) = delete;
    FUSEShare& operator=(const FUSEShare&) = delete;

    // Why FUSE cannot be used here; nothing when the share is mounted.
    const std::optional<std::string>& unavailableReason() const { return unavailable_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    // The server's folder: what the share shows, reached without FUSE.
    const std::filesystem::path& backing() const { return backing_; }
    bool mounted() const { return daemon_ > 0; }

    // Unmounts as the user would (lazily when something there is still in use); the mount point
    // stays behind as an empty local folder.
    void unmount();
    // Mounts again at the same point, with another device number than the mount before.
    void mount();
    // Kills the daemon as a dead connection kills sshfs: whatever is still open on the share
    // answers ENOTCONN, and the mount point is left as an empty local folder.
    void dropConnection();

private:
    std::filesystem::path folder_;
    std::filesystem::path mountPoint_;
    std::filesystem::path backing_;
    bool fileManager_;
    pid_t daemon_ = -1;
    std::optional<dev_t> lastDevice_;
    std::optional<std::string> unavailable_;
};

// Unmounts whatever is left below a folder when it goes, even after a failed test.
struct MountCleanup {
    std::filesystem::path root;
    ~MountCleanup() { unmountEverythingUnder(root); }
};

// A test folder whose mounts are undone before it is removed, even when the test failed.
class MountSandbox {
public:
    MountSandbox() = default;
    ~MountSandbox() { unmountEverythingUnder(folder.path()); }
    const std::filesystem::path& path() const { return folder.path(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return folder / relative; }

    TestFolder folder;
};

}  // namespace dorovuzeze::test
