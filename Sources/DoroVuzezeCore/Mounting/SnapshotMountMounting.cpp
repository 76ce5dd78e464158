// Mounting a snapshot: registered first, restored into a private work folder, made into a
// read-only image and attached.
#include <algorithm>

#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/MountSystem.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

SnapshotMount::Mounted SnapshotMount::mount(const Snapshot& snapshot, const SyncUnit& unit, const fs::path& destination,
                                            const CancellationToken& cancel) {
    Claim claim(*this, snapshot.id);
    if (!claim.claimed()) throw BackupError(snapshotMountInProgressMessage, ErrorKind::mountBusy);
    ensureDirectories();
    const auto lock = lockRegistry();
    Registry registry = load();
    if (std::any_of(registry.entries.begin(), registry.entries.end(),
                    [&](const Entry& row) { return row.id == snapshot.id; })) {
        throw BackupError(
            "This snapshot already has registered mount state. Reconcile or eject it before mounting again.");
    }

    Entry entry;
    entry.id = snapshot.id;
    entry.unitID = unit.id;
    entry.displayName = name(unit, snapshot);
    entry.workingDirectory = workRoot_ / UUID::random().string();
    entry.image = entry.workingDirectory / imageName;
    entry.phase = Phase::preparing;
    registry.entries.push_back(entry);
    save(registry);  // before anything of the mount exists on disk

    try {
        createFolder(entry.workingDirectory, 0700);
        writeMountFile(entry.workingDirectory / markerName, encodeJSON(entry, false));
        {
            // The repository is locked only while the snapshot is restored.
            const BackupRepository repository(destination, unit.id);
            const RepositoryLock repositoryLock = repository.lock();
            // Only the image is made from it, and the image takes its own copy of the bytes.
            repository.restore(snapshot, entry.workingDirectory / filesName, cancel,
                               BackupRepository::RestoredFiles::sharingObjectData);
        }
        const auto made =
            runTool(MountTool::diskImage,
                    {"create", "-quiet", "-srcfolder", (entry.workingDirectory / filesName).string(), "-format", "UDRO",
                     "-fs", "HFS+", "-volname", entry.displayName, entry.image.string()},
                    cancel);
        if (made.status != 0) {
            throw BackupError(
                "Could not prepare the read-only volume. Make sure your computer has enough free space for the "
                "selected snapshot.");
        }
        const auto attached =
            runTool(MountTool::diskImage, {"attach", "-readonly", "-plist", entry.image.string()}, cancel);
        if (attached.status != 0) {
            throw BackupError("The system could not mount the snapshot. You can still restore it to a folder.");
        }
        const auto mountPoint = attachPoint(attached.outputText());
        if (!mountPoint)
            throw BackupError("The system could not mount the snapshot. You can still restore it to a folder.");

        entry.volume = *mountPoint;
        entry.phase = Phase::attached;
        Registry current = load();
        std::erase_if(current.entries, [&](const Entry& row) { return row.id == snapshot.id; });
        current.entries.push_back(entry);
        save(current);
        return Mounted{entry.id, entry.unitID, entry.displayName, *mountPoint, entry.workingDirectory};
    } catch (...) {
        // Whatever is still attached stays for an eject or recovery; the rest goes when removal
        // can prove it is ours and unused. Neither outcome is reported over the mount's error.
        try {
            const auto attachments = inspect(cancel);
            const bool stillAttached = std::any_of(attachments.begin(), attachments.end(), [&](const Attachment& a) {
                return isSameImage(a.image, entry.image);
            });
            if (!stillAttached) removeOwned(entry, cancel);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace dorovuzeze
