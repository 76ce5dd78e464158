// Safe removal of a mount's leftovers and the recovery run that finds them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "Mounting/MountSystem.hpp"
#include "Mounting/PathForms.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// Removes what a mount left behind and decides, for each registered mount, whether it is still in
// use. A Claim keeps two operations in this process off the same snapshot by holding its id in
// active_ under mutex_. The registry lock is taken by the callers of removeOwned and must be held
// throughout, because removeOwned reads and rewrites the registry. reconcile compares the registry
// with the attached images and sends each row to removal, detaching or the list of live mounts. In
// doubt, files and row are kept and an error is raised.
SnapshotMount::Claim::Claim(SnapshotMount& owner, const UUID& id) : owner_(owner), id_(id) {
    std::lock_guard guard(owner_.mutex_);
    claimed_ = owner_.active_.insert(id_).second;
}

SnapshotMount::Claim::~Claim() {
    // Only the claim that inserted the id may erase it; a refused one would otherwise release the
    // id of the operation still running.
    if (!claimed_) return;
    std::lock_guard guard(owner_.mutex_);
    owner_.active_.erase(id_);
}

// Deletes a work folder proven to be the component's own. Restored folders may lack write
// permission, so each folder is made writable before its entries go.
static void deleteWorkFolder(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat info {};
        // The iterator enters a folder on the next increment, so the mode must change before that:
        // 0555 becomes 0755. lstat describes a link itself, so the target of a link is not
        // changed.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IRWXU) != S_IRWXU) {
            ::chmod(it->path().c_str(), info.st_mode | S_IRWXU);
        }
    }
    fs::remove_all(folder, error);
    if (error) throwFileError(error.value(), "The folder " + quoted(folder.string()) + " could not be removed");
}

// lsof runs with -w, which also silences its warning about a folder it cannot read; files held
// open inside such a folder would go unseen, so the folder must be readable throughout first.
static bool isReadableThroughout(const fs::path& folder) {
    std::error_code error;
    // The empty body is intended: walking the tree is the test, since a folder that cannot be
    // opened sets the error and ends the loop.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
    }
    return !error;
}

void SnapshotMount::removeOwned(const Entry& entry, const CancellationToken& cancel) {
    const fs::path folder = entry.workingDirectory;
    validate(entry, itemExists(folder));
    auto attachedHere = [&](const std::vector<Attachment>& attachments) {
        return std::any_of(attachments.begin(), attachments.end(),
                           [&](const Attachment& a) { return isSameImage(a.image, entry.image); });
    };
    if (attachedHere(inspect(cancel))) throw BackupError("The snapshot image is still attached and was retained.");
    // The folder must sit directly in the work root, both as written and with links resolved. A
    // link in the work root that points elsewhere passes the first comparison and fails the
    // second.
    if (standardizedPath(folder).parent_path() != standardizedPath(workRoot_) ||
        resolvedPath(folder).parent_path() != resolvedPath(workRoot_)) {
        throw BackupError("Unsafe snapshot work path was retained.");
    }

    // Loads the registry afresh so that other rows are kept as they are on disk, and drops a row
    // only if id and folder both match.
    auto dropRows = [&] {
        Registry registry = load();
        const fs::path key = standardizedPath(folder);
        std::erase_if(registry.entries, [&](const Entry& row) {
            return row.id == entry.id && standardizedPath(row.workingDirectory) == key;
        });
        save(registry);
    };
    // mount saves the row before it creates the folder, so an interruption between the two leaves
    // a row with no files; only the row has to go.
    if (!itemExists(folder)) {
        dropRows();
        return;
    }

    if (!S_ISDIR(itemStatus(folder).st_mode)) throw BackupError("Ambiguous snapshot work folder was retained.");
    // mount put this marker in the folder while preparing. Phase and volume are not compared,
    // because they change afterwards in the registry alone.
    const Entry marker = decodeJSONFile<Entry>(folder / markerName, markerSizeLimit);
    if (marker.id != entry.id || marker.unitID != entry.unitID ||
        standardizedPath(marker.workingDirectory) != standardizedPath(folder)) {
        throw BackupError("Unrecognized snapshot work folder was retained.");
    }

    const auto openFiles = runTool(MountTool::lsof, {"-w", "-Fn", "+D", folder.string()}, cancel);
    // lsof ends with status 1 and no output when it finds nothing open; status 0 means it listed
    // something.
    if (openFiles.status != 1 || !openFiles.output.empty() || !isReadableThroughout(folder)) {
        throw BackupError("Snapshot temporary files may still be in use and were retained.");
    }
    // Unlimited width: procps cuts command lines at $COLUMNS, which would hide a path.
    const auto processes = runTool(MountTool::ps, {"-ww", "-axo", "command="}, cancel);
    if (processes.status != 0) {
        throw BackupError("Running mount preparation could not be inspected; temporary files were retained.");
    }
    // Invalid UTF-8 cannot hide a path here: the paths are searched for as bytes.
    const std::string commands = processes.outputText();
    // mount passes both paths to the disk-image helper as arguments, so a helper still building
    // the image shows up here even if another process started it.
    if (commands.find(folder.string()) != std::string::npos ||
        commands.find(entry.image.string()) != std::string::npos) {
        throw BackupError("Snapshot preparation is still running and was retained.");
    }
    if (hasNestedMount(folder)) {
        throw BackupError("A filesystem is mounted inside snapshot temporary files; they were retained.");
    }
    // The checks above take time, so attachments, the entry and nested mounts are examined again
    // right before deletion, which would otherwise descend into a volume mounted meanwhile.
    for (const Attachment& attachment : inspect(cancel)) {
        if (isSameImage(attachment.image, entry.image) ||
            (attachment.mountPoint && isMountPointWithin(*attachment.mountPoint, folder))) {
            throw BackupError("Snapshot temporary files are still mounted and were retained.");
        }
    }
    validate(entry, true);
    if (hasNestedMount(folder)) {
        throw BackupError("A filesystem is mounted inside snapshot temporary files; they were retained.");
    }
    deleteWorkFolder(folder);
    // The row goes last: if deletion fails, it remains and a later recovery can find the folder
    // again.
    dropRows();
}

void SnapshotMount::reconcileRemove(const Entry& entry, const CancellationToken& cancel) {
    Claim claim(*this, entry.id);
    if (!claim.claimed()) return;
    // The list reconcile holds was read before this claim, so it is read again; an image attached
    // by now is left alone without an error.
    for (const Attachment& attachment : inspect(cancel)) {
        if (isSameImage(attachment.image, entry.image)) return;
    }
    removeOwned(entry, cancel);
}

// The attachment must have a mount point, which reconcile checks before calling.
void SnapshotMount::reconcileUnusable(const Entry& entry, const Attachment& attachment,
                                      const CancellationToken& cancel) {
    Claim claim(*this, entry.id);
    if (!claim.claimed()) return;
    const auto detached = runTool(MountTool::diskImage, {"detach", attachment.mountPoint->string()}, cancel);
    if (detached.status != 0) {
        throw BackupError("A snapshot volume stopped working and could not be detached; its files were kept.");
    }
    for (const Attachment& still : inspect(cancel)) {
        if (isSameImage(still.image, entry.image)) {
            throw BackupError(
                "The system has not finished ejecting the snapshot. Its temporary files were kept safely.");
        }
    }
    removeOwned(entry, cancel);
}

SnapshotMount::Reconciliation SnapshotMount::reconcile(const CancellationToken& cancel) {
    {
        std::lock_guard guard(mutex_);
        if (reconciling_) return Reconciliation{};
        reconciling_ = true;
    }
    // Clears the flag on every way out, exceptions included; otherwise later runs would return at
    // once.
    struct Reset {
        SnapshotMount& owner;
        ~Reset() {
            std::lock_guard guard(owner.mutex_);
            owner.reconciling_ = false;
        }
    } reset{*this};

    const std::string skipped = "Snapshot mount recovery was skipped: ";
    std::unique_ptr<RepositoryLock> lock;
    Registry registry;
    std::vector<Attachment> attachments;
    try {
        ensureDirectories();
        lock = lockRegistry();
        registry = load();
        attachments = inspect(cancel);
    } catch (const LockBusyError&) {
        // A busy lock means that another holder is working on the registry, so this run ends
        // without reporting an issue.
        return Reconciliation{};
    } catch (const std::exception& error) {
        return Reconciliation{{}, skipped + describe(error), false};
    }

    std::vector<std::string> issues;
    std::vector<Mounted> mounted;
    // The loop walks a copy in memory. Removals rewrite the registry on disk and do not disturb
    // the iteration.
    for (const Entry& entry : registry.entries) {
        {
            // The inner block releases the mutex before the Claim taken further down locks it
            // again. That Claim also repeats the test, as the id may become active in between.
            std::lock_guard guard(mutex_);
            if (active_.count(entry.id)) continue;
        }
        try {
            validate(entry, itemExists(entry.workingDirectory));
        } catch (const std::exception&) {
            issues.push_back("Invalid snapshot mount registry entry was retained.");
            continue;
        }
        const auto found = std::find_if(attachments.begin(), attachments.end(),
                                        [&](const Attachment& a) { return isSameImage(a.image, entry.image); });
        if (found == attachments.end()) {
            try {
                reconcileRemove(entry, cancel);
            } catch (const std::exception& error) {
                issues.push_back(describe(error));
            }
        } else if (!found->mountPoint) {
            issues.push_back("A snapshot image is attached but not mounted; its files were kept.");
        } else if (!found->isUsable) {
            // Its daemon is gone: nothing can use the volume any more, so it goes like an eject.
            try {
                reconcileUnusable(entry, *found, cancel);
            } catch (const std::exception& error) {
                issues.push_back(describe(error));
            }
        } else {
            mounted.push_back(
                Mounted{entry.id, entry.unitID, entry.displayName, *found->mountPoint, entry.workingDirectory});
        }
    }
    Reconciliation result;
    result.mounted = std::move(mounted);
    // One failing row does not stop the others, but only the first problem is passed on.
    if (!issues.empty()) result.issue = issues.front();
    result.isAuthoritative = true;
    return result;
}

}  // namespace dorovuzeze
