// The mount registry "mounts.json", its lock and the folders under the registry directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "Mounting/MountSystem.hpp"
#include "Mounting/PathForms.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/DataDirectory.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/FileReading.hpp"
#include "System/FileURL.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// JSON forms

static const char* phaseName(SnapshotMount::Phase phase) {
    return phase == SnapshotMount::Phase::attached ? "attached" : "preparing";
}

// A file URL names a whole path; a relative one would read back with its first folder as a host.
static std::string absoluteURL(const fs::path& path, bool isDirectory) {
    if (!path.is_absolute()) throw EncodingError("a relative path has no file URL");
    return fileURLString(path, isDirectory);
}

void toJSON(JSONWriter& w, const SnapshotMount::Entry& v) {
    w.beginObject();
    member(w, "displayName", v.displayName);
    member(w, "id", v.id);
    member(w, "image", absoluteURL(v.image, false));
    member(w, "phase", phaseName(v.phase));
    member(w, "unitID", v.unitID);
    // Left out rather than written as null until the image is attached; the reader takes a missing
    // member as no volume.
    if (v.volume) member(w, "volume", absoluteURL(*v.volume, true));
    member(w, "workingDirectory", absoluteURL(v.workingDirectory, true));
    w.endObject();
}

void toJSON(JSONWriter& w, const SnapshotMount::Registry& v) {
    w.beginObject();
    member(w, "entries", v.entries);
    member(w, "version", v.version);
    w.endObject();
}

static fs::path readURL(const JSONValue& value) {
    auto path = pathFromFileURL(value.stringView());
    if (!path) throw DecodingError("not a file URL");
    // A folder URL's final "/" says it is a folder; paths carry no such mark.
    std::string text = path->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // "/a/b/" becomes "/a/b", while "/" keeps its only character.
    return text;
}

void fromJSON(const JSONValue& json, SnapshotMount::Entry& v) {
    const JSONObject o = json.object();
    readMember(o, "id", v.id);
    readMember(o, "unitID", v.unitID);
    readMember(o, "displayName", v.displayName);
    v.workingDirectory = readURL(o.required("workingDirectory"));
    v.image = readURL(o.required("image"));
    if (auto volume = o.optional("volume")) {
        v.volume = readURL(*volume);
    } else {
        // The target may already hold a value, so absence has to clear it.
        v.volume.reset();
    }
    const std::string phase = o.required("phase").string();
    if (phase == "preparing") {
        v.phase = SnapshotMount::Phase::preparing;
    } else if (phase == "attached") {
        v.phase = SnapshotMount::Phase::attached;
    } else {
        // An unknown word is refused rather than taken for one of the two phases, because
        // phaseName writes nothing but these two.
        throw DecodingError("unknown mount phase");
    }
}

// The version is only read here; load decides whether it is supported.
void fromJSON(const JSONValue& json, SnapshotMount::Registry& v) {
    const JSONObject o = json.object();
    readMember(o, "version", v.version);
    readMember(o, "entries", v.entries);
}

// ---------------------------------------------------------------------------------------------
// Paths and items

fs::path standardizedPath(const fs::path& path) {
    // Works on the text alone, without touching the disk: "/a/./b/../c/" becomes "/a/c". Links
    // stay unresolved, which is what resolvedPath adds.
    fs::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// weakly_canonical resolves the part of the path that exists and appends the rest, so an image not
// yet created can be compared too. On an error the textual form is used, so callers get a path in
// either case.
fs::path resolvedPath(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(standardizedPath(path), error);
    if (error) return standardizedPath(path);
    return standardizedPath(resolved);
}

// lstat describes a link itself rather than its target, so the folder and regular-file checks
// built on this refuse links.
struct stat SnapshotMount::itemStatus(const fs::path& item) {
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0) {
        throwFileError(errno, "The item " + quoted(item.string()) + " could not be examined");
    }
    return info;
}

// Follows links, unlike itemStatus, and answers false for any failure of stat, not only for a
// missing item.
bool SnapshotMount::itemExists(const fs::path& item) {
    struct stat info {};
    return ::stat(item.c_str(), &info) == 0;
}

// For a link this is the owner of the link, as itemStatus does not follow it.
bool SnapshotMount::isOwnedByCurrentUser(const fs::path& item) {
    return static_cast<std::uint32_t>(itemStatus(item).st_uid) == static_cast<std::uint32_t>(::getuid());
}

// Permissions the platform gives a new file: 0666 less the process's umask, read without
// changing it (umask(2) would race with other threads).
static mode_t newFileMode() {
    // Used when the status file cannot be read or has no such line; new files then get 0644.
    mode_t mask = 022;
    try {
        const std::string status = readFile("/proc/self/status");
        const auto at = status.find("Umask:");
        // The number follows the six characters of "Umask:" and is octal; stoul skips the blanks
        // before it. A line with 0077 gives 0666 & ~0077 = 0600.
        if (at != std::string::npos) mask = static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
    } catch (...) {
    }
    return 0666 & ~mask;
}

void SnapshotMount::writeMountFile(const fs::path& path, const std::string& bytes) {
    // Replaced whole, never flushed: a mount does not outlive a power cut, and on a disk busy
    // writing the image a flush would wait for all of it.
    writeFileAtomically(path, bytes, AtomicWriteOptions{newFileMode(), false, true});
}

// ---------------------------------------------------------------------------------------------
// The component's folders, registry and lock

SnapshotMount::SnapshotMount(const fs::path& registryDirectory)
    : SnapshotMount(registryDirectory, std::make_shared<LiveMountSystem>()) {}

// If the working directory cannot be determined, the path stays relative, and ensureDirectories
// then refuses it before anything is created.
static fs::path absoluteIfPossible(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

// workRoot_ and registryURL_ are built from directory_. Members are initialized in the order of
// their declaration, so directory_ must stay declared before both.
SnapshotMount::SnapshotMount(const fs::path& registryDirectory, std::shared_ptr<SnapshotMountSystem> system)
    : directory_(standardizedPath(absoluteIfPossible(registryDirectory))),
      workRoot_(standardizedPath(directory_ / "MountWork")), registryURL_(standardizedPath(directory_ / "mounts.json")),
      system_(std::move(system)) {}

fs::path SnapshotMount::defaultRegistryDirectory() { return userDataFolderPath() / "DoroVuzeze" / "SnapshotMounts"; }

// Has to run before the registry is locked or read. It creates the folders first, then requires
// each to be a real directory of the current user; a link in place of either is refused.
void SnapshotMount::ensureDirectories() const {
    if (!directory_.is_absolute()) throw BackupError("Unsafe snapshot mount root was retained.");
    createFolders(workRoot_, 0700);
    for (const fs::path& folder : {directory_, workRoot_}) {
        const struct stat info = itemStatus(folder);
        if (!S_ISDIR(info.st_mode) || !isOwnedByCurrentUser(folder)) {
            throw BackupError("Unsafe snapshot mount root was retained.");
        }
    }
    // A missing registry is fine, as load then returns an empty one.
    if (itemExists(registryURL_)) {
        const struct stat info = itemStatus(registryURL_);
        if (!S_ISREG(info.st_mode) || !isOwnedByCurrentUser(registryURL_)) {
            throw BackupError("Unsafe snapshot mount registry was retained.");
        }
    }
}

// Throws rather than returning part of a registry, so callers that go on to save never write back
// a list with rows missing.
SnapshotMount::Registry SnapshotMount::load() const {
    if (!itemExists(registryURL_)) return Registry{};
    Registry registry = decodeJSONFile<Registry>(registryURL_, registrySizeLimit);
    if (registry.version != 1) throw BackupError("Unsupported snapshot mount registry; no files were changed.");
    std::set<UUID> ids;
    std::set<fs::path> folders;
    std::set<fs::path> images;
    for (const Entry& entry : registry.entries) {
        // Folders and images are compared in standardized form, so "/w/a" and "/w/a/" count as the
        // same. Each must belong to one row only, because removing one mount would otherwise
        // delete files that another row still names.
        if (!ids.insert(entry.id).second || !folders.insert(standardizedPath(entry.workingDirectory)).second ||
            !images.insert(standardizedPath(entry.image)).second) {
            throw BackupError("Duplicate snapshot mount registry identity; no files were changed.");
        }
    }
    return registry;
}

void SnapshotMount::save(const Registry& registry) const {
    createFolders(directory_, 0700);
    // The rename replaces whatever stands at "mounts.json", a link included; nothing is written
    // through a link.
    writeMountFile(registryURL_, encodeJSON(registry, false));
}

// The caller must keep the returned object for the whole sequence of load, change and save. Two
// processes could otherwise each read the same registry, and the later save would lose the other's
// row.
std::unique_ptr<RepositoryLock> SnapshotMount::lockRegistry() const {
    return std::make_unique<RepositoryLock>(directory_ / "mounts.lock", snapshotMountBusyMessage, ErrorKind::mountBusy);
}

}  // namespace dorovuzeze
