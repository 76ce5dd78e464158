// What is attached: squashfuse mounts, squashfs loop mounts and this tool's loop devices, read
// from the kernel's tables and /proc alone, so a busy or hung volume is never touched.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "DiskImageTool.hpp"
#include "System/FileReading.hpp"
#include "System/MountTable.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::diskimage {

namespace {

// An image ends with the name's bytes, a four-byte length, then this magic. The name "Photos"
// therefore adds 6 + 4 + 8 = 18 bytes after the file system.
constexpr std::string_view trailerMagic = "DVZVOL01";
// A longer recorded length makes volumeNameOf answer nothing, so a stray length field never sizes
// a large buffer.
constexpr std::size_t maximumNameLength = 255;

struct Daemon {
    pid_t pid = 0;
    std::vector<std::string> arguments;  // argv without the program
    // Empty when /proc gave no answer. A relative argument then stays relative and equals no
    // absolute mount point.
    std::string workingDirectory;
};

// readlink writes no terminating NUL, so its count sets the string's length. Any failure gives an
// empty string, which callers treat as matching nothing.
std::string linkText(const fs::path& link) {
    char text[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), text, sizeof text);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The numbered entries of /proc, one per process.
std::vector<fs::path> processFolders() {
    std::vector<fs::path> folders;
    std::error_code error;
    // The error_code overloads keep a listing failure from throwing; the folders found so far are
    // returned.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Digits only, which leaves out entries such as "self" and "sys".
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) folders.push_back(it->path());
    }
    return folders;
}

// Running squashfuse processes.
std::vector<Daemon> squashfuseDaemons() {
    std::vector<Daemon> daemons;
    for (const fs::path& process : processFolders()) {
        std::string cmdline;
        try {
            cmdline = readFile(process / "cmdline", {.maxBytes = 4'000'000});
        } catch (...) {
            // A process may exit between the listing and this read, so one that cannot be read is
            // passed over.
            continue;
        }
        std::vector<std::string> argv;
        std::size_t start = 0;
        // Arguments are separated by NUL bytes. "squashfuse\0a.img\0/mnt\0" is cut at offsets 0,
        // 11 and 17, and 22 is the end. An empty argument between two NULs is kept, so positions
        // counted from the end stay right.
        while (start < cmdline.size()) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            argv.emplace_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        // Kernel threads have an empty command line; this also guards argv[0] below.
        if (argv.empty()) continue;
        const std::string program = fs::path(argv[0]).filename().string();
        if (program != "squashfuse" && program != "squashfuse_ll") continue;
        Daemon daemon;
        // processFolders lets only digits through, so stol finds a number here.
        daemon.pid = static_cast<pid_t>(std::stol(process.filename().string()));
        daemon.arguments.assign(argv.begin() + 1, argv.end());
        daemon.workingDirectory = linkText(process / "cwd");
        daemons.push_back(std::move(daemon));
    }
    return daemons;
}

// An argument as an absolute, lexically normal path, as the daemon saw it.
std::string absoluteArgument(const Daemon& daemon, const std::string& argument) {
    fs::path path(argument);
    if (path.is_relative()) path = fs::path(daemon.workingDirectory) / path;
    // Purely textual, so no symbolic link is followed and no volume is touched. With the working
    // directory /home/u, "../x/./a.img" becomes /home/x/a.img. Trailing slashes are then cut,
    // except for the root itself, because mount points are compared as exact text.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The daemons serving a mount point; their last argument is where they mounted.
std::vector<Daemon> daemonsFor(const std::vector<Daemon>& daemons, const std::string& mountPoint) {
    std::vector<Daemon> found;
    for (const auto& daemon : daemons) {
        if (!daemon.arguments.empty() && absoluteArgument(daemon, daemon.arguments.back()) == mountPoint) {
            found.push_back(daemon);
        }
    }
    return found;
}

// Whether a FUSE mount answers "not connected", as one does once its daemon is gone. Asked on a
// thread of its own and waited for only a moment, so a daemon that hangs cannot hold the tool.
bool isDisconnected(const std::string& mountPoint) {
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> error;
    };
    // Shared, because after a timeout the detached thread outlives this call and still writes its
    // answer. The thread copies the mount point for the same reason.
    const auto probe = std::make_shared<Probe>();
    std::thread([probe, mountPoint] {
        struct statfs info {};
        // errno is saved at once, before taking the lock could change it.
        const int error = ::statfs(mountPoint.c_str(), &info) == 0 ? 0 : errno;
        std::lock_guard guard(probe->mutex);
        probe->error = error;
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    // The predicate covers a thread that answered before the wait began as well as spurious
    // wake-ups. A timeout counts as not disconnected, so the caller lists the mount as usable.
    if (!probe->done.wait_for(lock, std::chrono::seconds(2), [&] { return probe->error.has_value(); })) return false;
    return *probe->error == ENOTCONN;
}

std::optional<std::string> loopBackingFile(const std::string& device) {
    if (!device.starts_with("/dev/loop")) return std::nullopt;
    // Drops "/dev/", so /dev/loop7 is looked up as /sys/block/loop7/loop/backing_file.
    const std::string name = device.substr(5);
    try {
        std::string text = readFile(fs::path("/sys/block") / name / "loop" / "backing_file");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        // A device whose backing file cannot be read is treated like one that has none.
        return std::nullopt;
    }
}

}  // namespace

// Reads from the end of the file backwards: the 12-byte footer first, then the name, whose place
// depends on the length in that footer.
std::optional<std::string> volumeNameOf(const fs::path& image) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG check then turns away whatever
    // is not a regular file.
    UniqueFD fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const off_t tail = static_cast<off_t>(4 + trailerMagic.size());
    if (info.st_size < tail) return std::nullopt;
    // Must stay equal to tail, four length bytes plus the eight of the magic, as the pread result
    // is compared with tail.
    char footer[12];
    if (::pread(fd.get(), footer, sizeof footer, info.st_size - tail) != tail) return std::nullopt;
    if (std::string_view(footer + 4, trailerMagic.size()) != trailerMagic) return std::nullopt;
    std::uint32_t length = 0;
    // Little-endian: the bytes 2C 01 00 00 give 300, which the next check refuses. The cast to
    // unsigned char stops a byte of 0x80 or more from being sign-extended over the higher bits.
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(footer[i])) << (8 * i);
    // The name must fit in front of the footer, which also keeps the next read's offset from going
    // negative. A 20-byte file has room for 8 bytes, so a length of 9 is refused.
    if (length > maximumNameLength || static_cast<off_t>(length) > info.st_size - tail) return std::nullopt;
    std::string name(length, '\0');
    // A length of 0 reads nothing and passes, giving an empty name rather than no name.
    if (::pread(fd.get(), name.data(), length, info.st_size - tail - length) != static_cast<ssize_t>(length)) {
        return std::nullopt;
    }
    return name;
}

std::vector<Attached> inventory() {
    const auto table = readMountTable();
    if (!table) fail("The mount table could not be read.");
    // One scan of /proc serves all the mounts below.
    const auto daemons = squashfuseDaemons();
    std::vector<Attached> images;
    // Groups by the exact image path, so an image mounted twice becomes one Attached with two
    // entities.
    auto add = [&](const std::string& image, Entity entity) {
        for (auto& known : images) {
            if (known.image == image) {
                known.entities.push_back(std::move(entity));
                return;
            }
        }
        images.push_back(Attached{image, {std::move(entity)}});
    };
    // Remembered so that the second pass does not list a mounted loop device again.
    std::vector<std::string> mountedLoops;
    for (const auto& entry : *table) {
        if (entry.fileSystemType == "fuse.squashfuse" || entry.fileSystemType == "fuse.squashfuse_ll") {
            const auto serving = daemonsFor(daemons, entry.mountPoint);
            std::string image;
            if (entry.source.starts_with("/")) {
                image = entry.source;
            } else {
                // Mounted by hand without a recorded source: the daemon's arguments name the image.
                if (serving.empty() || serving.front().arguments.size() < 2) continue;
                const auto& daemon = serving.front();
                // The image stands just before the mount point: for the arguments "-o ro a.img
                // /mnt" it is index 2 of 4.
                image = absoluteArgument(daemon, daemon.arguments[daemon.arguments.size() - 2]);
            }
            // No daemon serves it: it is dead when it says so (a daemon of another user or of
            // another process namespace would still answer).
            const bool usable = !serving.empty() || !isDisconnected(entry.mountPoint);
            add(image, Entity{"fuse:" + entry.device, entry.mountPoint, usable});
        } else if (entry.fileSystemType == "squashfs") {
            // A squashfs mounted from something other than a loop device has no backing file and
            // is left out. Loop mounts are listed without a look at the trailer, unlike the
            // unmounted devices below.
            if (auto backing = loopBackingFile(entry.source)) {
                mountedLoops.push_back(entry.source);
                add(*backing, Entity{entry.source, entry.mountPoint});
            }
        }
    }
    // Loop devices holding one of this tool's images without a mount: attached, not mounted.
    std::error_code error;
    for (fs::directory_iterator it("/sys/block", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("loop")) continue;
        const std::string device = "/dev/" + name;
        bool mounted = false;
        for (const auto& loop : mountedLoops) mounted = mounted || loop == device;
        if (mounted) continue;
        const auto backing = loopBackingFile(device);
        // The trailer check keeps out loop devices that other programs set up.
        if (backing && volumeNameOf(*backing)) add(*backing, Entity{device, std::nullopt});
    }
    return images;
}

// Scans /proc afresh on each call, so a caller can ask again to see whether a daemon has ended.
std::vector<pid_t> daemonsServing(const std::string& mountPoint) {
    std::vector<pid_t> pids;
    for (const Daemon& daemon : daemonsFor(squashfuseDaemons(), mountPoint)) pids.push_back(daemon.pid);
    return pids;
}

bool isMounted(const std::string& mountPoint) {
    const auto table = readMountTable();
    if (!table) return true;
    for (const auto& entry : *table) {
        // Compared as exact text, so the caller's path must be spelled as the mount table has it,
        // without a trailing slash.
        if (entry.mountPoint == mountPoint) return true;
    }
    return false;
}

bool isHeld(const std::string& mountPoint) {
    auto inside = [&](const std::string& path) {
        // The slash test keeps neighbours apart: for /mnt/a, the path /mnt/a/x is inside and
        // /mnt/ab is not. Equality is tested first, so a path that merely starts with the mount
        // point is longer and has a character at that index.
        return path == mountPoint || (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
    };
    for (const fs::path& process : processFolders()) {
        // Only the links are read, never their targets, so the volume itself is not accessed.
        if (inside(linkText(process / "cwd")) || inside(linkText(process / "root"))) return true;
        std::error_code fdError;
        for (fs::directory_iterator fd(process / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            if (inside(linkText(fd->path()))) return true;
        }
        try {
            // A large process maps a great many files.
            const std::string maps = readFile(process / "maps", {.maxBytes = 256'000'000});
            // Searching goes on from at + 1 because an earlier hit may be only part of another
            // path. A hit counts when a space stands before it and a slash or line end after it:
            // for /mnt/a, neither /x/mnt/a nor /mnt/ab qualifies.
            for (std::size_t at = maps.find(mountPoint); at != std::string::npos; at = maps.find(mountPoint, at + 1)) {
                const char after = at + mountPoint.size() < maps.size() ? maps[at + mountPoint.size()] : '\n';
                if ((at == 0 || maps[at - 1] == ' ') && (after == '/' || after == '\n')) return true;
            }
        } catch (...) {
        }
    }
    return false;
}

}  // namespace dorovuzeze::diskimage
