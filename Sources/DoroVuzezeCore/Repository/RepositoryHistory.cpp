#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "Repository/ObjectFolderView.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotCatalog.hpp"
#include "Repository/SnapshotFiles.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "System/Unicode.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* retainedMissingMessage = "History cleanup paused because a retained file is missing.";

// Removes a file, or a folder with its content, without following symbolic links.
void removeItem(const fs::path& path) {
    auto status = linkStatus(path);
    if (status && S_ISDIR(status->st_mode)) {
        std::error_code error;
        fs::remove_all(path, error);
        if (error) throwFileError(error.value(), "The item " + quoted(path.string()) + " could not be removed");
        return;
    }
    if (::unlink(path.c_str()) != 0)
        throwFileError(errno, "The item " + quoted(path.string()) + " could not be removed");
}

// The mode a restored file gets from its object: never set-user-id, set-group-id or sticky, whatever
// the object says, for a repository someone else could write to would otherwise hand back a
// program that runs as the person restoring.
mode_t restoredMode(mode_t objectMode) { return objectMode & 0777; }

// Copies a file to a new path, never over an existing item, carrying over its permission bits.
void copyFile(const fs::path& from, const fs::path& to) {
    UniqueFD source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) throwFileError(errno, "The file " + quoted(from.string()) + " could not be opened");
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        throwFileError(errno, "The file " + quoted(from.string()) + " could not be read");
    UniqueFD target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target) throwFileError(errno, "The file " + quoted(to.string()) + " could not be created");
    const auto fail = [&](int code) {
        ::unlink(to.c_str());
        throwFileError(code, "The file " + quoted(from.string()) + " could not be copied to " + quoted(to.string()));
    };
    bool kernelCopy = true;
    for (;;) {
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(source.get(), buffer, sizeof buffer);
            if (n > 0) {
                try {
                    writeAll(target.get(), std::string_view(buffer, static_cast<std::size_t>(n)), to);
                } catch (const FileError& error) {
                    fail(error.code().value());
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
    }
    try {
        setMode(target.get(), to, restoredMode(info.st_mode));
    } catch (const FileError& error) {
        fail(error.code().value());
    }
    if (target.close() != 0) fail(errno);
}

// Restores entries on several threads with the results of a restore one entry after another: the
// objects are read (once each, for their digest and their copy) and checked in parallel, each into
// an unnamed file of the target's file system, while only the entries before the first failure, in
// the snapshot's order, are given their place. Where the target cannot hold unnamed files, each
// object is checked in parallel and copied in order.
class RestoreInOrder {
public:
    RestoreInOrder(const BackupRepository& repository, const std::vector<SnapshotEntry>& entries, const fs::path& to,
                   const CancellationToken& cancel, bool shareObjectData)
        : repository_(repository), entries_(entries), to_(to), cancel_(cancel), slots_(entries.size()) {
        // Whether the target takes unnamed files: O_TMPFILE is missing on FAT, exFAT and some shares.
        UniqueFD probe(::open(to.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        unnamedFiles_ = static_cast<bool>(probe);
        struct stat target {};
        if (shareObjectData && ::stat(to.c_str(), &target) == 0) sharingDevice_ = target.st_dev;
    }

    void run() {
        forEachInParallel(
            entries_.size(), [this](std::size_t i) { work(i); }, 1);
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Slot {
        bool ready = false;
        UniqueFD file;            // the checked copy, unnamed
        bool linkObject = false;  // the object itself is linked in place
        std::exception_ptr error;
    };
    // Entries checked ahead of the first one not yet in place: bounds the open files.
    static constexpr std::size_t window = 128;

    void work(std::size_t i) {
        {
            std::unique_lock lock(mutex_);
            placedOne_.wait(lock, [&] { return stopped_ || i < placed_ + window; });
            if (stopped_ || i > firstError_) return;
        }
        Slot result;
        try {
            result.file = check(entries_[i], result.linkObject);
        } catch (...) {
            result.error = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        if (result.error) firstError_ = std::min(firstError_, i);
        slots_[i] = std::move(result);
        slots_[i].ready = true;
        if (placing_) return;  // the thread placing entries takes this one too
        placing_ = true;
        while (!stopped_ && placed_ < slots_.size() && slots_[placed_].ready) {
            Slot slot = std::move(slots_[placed_]);
            lock.unlock();
            if (!slot.error) {
                try {
                    place(entries_[placed_], slot.file, slot.linkObject);
                } catch (...) {
                    slot.error = std::current_exception();
                }
            }
            slot.file.reset();
            lock.lock();
            if (slot.error) {
                failure_ = slot.error;
                stopped_ = true;
            } else {
                ++placed_;
            }
            placedOne_.notify_all();
        }
        placing_ = false;
    }

    // Steps that come before a file's place is made; the checked copy when the target takes one,
    // nothing when the object itself is to be linked in place.
    UniqueFD check(const SnapshotEntry& entry, bool& linkObject) const {
        if (entry.source.isDirectory) return {};
        if (!entry.objectHash) throw BackupError("A snapshot file reference is missing.");
        const fs::path object = repository_.objectURL(*entry.objectHash);
        // Only a regular file is read: a named pipe in an object's place must fail, not wait forever.
        struct stat info {};
        const UniqueFD source = openRegularFile(object, info);
        // A hard link shares the object's owner and mode, so only an object whose owner and mode
        // are those a copy would get is linked, and nothing changes either through the link.
        const bool linkable = sharingDevice_ == info.st_dev && info.st_uid == ::geteuid() &&
                              info.st_gid == ::getegid() && restoredMode(info.st_mode) == (info.st_mode & 07777);
        UniqueFD copy;
        bool cloned = false;
        if (unnamedFiles_ && !(linkable && noClones_)) {
            copy.reset(::open(to_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (!copy)
                throwFileError(errno,
                               "The file " + quoted((to_ / entry.source.path).string()) + " could not be created");
            if (sharingDevice_ && !noClones_) {
                cloned = ::ioctl(copy.get(), FICLONE, source.get()) == 0;
                if (!cloned && errno != EINTR) noClones_ = true;  // this disk makes none (ext4, shares)
            }
        }
        linkObject = !cloned && linkable;
        if (linkObject) copy.reset();
        // A copy that fails is reported only once the content proved sound, as when copying follows
        // the check.
        int copyError = 0;
        const FileDigest content = readDigest(source.get(), object, cancel_, false, [&](std::string_view chunk) {
            if (!copy || cloned || copyError) return;
            try {
                writeAll(copy.get(), chunk, object);
            } catch (const FileError& error) {
                copyError = error.code().value();
            }
        });
        if (content.sha256 != *entry.objectHash) {
            throw BackupError("Integrity verification failed for " + quoted(entry.source.path) + ".");
        }
        if (!copy) return copy;
        if (!copyError) {
            try {
                // The target folder stands for the unnamed file in the file-system test.
                setMode(copy.get(), to_, restoredMode(info.st_mode));
            } catch (const FileError& error) {
                copyError = error.code().value();
            }
        }
        if (copyError) {
            throwFileError(copyError, "The file " + quoted(object.string()) + " could not be copied to " +
                                          quoted((to_ / entry.source.path).string()));
        }
        return copy;
    }

    // Steps that make the entry's place in the target, in the snapshot's order. A name that the
    // target's file system cannot hold is told as such: its own answer (exFAT's is "No such file
    // or directory") names no cause.
    void place(const SnapshotEntry& entry, const UniqueFD& copy, bool linkObject) const {
        try {
            makePlace(entry, copy, linkObject);
        } catch (const FileError& error) {
            if (!nameWasRefused(error.code().value(), entry.source.path)) throw;
            throw BackupError("The " + std::string(entry.source.isDirectory ? "folder " : "file ") +
                              quoted(entry.source.path) +
                              " could not be restored: the file system of the target folder cannot hold that name.");
        }
    }

    // Whether making an item failed for its name: an answer such refusals give, about the first
    // piece of its path missing in the target, whose folder is there.
    bool nameWasRefused(int code, const std::string& path) const {
        if (code != ENOENT && code != EINVAL && code != EILSEQ && code != ENAMETOOLONG) return false;
        const auto target = linkStatus(to_);
        if (!target || !S_ISDIR(target->st_mode)) return false;
        fs::path at = to_;
        for (const fs::path& piece : fs::path(path)) {
            at /= piece;
            if (!linkStatus(at)) return true;
        }
        return false;
    }

    void makePlace(const SnapshotEntry& entry, const UniqueFD& copy, bool linkObject) const {
        const fs::path destination = to_ / entry.source.path;
        if (entry.source.isDirectory) {
            createFolders(destination);
            return;
        }
        createFolders(destination.parent_path());
        if (linkObject) {
            const fs::path object = repository_.objectURL(*entry.objectHash);
            if (::link(object.c_str(), destination.c_str()) == 0) return;
            if (errno == EEXIST)
                throwFileError(errno, "The file " + quoted(destination.string()) + " could not be created");
            // Refused (protected links, too many links): a copy serves as well.
        }
        if (!copy) {
            copyFile(repository_.objectURL(*entry.objectHash), destination);
            return;
        }
        // Linking never replaces an item: an existing destination fails as a copy would.
        if (::linkat(copy.get(), "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) == 0) return;
        if (errno == ENOENT || errno == EPERM) {
            // Without the right to link a descriptor directly, through its name in /proc.
            const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
        }
        throwFileError(errno, "The file " + quoted(destination.string()) + " could not be created");
    }

    const BackupRepository& repository_;
    const std::vector<SnapshotEntry>& entries_;
    const fs::path& to_;
    const CancellationToken& cancel_;
    bool unnamedFiles_ = false;
    std::optional<dev_t> sharingDevice_;  // the target's, when files may share objects' data
    mutable std::atomic<bool> noClones_{false};

    std::mutex mutex_;
    std::condition_variable placedOne_;
    std::vector<Slot> slots_;
    std::size_t placed_ = 0;             // entries in place, all before any failure
    std::size_t firstError_ = SIZE_MAX;  // the first entry whose check failed
    bool placing_ = false;               // a thread is placing entries
    bool stopped_ = false;               // an entry failed in order: nothing after it is placed
    std::exception_ptr failure_;
};

// Removes every object of the store that `kept` (sorted) does not name. Prefix folders are listed,
// and objects removed, on several threads, for a disk answers many requests at once faster than
// one after the other; the checks still run in the order of a sweep one item at a time, and when
// one fails, exactly what that sweep would have removed before it is removed.
void sweepObjects(const fs::path& folder, const std::vector<ObjectKey>& kept) {
    const std::vector<FolderEntry> items = listFolder(folder);
    struct Listing {
        std::vector<FolderEntry> objects;
        std::exception_ptr error;
    };
    std::vector<Listing> listings(items.size());
    forEachInParallel(
        items.size(),
        [&](std::size_t i) {
            // Names of two letters that are no links; the pass below decides what the others mean.
            if (characterCount(items[i].name) != 2 || isSymbolicLink(folder / items[i].name)) return;
            try {
                listings[i].objects = listFolder(folder / items[i].name);
            } catch (...) {
                listings[i].error = std::current_exception();
            }
        },
        1);
    std::vector<fs::path> unreferenced;
    PendingFolderFlushes emptied;
    auto removeFound = [&] {
        forEachInParallel(
            unreferenced.size(), [&](std::size_t i) { removeItem(unreferenced[i]); }, 64);
        unreferenced.clear();
        emptied.flush();
    };
    try {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string& prefix = items[i].name;
            if (isSymbolicLink(folder / prefix)) throw BackupError(symbolicLinkMessage);
            // Not a prefix folder, e.g. a file manager's settings file; names count letters, not bytes.
            if (characterCount(prefix) != 2) continue;
            if (listings[i].error) std::rethrow_exception(listings[i].error);
            for (const FolderEntry& object : listings[i].objects) {
                const std::string& name = object.name;
                if (!isValidObjectReference(name)) throw BackupError(invalidReferenceMessage);
                if (prefix == name.substr(0, 2)) {
                    // Its expected place is the folder listed, which is no link: only the item
                    // itself needs a look, and the listing has had one.
                    if (object.type == DT_LNK ||
                        (object.type == DT_UNKNOWN && isSymbolicLink(folder / prefix / name))) {
                        throw BackupError(symbolicLinkMessage);
                    }
                } else {
                    const fs::path expectedFolder = folder / name.substr(0, 2);
                    BackupRepository::rejectSymlink(expectedFolder);
                    BackupRepository::rejectSymlink(expectedFolder / name);
                    throw BackupError("Unexpected object layout; cleanup paused.");
                }
                if (!std::binary_search(kept.begin(), kept.end(), objectKey(name))) {
                    unreferenced.push_back(folder / prefix / name);
                    emptied.add(folder / prefix);
                }
            }
        }
    } catch (...) {
        removeFound();
        throw;
    }
    removeFound();
}

}  // namespace

void BackupRepository::prune(Date olderThan) const {
    SnapshotCatalog catalog = SnapshotCatalog::open(*this, {});
    const std::vector<const SnapshotRecord*> list = catalog.records();
    if (list.empty()) return;
    const UUID latest = list.back()->snapshot.id;
    std::vector<const SnapshotRecord*> retained, expired;
    for (const SnapshotRecord* record : list) {
        (record->snapshot.id == latest || record->snapshot.completedAt >= olderThan ? retained : expired)
            .push_back(record);
    }
    auto idsOf = [](const std::vector<const SnapshotRecord*>& records) {
        std::vector<UUID> ids;
        for (const SnapshotRecord* record : records) ids.push_back(record->snapshot.id);
        return ids;
    };
    const std::vector<UUID> retainedIDs = idsOf(retained);

    // Everything kept must be present before anything is deleted. The catalog names each kept
    // object once. Should one of them fail, the catalog is not trusted any further: the retained
    // snapshots' files are read in order, so that the first failure in their order is the one
    // reported, and only what those files name is kept. Files that pass where the catalog failed
    // show the catalog wrong, and it is set aside.
    ObjectFolderView objects(root / "Objects");
    std::vector<ObjectKey> kept;
    const bool folderReferences = catalog.hasFolderReferences(retainedIDs);
    bool readFiles = folderReferences;
    if (!folderReferences) {
        const std::vector<ObjectUse> uses = catalog.objectsUsedBy(retainedIDs);
        std::vector<std::uint8_t> failed(uses.size(), 0);
        forEachInParallel(uses.size(), [&](std::size_t i) {
            try {
                const auto status = objects.objectStatus(referenceText(uses[i].key));
                failed[i] =
                    !status || !S_ISREG(status->st_mode) || static_cast<std::int64_t>(status->st_size) != uses[i].size;
            } catch (const BackupError&) {
                failed[i] = 1;
            }
        });
        readFiles = std::find(failed.begin(), failed.end(), 1) != failed.end();
        if (!readFiles) {
            kept.reserve(uses.size());
            for (const ObjectUse& use : uses) kept.push_back(use.key);
        }
    }
    if (readFiles) {
        std::unordered_map<std::string, std::int64_t> objectSizes;  // -1: missing or not a file
        for (std::size_t r = 0; r < retained.size(); ++r) {
            const Snapshot snapshot = readSnapshot(*this, retainedIDs[r], retained[r]->file);
            for (const SnapshotEntry& entry : snapshot.entries) {
                if (!entry.objectHash) {
                    if (entry.source.isDirectory) continue;
                    throw BackupError(retainedMissingMessage);
                }
                const std::string& reference = *entry.objectHash;
                auto found = objectSizes.find(reference);
                if (found == objectSizes.end()) {
                    if (!isValidObjectReference(reference)) throw BackupError(invalidReferenceMessage);
                    auto status = objects.objectStatus(reference);
                    const std::int64_t size =
                        status && S_ISREG(status->st_mode) ? static_cast<std::int64_t>(status->st_size) : -1;
                    found = objectSizes.emplace(reference, size).first;
                    kept.push_back(objectKey(reference));
                }
                if (found->second < 0 || found->second != entry.storedSize) throw BackupError(retainedMissingMessage);
            }
        }
        if (!folderReferences) catalog.discard();
    }
    std::sort(kept.begin(), kept.end());

    std::vector<UUID> removed;
    try {
        for (const SnapshotRecord* snapshot : expired) {
            const fs::path file = root / "Snapshots" / (snapshot->snapshot.id.string() + ".json");
            if (::unlink(file.c_str()) != 0)
                throwFileError(errno, "The file " + quoted(file.string()) + " could not be removed");
            removed.push_back(snapshot->snapshot.id);
        }
    } catch (...) {
        catalog.remove(removed);
        catalog.save();
        throw;
    }
    catalog.remove(removed);
    catalog.save();
    // No object goes before the snapshots naming it are gone for good.
    if (!removed.empty()) syncFolder(root / "Snapshots");

    sweepObjects(root / "Objects", kept);
}

void BackupRepository::restore(const Snapshot& snapshot, const fs::path& to, const CancellationToken& cancel,
                               RestoredFiles files) const {
    if (snapshot.unitID != unitID) throw BackupError("Snapshot belongs to another backup unit.");
    BackupPaths::validateEntries(snapshot.entries);
    if (linkStatus(to)) throw BackupError("Choose a new folder for this restored snapshot.");
    if (::mkdir(to.c_str(), 0777) != 0)
        throwFileError(errno, "The folder " + quoted(to.string()) + " could not be created");
    RestoreInOrder(*this, snapshot.entries, to, cancel, files == RestoredFiles::sharingObjectData).run();
}

}  // namespace dorovuzeze
