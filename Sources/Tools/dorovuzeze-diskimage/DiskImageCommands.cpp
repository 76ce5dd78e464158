// The four commands: create, attach, detach and info.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "DiskImageTool.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Files.hpp"
#include "System/MountTable.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::diskimage {

namespace {

const fs::path mksquashfsPath = "/usr/bin/mksquashfs";
const fs::path squashfusePath = "/usr/bin/squashfuse";
const fs::path fusermountPath = "/usr/bin/fusermount3";
constexpr std::string_view trailerMagic = "DVZVOL01";
constexpr std::size_t maximumNameLength = 255;

// The volume name follows the file system: <name bytes> <32-bit little-endian length> <magic>.
std::string trailer(const std::string& volumeName) {
    std::string out = volumeName;
    const auto length = static_cast<std::uint32_t>(volumeName.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out += trailerMagic;
    return out;
}

fs::path volumesRoot() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path base =
        runtime && runtime[0] == '/' ? fs::path(runtime) : fs::path("/run/user") / std::to_string(::getuid());
    return base / "DoroVuzeze Volumes";
}

// A folder name for the volume: no "/", never "." or "..".
std::string folderName(std::string name) {
    std::replace(name.begin(), name.end(), '/', ':');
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

// Where the image is mounted and usable; a mount whose daemon died does not count.
std::optional<std::string> mountPointOf(const std::string& image) {
    for (const auto& attached : inventory()) {
        if (attached.image != image) continue;
        for (const auto& entity : attached.entities) {
            if (entity.mountPoint && entity.usable) return entity.mountPoint;
        }
    }
    return std::nullopt;
}

// Waits until every process has exited (at most `limit`).
bool waitForExit(const std::vector<UniqueFD>& pidfds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const UniqueFD& fd : pidfds) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd item {
                fd.get(), POLLIN, 0
            };
            const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return false;
        }
    }
    return true;
}

}  // namespace

int create(const fs::path& source, const std::string& volumeName, const fs::path& image) {
    if (volumeName.size() > maximumNameLength) fail("The volume name is too long.");
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) fail(source.string() + ": " + systemReason(errno));
    if (!S_ISDIR(info.st_mode)) fail(source.string() + ": " + systemReason(ENOTDIR));
    if (::lstat(image.c_str(), &info) == 0) fail(image.string() + ": " + systemReason(EEXIST));

    // Built in a temporary folder beside the image, so a failure never leaves a partial image. The
    // image is a file mksquashfs makes: one it truncates would be written out as it closes (ext4
    // does so for a file replaced by truncation), and the mount would wait for that.
    const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + image.filename().string() + ".partial-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) fail(image.string() + ": " + systemReason(errno));
    const fs::path partialFolder = pattern;
    const fs::path partial = partialFolder / image.filename();
    try {
        const auto made =
            runChild(mksquashfsPath, {source.string(), partial.string(), "-noappend", "-no-recovery", "-exit-on-error",
                                      "-no-duplicates", "-comp", "lz4", "-quiet", "-no-progress"});
        if (made.status != 0) fail("The image could not be made.\n" + made.outputText());
        UniqueFD out(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
        if (!out || ::fchmod(out.get(), 0600) != 0) fail(partial.string() + ": " + systemReason(errno));
        writeAll(out.get(), trailer(volumeName), partial);
        // Not flushed: an image only serves a mount, which a power cut ends, and recovery then
        // removes the image. Flushing a gigabyte would cost as long as making it.
        out.reset();
        stopToken().check();
        if (!moveWithoutReplacing(partial, image)) fail(image.string() + ": " + systemReason(EEXIST));
    } catch (...) {
        ::unlink(partial.c_str());
        ::rmdir(partialFolder.c_str());
        throw;
    }
    ::rmdir(partialFolder.c_str());
    return 0;
}

int attach(const fs::path& given) {
    char resolvedText[PATH_MAX];
    if (!::realpath(given.c_str(), resolvedText)) fail(given.string() + ": " + systemReason(errno));
    const std::string image = resolvedText;
    struct stat info {};
    if (::stat(image.c_str(), &info) != 0) fail(image + ": " + systemReason(errno));
    if (!S_ISREG(info.st_mode)) fail(image + ": not an image file.");
    if (auto existing = mountPointOf(image)) {
        printOut(attachAnswer(*existing));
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
    std::optional<ProcessRunner::Result> mounted;
    try {
        mounted = runChild(squashfusePath, {"-o", "ro,fsname=" + fuseOptionValue(image) + ",subtype=squashfuse", image,
                                            mountPoint.string()});
    } catch (...) {
        ::rmdir(mountPoint.c_str());
        throw;
    }
    if (mounted->status != 0 || !mountPointOf(image)) {
        ::rmdir(mountPoint.c_str());
        fail("The image could not be attached.\n" + mounted->outputText());
    }
    printOut(attachAnswer(mountPoint.string()));
    return 0;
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
    // mistaken for them. A volume whose daemon died has none, and unmounts all the same.
    std::vector<UniqueFD> watched;
    if (isFUSE) {
        for (const pid_t pid : daemonsServing(mountPoint)) {
            UniqueFD fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
            if (!fd) continue;
            ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
            watched.push_back(std::move(fd));
        }
    }
    // The kernel also refuses while another process is merely walking a path through the volume
    // (lsof, for one, examines every mount point); that passes in a moment. Only a process holding
    // something inside keeps the volume busy, and then the refusal is at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto pause = std::chrono::milliseconds(20);; pause = std::min(pause * 2, std::chrono::milliseconds(250))) {
        std::string refusal;
        if (isFUSE) {
            const auto unmounted = runChild(fusermountPath, {"-u", mountPoint});
            if (unmounted.status == 0) break;
            refusal = "The volume could not be detached.\n" + unmounted.outputText();
        } else {
            if (::umount2(mountPoint.c_str(), 0) == 0) break;
            refusal = "The volume could not be detached: " + systemReason(errno);
        }
        if (stopToken().isCancelled() || std::chrono::steady_clock::now() >= deadline || !isMounted(mountPoint) ||
            isHeld(mountPoint)) {
            fail(refusal);
        }
        std::this_thread::sleep_for(pause);
    }
    if (!waitForExit(watched, std::chrono::seconds(30)))
        fail("The volume was unmounted but its helper is still running.");
    // The folder this tool made for the volume goes with it.
    if (fs::path(mountPoint).parent_path() == volumesRoot()) ::rmdir(mountPoint.c_str());
    return 0;
}

int info() {
    printOut(infoAnswer(inventory()));
    return 0;
}

}  // namespace dorovuzeze::diskimage
