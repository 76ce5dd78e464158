/*
 * Runs outside programs and FUSE daemons for tests that need real mounts, and clears away what
 * they leave behind. runProgram() is the common way to run a tool to its end, while share-fs is
 * started as a direct child that stays alive, so its pid can be waited for, killed and reaped.
 * Progress is judged by what the kernel shows, in the mount table, /proc and stat(), and the waits
 * for it are polling loops with a limit. Setups that cannot work on a machine report a reason as
 * text instead of failing.
 */
#include "MountSupport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "System/MountTable.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace dorovuzeze::test {

namespace {

const char* const fusermount = "/usr/bin/fusermount3";

// Unmounts a FUSE mount as its user would, lazily when something there is still in use.
void unmountFUSE(const std::string& point) {
    if (runProgram(fusermount, {"-u", point}).status != 0) runProgram(fusermount, {"-u", "-z", point});
}

// Processes whose program's name starts with `program` and whose command line contains `text`.
std::vector<pid_t> processesMentioning(std::string_view program, const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    // The error_code overloads end the scan quietly instead of throwing when /proc cannot be read
    // further.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Process folders in /proc have purely numeric names; everything else there is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(it->path() / "cmdline", std::ios::binary);
        std::stringstream buffer;
        buffer << file.rdbuf();
        const std::string cmdline = buffer.str();
        // Arguments in cmdline are separated by NUL bytes, so the part before the first one is the
        // program: "/usr/bin/squashfuse" gives "squashfuse". A process that has ended meanwhile,
        // or a kernel thread, gives an empty text and does not match.
        const std::string programName = fs::path(cmdline.substr(0, cmdline.find('\0'))).filename().string();
        if (programName.starts_with(program) && cmdline.find(text) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

}  // namespace

// Opens the device for real instead of testing its mode, since the open can still be refused, for
// example inside a container.
std::optional<std::string> fuseDeviceUnavailableReason() {
    if (::access(fusermount, X_OK) != 0) return std::string(fusermount) + " is not installed (scripts/install-deps)";
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> fuseUnavailableReason() {
    for (const char* tool : {"/usr/bin/squashfuse", "/usr/bin/mksquashfs"}) {
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed (scripts/install-deps)";
    }
    return fuseDeviceUnavailableReason();
}

ProgramResult runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options) {
    // Everything the child needs is built before fork(), because a child of a process with several
    // threads may not allocate memory reliably before it calls exec.
    std::vector<std::string> environment;
    for (char** item = environ; *item; ++item) {
        const std::string entry = *item;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited variables that the options set are left out here, so each such name appears
        // once, with the new value.
        if (!options.environment.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings, so `environment` must not grow from here on.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of programs that other threads start meanwhile.
    // The copies dup2() makes on 1 and 2 do not carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Standard input is at its end from the start, so a program that reads it cannot hang
        // waiting for the terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // The child keeps just 0 to 2 and the descriptors named in `inherited`, whose
        // close-on-exec flag is cleared so that they outlive the exec.
        for (int fd = 3; fd < 1024; ++fd) {
            if (std::find(options.inherited.begin(), options.inherited.end(), fd) == options.inherited.end()) {
                ::close(fd);
            } else {
                ::fcntl(fd, F_SETFD, 0);
            }
        }
        if (options.user) {
            // Groups go first and the user last, since after setuid() the process no longer has
            // the right to change its groups. The user's number serves as the group number too.
            if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)
                _exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed; 127 is what a shell reports for a command it cannot
        // find. _exit() skips the parent's exit handlers and buffered output, which the child has
        // copies of.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramResult result;
    // Both pipes are read in turn, because a program that fills one while the parent waits on the
    // other would block for ever.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    std::string errors;
    // Ends once both pipes are at their end, which means that no process still holds a write end,
    // including children the program left running.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writers are gone can report POLLHUP without POLLIN, and the read that
            // then returns 0 is what closes it here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll() ignores entries with a negative descriptor, so the closed pipe drops out
                // while the other is still read.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.standardOutput : errors).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Errors follow the whole standard output; the order in which the two were written is not
    // kept.
    result.output = result.standardOutput + errors;
    return result;
}

// Makes a folder in which another user can work, with a private tmp and copies of the programs in
// bin, as the build folder may be closed to that user. Returns the copies in the order of
// `programs`, or nothing with the reason in `why`. Changing the owner normally needs root.
std::optional<std::vector<fs::path>> prepareForUser(const fs::path& folder, uid_t user, gid_t group,
                                                    const std::vector<fs::path>& programs, std::string& why) {
    fs::create_directories(folder / "tmp");
    fs::create_directories(folder / "bin");
    std::vector<fs::path> copies;
    for (const fs::path& program : programs) {
        const fs::path copy = copies.emplace_back(folder / "bin" / program.filename());
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
    }
    for (const fs::path& item : {folder, folder / "tmp", folder / "bin"}) {
        if (::chown(item.c_str(), user, group) != 0) {
            why = "could not give " + item.string() + " to the user: " + std::strerror(errno);
            return std::nullopt;
        }
    }
    fs::permissions(folder / "tmp", fs::perms::owner_all, fs::perm_options::replace);
    // Every folder above must let the user pass; a child tells.
    const pid_t child = ::fork();
    if (child == 0) {
        // The test runs in a child because dropping root cannot be undone in this process. The
        // checks stop at the first failure, and access() goes by the real ids, which setuid() as
        // root has changed as well.
        const bool reached = ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0 &&
                             ::access((folder / "tmp").c_str(), W_OK | X_OK) == 0;
        _exit(reached ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "user " + std::to_string(user) + " cannot reach " + folder.string() +
              " (a folder above it is closed to other users)";
        return std::nullopt;
    }
    return copies;
}

// The script adds one line with its name and arguments to the log, then waits while the `pause`
// file exists, so a test can hold a tool at that point. The final exec keeps the pid, and "$@"
// hands on the arguments unchanged.
fs::path writeRecordingWrapper(const fs::path& folder, const std::string& name, const fs::path& real,
                               const fs::path& log, const fs::path& pause) {
    const fs::path path = folder / name;
    writeTextFile(path, "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> '" + log.string() + "'\nwhile [ -e '" +
                            pause.string() + "' ]; do sleep 0.01; done\nexec '" + real.string() + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Gives the first word of each logged line, in call order: "fusermount3 -u /x" gives
// "fusermount3". A log that does not exist gives an empty list.
std::vector<std::string> recordedTools(const fs::path& log) {
    std::vector<std::string> names;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

std::vector<pid_t> squashfuseProcessesMentioning(const std::string& text) {
    return processesMentioning("squashfuse", text);
}

bool killDaemonOfVolume(const fs::path& image, const fs::path& volume) {
    const auto daemons = squashfuseProcessesMentioning(image.string());
    // Insists on exactly one match, so that an ambiguous `image` kills nothing.
    if (daemons.size() != 1 || ::kill(daemons[0], SIGKILL) != 0) return false;
    // The signal takes effect later; the volume is dead once stat() fails with ENOTCONN. 500 tries
    // of 10 ms make about 5 seconds.
    for (int tries = 0; tries < 500; ++tries) {
        struct stat info {};
        if (::stat(volume.c_str(), &info) != 0 && errno == ENOTCONN) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Describes a tree as text so that two states can be compared with ==. A value holds the mode in
// decimal, the owner and the content: a file of mode 0644 owned by root that contains "abc" gives
// "33188 0 f:abc". Times are not part of it.
std::map<std::string, std::string> treeState(const fs::path& root) {
    std::map<std::string, std::string> state;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        // lstat() describes a link itself, not its target. Items that vanish during the walk are
        // left out.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " ";
        if (S_ISLNK(info.st_mode)) {
            description += "l:" + fs::read_symlink(it->path(), error).string();
        } else if (S_ISREG(info.st_mode)) {
            description += "f:" + readTextFile(it->path());
        } else {
            description += "d";
        }
        state[fs::relative(it->path(), root).string()] = description;
    }
    return state;
}

// Builds the disk in steps: image file, file system, loop device, mount. The first step that fails
// stores its reason in unavailable_ and returns; the destructor then undoes just what device_ and
// mounted_ say was reached.
ExFATDisk::ExFATDisk(const fs::path& folder) : mountPoint_(folder / "exfat") {
    for (const char* tool : {"/sbin/mount.exfat-fuse", "/sbin/mkfs.exfat", "/sbin/losetup"}) {
        if (::access(tool, X_OK) != 0) {
            unavailable_ = std::string(tool) + " is not installed (scripts/install-deps)";
            return;
        }
    }
    if (::geteuid() != 0) {
        unavailable_ = "a loop device needs root";
        return;
    }
    if (auto reason = fuseUnavailableReason()) {
        unavailable_ = *reason;
        return;
    }
    const fs::path image = folder / "exfat.img";
    {
        std::error_code error;
        fs::create_directories(mountPoint_, error);
        // resize_file() needs an existing file, so an empty one is made first. Growing it to 64
        // MiB leaves a hole that takes up little real space on most file systems.
        std::ofstream(image).close();
        fs::resize_file(image, 64u << 20, error);
        if (error) {
            unavailable_ = "the image could not be made: " + error.message();
            return;
        }
    }
    const auto formatted = runProgram("/sbin/mkfs.exfat", {image.string()});
    if (formatted.status != 0) {
        unavailable_ = "mkfs.exfat failed: " + formatted.output;
        return;
    }
    const auto attached = runProgram("/sbin/losetup", {"--find", "--show", image.string()});
    if (attached.status != 0) {
        unavailable_ = "no loop device: " + attached.output;
        return;
    }
    // The device name is on the first line, so "/dev/loop3\n" becomes "/dev/loop3". It is stored
    // before the mount is tried, so a failed mount still has its device detached by the
    // destructor.
    device_ = attached.standardOutput.substr(0, attached.standardOutput.find('\n'));
    const auto mounted = runProgram("/sbin/mount.exfat-fuse", {device_, mountPoint_.string()});
    if (mounted.status != 0) {
        unavailable_ = "mount.exfat-fuse failed: " + mounted.output;
        return;
    }
    mounted_ = true;
}

ExFATDisk::~ExFATDisk() {
    // A mount that is still busy is detached lazily: it leaves the tree at once and ends when its
    // last user does.
    if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (device_.empty()) return;
    // The daemon lets the device go once it has written everything out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runProgram("/sbin/losetup", {"--detach", device_}).status != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Last cleanup for a test folder: unmounts what the mount table shows at or below `root`, then
// waits for the daemons that served it. Call it before deleting the folder, or the deletion would
// reach into the mounted file systems.
void unmountEverythingUnder(const fs::path& root) {
    const std::string prefix = root.string();
    auto mountsBelow = [&] {
        std::vector<MountTableEntry> below;
        for (const auto& entry : readMountTable().value_or(std::vector<MountTableEntry>{})) {
            // The slash keeps neighbours out: "/tmp/a" covers "/tmp/a/m" but not "/tmp/ab".
            if (entry.mountPoint == prefix || entry.mountPoint.starts_with(prefix + "/")) below.push_back(entry);
        }
        // Longest path first, so a mount inside another one goes before the mount that holds it
        // and would otherwise be busy.
        std::sort(below.begin(), below.end(),
                  [](const auto& a, const auto& b) { return a.mountPoint.size() > b.mountPoint.size(); });
        return below;
    };
    for (const auto& entry : mountsBelow()) {
        if (entry.fileSystemType.starts_with("fuse")) {
            unmountFUSE(entry.mountPoint);
        } else if (::umount2(entry.mountPoint.c_str(), 0) != 0) {
            ::umount2(entry.mountPoint.c_str(), MNT_DETACH);
        }
    }
    // Asked anew on each round, because daemons end on their own some time after their mount is
    // gone. They are matched by `prefix` in their command line.
    auto daemons = [&] {
        std::vector<pid_t> found = squashfuseProcessesMentioning(prefix);
        const std::vector<pid_t> shares = processesMentioning("share-fs", prefix);
        found.insert(found.end(), shares.begin(), shares.end());
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!daemons().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever has not ended after 5 seconds is killed.
    for (pid_t pid : daemons()) ::kill(pid, SIGKILL);
}

namespace {

// Reaps a daemon, killing it first when it has not ended within `patience`.
void awaitDaemon(pid_t pid, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // waitpid() gives 0 while the daemon runs. An error other than EINTR means there is no
        // such child to wait for, so there is nothing left to do.
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The type under which startShareDaemon() expects the mount to appear; the same flag decides
// whether share-fs gets --file-manager.
std::string shareType(bool fileManager) { return fileManager ? "fuse.gvfsd-fuse" : "fuse.sshfs"; }

// Compares paths as text, so `point` has to be in the resolved form the kernel lists. A table that
// cannot be read counts as not mounted.
bool mountedAt(const fs::path& point, const std::string& type) {
    const auto table = readMountTable().value_or(std::vector<MountTableEntry>{});
    return std::any_of(table.begin(), table.end(), [&](const MountTableEntry& entry) {
        return entry.mountPoint == point.string() && entry.fileSystemType == type;
    });
}

// Starts share-fs and returns once the kernel's mount table shows its mount.
pid_t startShareDaemon(const fs::path& backing, const fs::path& point, bool fileManager, const fs::path& log) {
    std::vector<std::string> argvText{SHARE_FS_PATH, backing.string(), point.string()};
    if (fileManager) argvText.push_back("--file-manager");
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork() so the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Should the test's thread die without unmounting, the daemon unmounts and ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(). If it died before that,
        // the child already has another parent and must not go on.
        if (::getppid() != parent) _exit(126);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(input);
    ::close(output);
    if (pid < 0) throw std::runtime_error(std::string("share-fs could not be started: ") + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mountedAt(point, shareType(fileManager))) {
        int status = 0;
        // Getting the pid back means the daemon has ended and is reaped, so waiting for its mount
        // is pointless.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            throw std::runtime_error("share-fs did not mount " + point.string() + ": " + readTextFile(log));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            awaitDaemon(pid, std::chrono::milliseconds(0));
            throw std::runtime_error("share-fs did not mount " + point.string() + " within 10 seconds");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
}

// Unmounts first, which lets the daemon end by itself; it is killed only if it has not done so
// after 10 seconds.
void endShareDaemon(pid_t pid, const fs::path& point) {
    unmountFUSE(point.string());
    awaitDaemon(pid, std::chrono::seconds(10));
}

}  // namespace

// On a machine without usable FUSE the folders are still made, but nothing is mounted and
// unavailable_ holds the reason.
FUSEShare::FUSEShare(const fs::path& folder, bool fileManager) : fileManager_(fileManager) {
    fs::create_directories(folder);
    // The mount table holds the resolved path.
    folder_ = fs::canonical(folder);
    mountPoint_ = folder_ / "share";
    backing_ = folder_ / "backing";
    fs::create_directories(mountPoint_);
    fs::create_directories(backing_);
    unavailable_ = fuseDeviceUnavailableReason();
    if (!unavailable_) mount();
}

FUSEShare::~FUSEShare() { unmount(); }

// Gives the share a device number different from the one it had before, as a reconnected share
// would show. Does nothing while the share is mounted.
void FUSEShare::mount() {
    if (mounted()) return;
    // A new FUSE mount takes the lowest free device number, which is most often the one the
    // share just gave back; mounts of our own hold that one and those below it meanwhile.
    std::vector<std::pair<pid_t, fs::path>> holders;
    auto release = [&] {
        for (const auto& [pid, point] : holders) endShareDaemon(pid, point);
    };
    try {
        // Skipped on the first mount, when there is no former number. Say the former minor is 52
        // and 50 is free too: the first holder gets 50 and the loop goes on, the second gets 52
        // and it stops, so the share gets another number. A holder above 52 also stops it, since
        // 52 is then in use elsewhere. At most 16 holders are started.
        while (lastDevice_ && holders.size() < 16) {
            const fs::path point = folder_ / ("device-holder-" + std::to_string(holders.size()));
            fs::create_directories(point);
            holders.emplace_back(startShareDaemon(point, point, false, point.string() + ".log"), point);
            struct stat info {};
            if (::stat(point.c_str(), &info) != 0 || info.st_dev == *lastDevice_ ||
                major(info.st_dev) != major(*lastDevice_) || minor(info.st_dev) > minor(*lastDevice_))
                break;
        }
        // Started while the holders are still mounted; releasing them earlier would free the
        // former number again.
        daemon_ = startShareDaemon(backing_, mountPoint_, fileManager_, folder_ / "share-fs.log");
    } catch (...) {
        // The holders are ended on failure too, or their daemons and mounts would stay behind.
        release();
        throw;
    }
    release();
    struct stat info {};
    if (::stat(mountPoint_.c_str(), &info) != 0) {
        throw std::runtime_error("the share at " + mountPoint_.string() + " cannot be read: " + std::strerror(errno));
    }
    // Checks the result, since mounts made by other processes at the same moment can upset the
    // numbering.
    if (lastDevice_ == info.st_dev) throw std::runtime_error("the share came back with its former device number");
    lastDevice_ = info.st_dev;
}

// Keeps lastDevice_, so that the next mount() knows which number to avoid.
void FUSEShare::unmount() {
    if (!mounted()) return;
    endShareDaemon(daemon_, mountPoint_);
    daemon_ = -1;
}

// Imitates a lost connection: the daemon is killed without unmounting, and reaped so that it is
// certainly gone. The dead mount is removed here because unmount() no longer has a daemon to end.
// lastDevice_ stays for the next mount().
void FUSEShare::dropConnection() {
    if (!mounted()) return;
    ::kill(daemon_, SIGKILL);
    awaitDaemon(daemon_, std::chrono::seconds(10));
    daemon_ = -1;
    // The kernel ended the connection with the daemon; the dead mount goes as sshfs's own does.
    runProgram(fusermount, {"-u", "-z", mountPoint_.string()});
}

}  // namespace dorovuzeze::test
