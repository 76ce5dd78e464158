// dorovuzeze-diskimage: makes, attaches, detaches and lists the read-only snapshot images.
//
//   create -quiet -srcfolder <folder> -format UDRO -fs HFS+ -volname <name> <image>
//   attach -readonly -plist <image>
//   detach <mount point>
//   info -plist
//
// Images are squashfs files with the volume name in a trailer after the file system. Attaching
// runs squashfuse with the image path as the mount's source, so the kernel's mount table alone
// says what is attached: the tool keeps no state and finds everything again after a crash.
// Exit status 0 is success (only the property list is printed), 1 a failure, 2 a command line
// it does not accept.
#include <fcntl.h>
#include <linux/close_range.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/MountTable.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace dorovuzeze;

namespace {

constexpr const char* mksquashfsPath = "/usr/bin/mksquashfs";
constexpr const char* squashfusePath = "/usr/bin/squashfuse";
constexpr const char* fusermountPath = "/usr/bin/fusermount3";
constexpr std::string_view trailerMagic = "DVZVOL01";
constexpr std::size_t maximumNameLength = 255;

struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

std::string systemReason(int code) { return std::strerror(code); }

// ---------------------------------------------------------------------------------------------
// Child processes

volatile sig_atomic_t runningChild = 0;
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
    if (runningChild > 0) ::kill(static_cast<pid_t>(runningChild), SIGTERM);
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

struct ChildResult {
    int status = 0;      // exit code, or 128 + the signal
    std::string output;  // standard output and error together
};

// Runs a program with /dev/null as input, its output captured, and no descriptor above 2.
ChildResult runChild(const char* program, const std::vector<std::string>& arguments) {
    UniqueFD capture(::memfd_create("output", MFD_CLOEXEC));
    if (!capture) fail("Could not capture the output of " + std::string(program) + ": " + systemReason(errno));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, capture.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, capture.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("Could not start " + std::string(program) + ": " + systemReason(error));
    runningChild = pid;
    if (stopRequested) ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    runningChild = 0;

    ChildResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::lseek(capture.get(), 0, SEEK_SET);
    try {
        result.output = readAll(capture.get(), "output");
    } catch (...) {
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Property lists (the subset the application reads)

std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

struct Entity {
    std::string device;
    std::optional<std::string> mountPoint;
};

struct Attached {
    std::string image;
    std::vector<Entity> entities;
};

std::string entitiesXML(const std::vector<Entity>& entities, const std::string& indent) {
    std::string out = indent + "<key>system-entities</key>\n" + indent + "<array>\n";
    for (const auto& entity : entities) {
        out += indent + "\t<dict>\n";
        out += indent + "\t\t<key>content-hint</key>\n" + indent + "\t\t<string>squashfs</string>\n";
        out += indent + "\t\t<key>dev-entry</key>\n" + indent + "\t\t<string>" + xmlEscaped(entity.device) + "</string>\n";
        if (entity.mountPoint) {
            out += indent + "\t\t<key>mount-point</key>\n" + indent + "\t\t<string>" + xmlEscaped(*entity.mountPoint) +
                   "</string>\n";
        }
        out += indent + "\t</dict>\n";
    }
    out += indent + "</array>\n";
    return out;
}

std::string plistDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

void printOut(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(1, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not write the answer: " + systemReason(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

// ---------------------------------------------------------------------------------------------
// Images and their trailer

// The volume name follows the file system: <name bytes> <32-bit little-endian length> <magic>.
std::string trailer(const std::string& volumeName) {
    std::string out = volumeName;
    const auto length = static_cast<std::uint32_t>(volumeName.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out += trailerMagic;
    return out;
}

std::optional<std::string> volumeNameOf(const fs::path& image) {
    UniqueFD fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const off_t tail = static_cast<off_t>(4 + trailerMagic.size());
    if (info.st_size < tail) return std::nullopt;
    char footer[12];
    if (::pread(fd.get(), footer, sizeof footer, info.st_size - tail) != tail) return std::nullopt;
    if (std::string_view(footer + 4, trailerMagic.size()) != trailerMagic) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(footer[i])) << (8 * i);
    if (length > maximumNameLength || static_cast<off_t>(length) > info.st_size - tail) return std::nullopt;
    std::string name(length, '\0');
    if (::pread(fd.get(), name.data(), length, info.st_size - tail - length) != static_cast<ssize_t>(length)) {
        return std::nullopt;
    }
    return name;
}

// Moves the finished image into place; never replaces an item that appeared meanwhile.
void moveIntoPlace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) fail(to.string() + ": " + systemReason(error));
    if (::link(from.c_str(), to.c_str()) != 0) fail(to.string() + ": " + systemReason(errno));
    ::unlink(from.c_str());
}

int create(const fs::path& source, const std::string& volumeName, const fs::path& image) {
    if (volumeName.size() > maximumNameLength) fail("The volume name is too long.");
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) fail(source.string() + ": " + systemReason(errno));
    if (!S_ISDIR(info.st_mode)) fail(source.string() + ": " + systemReason(ENOTDIR));
    if (::lstat(image.c_str(), &info) == 0) fail(image.string() + ": " + systemReason(EEXIST));

    // Built under a temporary name beside the image, so a failure never leaves a partial image.
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + image.filename().string() + ".partial-XXXXXX")).string();
    UniqueFD partialFD(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!partialFD) fail(image.string() + ": " + systemReason(errno));
    const fs::path partial = pattern;
    try {
        const ChildResult made = runChild(mksquashfsPath, {source.string(), partial.string(), "-noappend", "-no-recovery",
                                                           "-exit-on-error", "-no-duplicates", "-comp", "lz4",
                                                           "-quiet", "-no-progress"});
        if (stopRequested) fail("Stopped.");
        if (made.status != 0) fail("The image could not be made.\n" + made.output);
        const std::string tail = trailer(volumeName);
        UniqueFD out(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
        if (!out) fail(partial.string() + ": " + systemReason(errno));
        writeAll(out.get(), tail, partial);
        syncDescriptor(out.get(), partial);
        out.reset();
        if (stopRequested) fail("Stopped.");
        moveIntoPlace(partial, image);
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// What is attached

struct Daemon {
    pid_t pid = 0;
    std::vector<std::string> arguments;  // argv without the program
    std::string workingDirectory;
};

// Running squashfuse processes, read from /proc without touching any mounted file system.
std::vector<Daemon> squashfuseDaemons() {
    std::vector<Daemon> daemons;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            UniqueFD fd(::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) continue;
            cmdline = readAll(fd.get(), it->path() / "cmdline");
        } catch (...) {
            continue;
        }
        std::vector<std::string> argv;
        std::size_t start = 0;
        while (start < cmdline.size()) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            argv.emplace_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        if (argv.empty()) continue;
        const std::string program = fs::path(argv[0]).filename().string();
        if (program != "squashfuse" && program != "squashfuse_ll") continue;
        Daemon daemon;
        daemon.pid = static_cast<pid_t>(std::stol(name));
        daemon.arguments.assign(argv.begin() + 1, argv.end());
        char cwd[PATH_MAX];
        const ssize_t n = ::readlink((it->path() / "cwd").c_str(), cwd, sizeof cwd - 1);
        if (n > 0) daemon.workingDirectory.assign(cwd, static_cast<std::size_t>(n));
        daemons.push_back(std::move(daemon));
    }
    return daemons;
}

// An argument as an absolute, lexically normal path, as the daemon saw it.
std::string absoluteArgument(const Daemon& daemon, const std::string& argument) {
    fs::path path(argument);
    if (path.is_relative()) path = fs::path(daemon.workingDirectory) / path;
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

std::optional<std::string> loopBackingFile(const std::string& device) {
    if (!device.starts_with("/dev/loop")) return std::nullopt;
    const std::string name = device.substr(5);
    try {
        std::string text = readFile(fs::path("/sys/block") / name / "loop" / "backing_file");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<Attached> inventory() {
    const auto table = readMountTable();
    if (!table) fail("The mount table could not be read.");
    const auto daemons = squashfuseDaemons();
    std::vector<Attached> images;
    auto add = [&](const std::string& image, Entity entity) {
        for (auto& known : images) {
            if (known.image == image) {
                known.entities.push_back(std::move(entity));
                return;
            }
        }
        images.push_back(Attached{image, {std::move(entity)}});
    };
    std::vector<std::string> mountedLoops;
    for (const auto& entry : *table) {
        if (entry.fileSystemType == "fuse.squashfuse" || entry.fileSystemType == "fuse.squashfuse_ll") {
            std::string image;
            if (entry.source.starts_with("/")) {
                image = entry.source;
            } else {
                // Mounted by hand without a recorded source: the daemon's arguments name the image.
                const auto serving = daemonsFor(daemons, entry.mountPoint);
                if (serving.empty() || serving.front().arguments.size() < 2) continue;
                const auto& daemon = serving.front();
                image = absoluteArgument(daemon, daemon.arguments[daemon.arguments.size() - 2]);
            }
            add(image, Entity{"fuse:" + entry.device, entry.mountPoint});
        } else if (entry.fileSystemType == "squashfs") {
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
        if (backing && volumeNameOf(*backing)) add(*backing, Entity{device, std::nullopt});
    }
    return images;
}

// ---------------------------------------------------------------------------------------------
// Commands

fs::path volumesRoot() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime && runtime[0] == '/' ? fs::path(runtime) : fs::path("/run/user") / std::to_string(::getuid());
    return base / "DoroVuzeze Volumes";
}

// A folder name for the volume: no "/", never "." or "..".
std::string folderName(std::string name) {
    for (char& c : name) {
        if (c == '/') c = ':';
    }
    if (name.empty() || name == "." || name == "..") name = "Snapshot";
    return name;
}

// Escapes a value inside a FUSE -o option list.
std::string fuseOptionValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> mountPointOf(const std::string& image) {
    for (const auto& attached : inventory()) {
        if (attached.image != image) continue;
        for (const auto& entity : attached.entities) {
            if (entity.mountPoint) return entity.mountPoint;
        }
    }
    return std::nullopt;
}

void printAttachAnswer(const std::string& mountPoint) {
    printOut(plistDocument(entitiesXML({Entity{"fuse", mountPoint}}, "\t")));
}

int attach(const fs::path& given) {
    char resolvedText[PATH_MAX];
    if (!::realpath(given.c_str(), resolvedText)) fail(given.string() + ": " + systemReason(errno));
    const std::string image = resolvedText;
    struct stat info {};
    if (::stat(image.c_str(), &info) != 0) fail(image + ": " + systemReason(errno));
    if (!S_ISREG(info.st_mode)) fail(image + ": not an image file.");
    if (auto existing = mountPointOf(image)) {
        printAttachAnswer(*existing);
        return 0;
    }

    const std::string name = folderName(volumeNameOf(image).value_or(fs::path(image).stem().string()));
    const fs::path root = volumesRoot();
    createFolders(root, 0700);
    fs::path mountPoint;
    for (int attempt = 1;; ++attempt) {
        const fs::path candidate = root / (attempt == 1 ? name : name + " " + std::to_string(attempt));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            mountPoint = candidate;
            break;
        }
        if (errno != EEXIST || attempt > 10000) fail(candidate.string() + ": " + systemReason(errno));
    }
    const ChildResult mounted =
        runChild(squashfusePath, {"-o", "ro,fsname=" + fuseOptionValue(image) + ",subtype=squashfuse", image,
                                  mountPoint.string()});
    if (mounted.status != 0 || !mountPointOf(image)) {
        ::rmdir(mountPoint.c_str());
        fail("The image could not be attached.\n" + mounted.output);
    }
    printAttachAnswer(mountPoint.string());
    return 0;
}

bool isMounted(const std::string& mountPoint) {
    const auto table = readMountTable();
    if (!table) return true;
    for (const auto& entry : *table) {
        if (entry.mountPoint == mountPoint) return true;
    }
    return false;
}

// Some process has a file, a memory mapping, its working or root folder inside the volume. Read
// from /proc alone, so a busy or hung volume is never touched.
bool isHeld(const std::string& mountPoint) {
    auto inside = [&](const std::string& path) {
        return path == mountPoint || (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
    };
    auto linkText = [](const fs::path& link) {
        char text[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), text, sizeof text);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    };
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (inside(linkText(it->path() / "cwd")) || inside(linkText(it->path() / "root"))) return true;
        std::error_code fdError;
        for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd; fd.increment(fdError)) {
            if (inside(linkText(fd->path()))) return true;
        }
        try {
            const std::string maps = readFile(it->path() / "maps");
            for (std::size_t at = maps.find(mountPoint); at != std::string::npos; at = maps.find(mountPoint, at + 1)) {
                const char after = at + mountPoint.size() < maps.size() ? maps[at + mountPoint.size()] : '\n';
                if ((at == 0 || maps[at - 1] == ' ') && (after == '/' || after == '\n')) return true;
            }
        } catch (...) {
        }
    }
    return false;
}

// Waits until every process has exited (at most `limit`).
bool waitForExit(const std::vector<int>& pidfds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int fd : pidfds) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd item {fd, POLLIN, 0};
            const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return false;
        }
    }
    return true;
}

int detach(const fs::path& given) {
    std::string mountPoint = given.lexically_normal().string();
    while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
    const auto table = readMountTable();
    if (!table) fail("The mount table could not be read.");
    const MountTableEntry* mount = nullptr;
    for (const auto& entry : *table) {
        if (entry.mountPoint == mountPoint) mount = &entry;
    }
    if (!mount) fail(mountPoint + ": not a mounted volume.");
    const bool isFUSE = mount->fileSystemType.starts_with("fuse.squashfuse");
    if (!isFUSE && mount->fileSystemType != "squashfs") fail(mountPoint + ": not a disk image volume.");

    // Watch the serving daemons through pidfds taken before the unmount, so a reused pid is never
    // mistaken for them.
    std::vector<UniqueFD> watched;
    std::vector<int> pidfds;
    if (isFUSE) {
        for (const auto& daemon : daemonsFor(squashfuseDaemons(), mountPoint)) {
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, daemon.pid, 0));
            if (fd >= 0) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                watched.emplace_back(fd);
                pidfds.push_back(fd);
            }
        }
    }
    // The kernel also refuses while another process is merely walking a path through the volume
    // (lsof, for one, examines every mount point); that passes in a moment. Only a process holding
    // something inside keeps the volume busy, and then the refusal is at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto pause = std::chrono::milliseconds(20);; pause = std::min(pause * 2, std::chrono::milliseconds(250))) {
        std::string refusal;
        if (isFUSE) {
            const ChildResult unmounted = runChild(fusermountPath, {"-u", mountPoint});
            if (unmounted.status == 0) break;
            refusal = "The volume could not be detached.\n" + unmounted.output;
        } else {
            if (::umount2(mountPoint.c_str(), 0) == 0) break;
            refusal = "The volume could not be detached: " + systemReason(errno);
        }
        if (stopRequested || std::chrono::steady_clock::now() >= deadline || !isMounted(mountPoint) || isHeld(mountPoint)) {
            fail(refusal);
        }
        std::this_thread::sleep_for(pause);
    }
    if (!waitForExit(pidfds, std::chrono::seconds(30))) fail("The volume was unmounted but its helper is still running.");
    // The folder this tool made for the volume goes with it.
    if (fs::path(mountPoint).parent_path() == volumesRoot()) ::rmdir(mountPoint.c_str());
    return 0;
}

int info() {
    std::string body = "\t<key>images</key>\n\t<array>\n";
    for (const auto& attached : inventory()) {
        body += "\t\t<dict>\n\t\t\t<key>image-path</key>\n\t\t\t<string>" + xmlEscaped(attached.image) + "</string>\n";
        body += entitiesXML(attached.entities, "\t\t\t");
        body += "\t\t</dict>\n";
    }
    body += "\t</array>\n";
    printOut(plistDocument(body));
    return 0;
}

int usage() {
    std::fputs("usage: dorovuzeze-diskimage create -quiet -srcfolder <folder> -format UDRO -fs HFS+ -volname <name> <image>\n"
               "       dorovuzeze-diskimage attach -readonly -plist <image>\n"
               "       dorovuzeze-diskimage detach <mount point>\n"
               "       dorovuzeze-diskimage info -plist\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the caller left open (a lock, a socket) may reach the daemons started from here.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    installStopHandlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto is = [&](std::initializer_list<const char*> fixed, std::size_t count) {
        if (args.size() != count) return false;
        std::size_t i = 0;
        for (const char* word : fixed) {
            if (word && args[i] != word) return false;
            ++i;
        }
        for (const auto& arg : args) {
            if (arg.empty()) return false;
        }
        return true;
    };
    try {
        if (is({"create", "-quiet", "-srcfolder", nullptr, "-format", "UDRO", "-fs", "HFS+", "-volname", nullptr, nullptr},
               11)) {
            return create(args[3], args[9], args[10]);
        }
        if (is({"attach", "-readonly", "-plist", nullptr}, 4)) return attach(args[3]);
        if (is({"detach", nullptr}, 2)) return detach(args[1]);
        if (is({"info", "-plist"}, 2)) return info();
        return usage();
    } catch (const Failure& failure) {
        std::fprintf(stderr, "dorovuzeze-diskimage: %s\n", failure.message.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dorovuzeze-diskimage: %s\n", error.what());
    }
    return 1;
}
