#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>

#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectFolderView.hpp"
#include "Repository/ObjectKey.hpp"
#include "System/ASCII.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONFile.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* incompleteMessage =
    "The backup repository is incomplete. Restore its missing folders before continuing.";

std::string unsafeFolderMessage(const fs::path& folder) {
    return "The backup folder " + quoted(folder.string()) +
           " belongs to another user or can be changed by others, so it was not used. Make it your own and writable "
           "only by you, then try again.";
}

// Refuses a folder of the repository that another user could change, to plant a repository of
// their own or to swap ours for it between our checks and our writes: one not the user's, or one
// its group or others may write to. The container may instead be sticky and the user's or the
// system's, as a folder shared by several users is: then only an entry's owner may rename or
// remove it. Where the disk keeps no owners there is nothing to tell by.
void rejectFolderOthersMayChange(const fs::path& folder, bool stickyWillDo) {
    const auto status = linkStatus(folder);
    if (!status || !S_ISDIR(status->st_mode)) return;
    const uid_t user = ::geteuid();
    const bool own = status->st_uid == user && (status->st_mode & (S_IWGRP | S_IWOTH)) == 0;
    const bool sharedSafely =
        stickyWillDo && (status->st_mode & S_ISVTX) && (status->st_uid == user || status->st_uid == 0);
    if (own || sharedSafely || !keepsOwners(folder)) return;
    throw BackupError(unsafeFolderMessage(folder));
}

// The content of "Repository.json".
struct Identity {
    std::int64_t format = 1;
    UUID unitID;
};

void toJSON(JSONWriter& w, const Identity& v) {
    w.beginObject();
    member(w, "format", v.format);
    member(w, "unitID", v.unitID);
    w.endObject();
}

void fromJSON(const JSONValue& json, Identity& v) {
    const JSONObject o = json.object();
    readMember(o, "format", v.format);
    readMember(o, "unitID", v.unitID);
}

}  // namespace

namespace {

// Each byte's value as a lower-case hexadecimal digit, 16 for every other byte: references are
// read by the million when a history is listed.
constexpr auto hexDigits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const char digit = static_cast<char>(c);
        table[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(ascii::isLowerHexDigit(digit) ? ascii::hexValue(digit) : 16);
    }
    return table;
}();

}  // namespace

bool isValidObjectReference(std::string_view reference) {
    if (reference.size() != 64) return false;
    std::uint8_t seen = 0;
    for (char c : reference) seen |= hexDigits[static_cast<unsigned char>(c)];
    return seen < 16;
}

std::optional<ObjectKey> parsedObjectReference(std::string_view reference) {
    if (reference.size() != 64) return std::nullopt;
    ObjectKey key{};
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::uint8_t high = hexDigits[static_cast<unsigned char>(reference[2 * i])];
        const std::uint8_t low = hexDigits[static_cast<unsigned char>(reference[2 * i + 1])];
        seen |= high | low;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (seen >= 16) return std::nullopt;
    return key;
}

ObjectKey objectKey(std::string_view reference) {
    ObjectKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(hexDigits[static_cast<unsigned char>(reference[2 * i])] << 4 |
                                           hexDigits[static_cast<unsigned char>(reference[2 * i + 1])]);
    }
    return key;
}

std::string referenceText(const ObjectKey& key) {
    std::string text;
    text.reserve(64);
    for (std::uint8_t byte : key) ascii::appendHex(text, byte);
    return text;
}

FileVersion FileVersion::of(const struct stat& info) {
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileVersion{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
                       nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

BackupRepository::BackupRepository(const fs::path& destination, const UUID& unitID)
    : root(destination / "DoroVuzeze" / unitID.string()), unitID(unitID) {}

void BackupRepository::rejectSymlink(const fs::path& url) {
    if (isSymbolicLink(url)) throw BackupError(symbolicLinkMessage);
}

namespace {

// A destination on a share the file manager mounted cannot keep the repository's promises
// (every object on disk before a snapshot names it, one run at a time).
void rejectFileManagerMount(const fs::path& destination) {
    if (isFileManagerMount(destination)) throw BackupError(fileManagerMountMessage(destination.string()));
}

// The folders creating a repository makes, in the order it makes them; the identity comes last.
constexpr std::array<const char*, 3> repositoryFolders = {"Objects", "Snapshots", "Staging"};

// Whether the root holds only what a creation cut short leaves before the identity is written:
// the first of the folders, in order, empty, and the identity's own temporary files. A
// "Staging" without the folders made before it is not: rclone makes the folders on its way to a
// download anew, so a share that dropped during a run leaves that chain on the local disk.
bool holdsOnlyCreationLeftovers(const fs::path& root, bool emptyToo) {
    if (linkStatus(root / "Repository.json")) return false;
    std::vector<FolderEntry> items;
    try {
        items = listFolder(root);
    } catch (const FileError&) {
        return false;
    }
    std::array<bool, repositoryFolders.size()> present{};
    for (const FolderEntry& item : items) {
        const auto status = linkStatus(root / item.name);
        if (!status) return false;
        const auto folder = std::find(repositoryFolders.begin(), repositoryFolders.end(), item.name);
        if (folder == repositoryFolders.end()) {
            if (!isUnfinishedAtomicWriteName(root / "Repository.json", item.name) || !S_ISREG(status->st_mode))
                return false;
            continue;
        }
        if (!S_ISDIR(status->st_mode)) return false;
        try {
            if (!listFolder(root / item.name).empty()) return false;
        } catch (const FileError&) {
            return false;
        }
        present[static_cast<std::size_t>(folder - repositoryFolders.begin())] = true;
    }
    return (emptyToo || present.front()) && std::is_sorted(present.begin(), present.end(), std::greater<>());
}

}  // namespace

void BackupRepository::initialize() const {
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0) {
        finishUnfinishedCreation(true);
        validate();
        return;
    }
    const fs::path container = root.parent_path();
    const fs::path destination = container.parent_path();
    if (::lstat(destination.c_str(), &info) != 0) {
        throwFileError(errno, "The folder " + quoted(destination.string()) + " could not be opened");
    }
    if (!S_ISDIR(info.st_mode)) throw BackupError("Choose an existing destination folder.");
    rejectFileManagerMount(destination);
    rejectSymlink(container);
    rejectFolderOthersMayChange(container, true);
    const bool containerWasThere = linkStatus(container).has_value();
    try {
        // 0700 for the container too, when it is made here.
        createFolders(root, 0700);
        // The identity last: a creation cut short leaves a folder the next run can finish.
        for (const char* name : repositoryFolders) createFolder(root / name, 0700);
        JSONFile::write(Identity{1, unitID}, root / "Repository.json");
    } catch (...) {
        // A creation the destination refused leaves nothing behind: the root was not there, so
        // the identity (refused a step after its move into place) is this call's, and only empty
        // folders go.
        ::unlink((root / "Repository.json").c_str());
        for (const char* name : repositoryFolders) ::rmdir((root / name).c_str());
        ::rmdir(root.c_str());
        if (!containerWasThere) ::rmdir(container.c_str());
        throw;
    }
}

void BackupRepository::finishUnfinishedCreation(bool evenWhenEmpty) const {
    const fs::path container = root.parent_path();
    rejectFileManagerMount(container.parent_path());
    for (const fs::path& item : {container, root}) rejectSymlink(item);
    const auto status = linkStatus(root);
    if (!status || !S_ISDIR(status->st_mode)) return;
    // Anything else is for validate() to judge, in its own order.
    if (!holdsOnlyCreationLeftovers(root, evenWhenEmpty)) return;
    // Before anything is written there.
    rejectFolderOthersMayChange(container, true);
    rejectFolderOthersMayChange(root, false);
    removeUnfinishedAtomicWrites(root / "Repository.json");
    // The identity goes last, as when creating: until it is there the folder stays unfinished.
    setMode(root, 0700);
    for (const char* name : repositoryFolders) {
        if (linkStatus(root / name))
            setMode(root / name, 0700);
        else
            createFolder(root / name, 0700);
    }
    JSONFile::write(Identity{1, unitID}, root / "Repository.json");
}

void BackupRepository::validate() const {
    rejectFileManagerMount(root.parent_path().parent_path());
    for (const fs::path& item :
         {root.parent_path(), root, root / "Objects", root / "Snapshots", root / "Staging", root / "Repository.json"}) {
        rejectSymlink(item);
    }
    // No identity, no repository: an unplugged disk, or the folders rclone makes on its way where
    // a share went away (as open to the group as the user's umask makes them). Asking whether it
    // is there reads nothing anybody could have planted.
    if (struct stat info{};
        ::lstat((root / "Repository.json").c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        throw destinationUnavailableError();
    }
    // Before anything in them is read: what another user planted is not looked at.
    rejectFolderOthersMayChange(root.parent_path(), true);
    rejectFolderOthersMayChange(root, false);
    Identity identity;
    try {
        identity = JSONFile::read<Identity>(root / "Repository.json", repositoryIdentitySizeLimit);
    } catch (const ReadLimitError&) {
        throw;  // its own message says what is wrong
    } catch (const FileError& error) {
        // A repository the user may not read is there all the same: reconnecting a disk would not help.
        const int code = error.code().value();
        if (code == EACCES || code == EPERM) {
            throw BackupError("The backup repository " + quoted(root.string()) +
                              " could not be read: permission denied. Make sure your user may read the destination, "
                              "then try again.");
        }
        // A missing file is the usual unplugged disk, and something other than a file (EINVAL from
        // the reader) is no repository; any other failure keeps the system's reason.
        if (code == ENOENT || code == ENOTDIR || code == EINVAL) throw destinationUnavailableError();
        throw BackupError(withSystemReason(destinationUnavailableMessage, code), ErrorKind::destinationUnavailable);
    } catch (const std::exception&) {
        throw destinationUnavailableError();
    }
    if (identity.format != 1 || identity.unitID != unitID) throw destinationUnavailableError();
    for (const char* name : {"Objects", "Snapshots", "Staging"}) {
        auto status = linkStatus(root / name);
        if (!status || !S_ISDIR(status->st_mode)) throw BackupError(incompleteMessage);
    }
}

RepositoryLock BackupRepository::lock() const {
    validate();
    return RepositoryLock(root / ".lock", backupInUseMessage);
}

fs::path BackupRepository::objectURL(const std::string& reference) const {
    if (!isValidObjectReference(reference)) throw BackupError(invalidReferenceMessage);
    const fs::path folder = root / "Objects" / reference.substr(0, 2);
    rejectSymlink(folder);
    fs::path object = folder / reference;
    rejectSymlink(object);
    return object;
}

void createRepositoryFolder(const fs::path& folder, std::optional<mode_t> mode) {
    try {
        if (mode) {
            createFolder(folder, *mode);
        } else {
            createFolderIfMissing(folder);
        }
    } catch (const FileError& error) {
        if (error.code().value() == ENOENT) throw destinationUnavailableError();
        throw;
    }
}

fs::path BackupRepository::staging(const UUID& id) const {
    fs::path folder = root / "Staging" / id.string();
    createRepositoryFolder(folder, 0700);
    return folder;
}

void BackupRepository::removeAbandonedStaging() const {
    const fs::path folder = root / "Staging";
    std::vector<FolderEntry> items;
    try {
        items = listFolder(folder);
    } catch (const FileError&) {
        return;
    }
    for (const FolderEntry& item : items) {
        const auto status = linkStatus(folder / item.name);
        if (status && S_ISDIR(status->st_mode)) removeTreeQuietly(folder / item.name);
    }
}

bool BackupRepository::hasObject(const SnapshotEntry& entry) const {
    ObjectFolderView objects(root / "Objects");
    return hasObject(entry, objects);
}

bool BackupRepository::hasObject(const SnapshotEntry& entry, ObjectFolderView& objects) const {
    if (!entry.objectHash) return entry.source.isDirectory;
    if (!isValidObjectReference(*entry.objectHash)) throw BackupError(invalidReferenceMessage);
    return hasObject(*entry.objectHash, entry.storedSize, objects);
}

bool BackupRepository::hasObject(std::string_view reference, std::int64_t storedSize, ObjectFolderView& objects) {
    auto status = objects.objectStatus(reference);
    if (!status || !S_ISREG(status->st_mode)) return false;
    return static_cast<std::int64_t>(status->st_size) == storedSize;
}

ObjectFolderView::ObjectFolderView(const fs::path& objects)
    : objects_(objects), descriptor_(::open(objects.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

std::optional<struct stat> ObjectFolderView::look(const std::string& relative) const {
    // Relative to the open folder the lookup walks two components instead of the whole path.
    struct stat info {};
    const int result = descriptor_ ? ::fstatat(descriptor_.get(), relative.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                                   : ::lstat((objects_ / relative).c_str(), &info);
    if (result != 0) return std::nullopt;
    return info;
}

bool ObjectFolderView::prefixIsLink(std::string_view reference) {
    const std::string prefix(reference.substr(0, 2));
    const std::size_t key = static_cast<std::size_t>(ascii::hexValue(prefix[0]) << 4 | ascii::hexValue(prefix[1]));
    std::call_once(prefixOnce_[key], [&] {
        auto status = look(prefix);
        prefixIsLink_[key] = status && S_ISLNK(status->st_mode);
    });
    return prefixIsLink_[key];
}

std::optional<struct stat> ObjectFolderView::objectStatus(std::string_view reference) {
    if (prefixIsLink(reference)) throw BackupError(symbolicLinkMessage);
    std::string relative(reference.substr(0, 2));
    relative += '/';
    relative += reference;
    auto status = look(relative);
    if (status && S_ISLNK(status->st_mode)) throw BackupError(symbolicLinkMessage);
    return status;
}

}  // namespace dorovuzeze
