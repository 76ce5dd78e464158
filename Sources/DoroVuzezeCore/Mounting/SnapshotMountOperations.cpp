// Ejecting a mounted snapshot and finding it again.
#include <algorithm>

#include "Mounting/MountSystem.hpp"
#include "Mounting/PathForms.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/UUID.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

// Ejects a mounted snapshot and finds one again by its id. Both paths take the registry row and
// the live list from inspect together: the row says which image belongs to the id, the list says
// whether and where that image is attached. Ejecting works under a claim on the id and the
// registry lock, and its order matters: detach, look again, and only then let removeOwned delete
// the files and drop the row.
void SnapshotMount::unmount(const Mounted& mounted, const CancellationToken& cancel) {
    Claim claim(*this, mounted.id);
    if (!claim.claimed()) throw BackupError(snapshotMountInProgressMessage, ErrorKind::mountBusy);
    ensureDirectories();
    const auto lock = lockRegistry();
    const Registry registry = load();
    // The folder must match as well as the ids. Each mount gets a random folder name, so a Mounted
    // left from an earlier mount of the same snapshot does not eject the newer one.
    const auto entry = std::find_if(registry.entries.begin(), registry.entries.end(), [&](const Entry& row) {
        return row.id == mounted.id && row.unitID == mounted.unitID &&
               standardizedPath(row.workingDirectory) == standardizedPath(mounted.workingDirectory);
    });
    if (entry == registry.entries.end()) throw BackupError("This snapshot mount is no longer registered.");
    validate(*entry, true);

    const auto attachments = inspect(cancel);
    const auto attached = std::find_if(attachments.begin(), attachments.end(),
                                       [&](const Attachment& a) { return isSameImage(a.image, entry->image); });
    if (attached == attachments.end() || !attached->mountPoint) {
        throw BackupError("This snapshot is no longer mounted. Recovery will clean it up safely.");
    }
    // Detached where the system has it now, which may differ from what was recorded.
    const auto detached = runTool(MountTool::diskImage, {"detach", attached->mountPoint->string()}, cancel);
    if (detached.status != 0) {
        throw BackupError("The snapshot is in use. Close files opened from it and try ejecting again.");
    }
    // A zero exit status alone is not taken as proof. While the image is still listed, row and
    // files stay, so reconcile can finish the removal later.
    for (const Attachment& attachment : inspect(cancel)) {
        if (isSameImage(attachment.image, entry->image)) {
            throw BackupError(
                "The system has not finished ejecting the snapshot. Its temporary files were kept safely.");
        }
    }
    removeOwned(*entry, cancel);
}

std::optional<SnapshotMount::Mounted> SnapshotMount::validatedMounted(const UUID& id, const CancellationToken& cancel) {
    try {
        ensureDirectories();
        const auto lock = lockRegistry();
        const Registry registry = load();
        const auto entry = std::find_if(registry.entries.begin(), registry.entries.end(),
                                        [&](const Entry& row) { return row.id == id; });
        if (entry == registry.entries.end()) return std::nullopt;
        validate(*entry, true);
        for (const Attachment& attachment : inspect(cancel)) {
            if (!isSameImage(attachment.image, entry->image)) continue;
            if (!attachment.mountPoint || !attachment.isUsable) return std::nullopt;
            // The mount point comes from the live list, not from the recorded volume, which may be
            // out of date.
            return Mounted{entry->id, entry->unitID, entry->displayName, *attachment.mountPoint,
                           entry->workingDirectory};
        }
        return std::nullopt;
    } catch (...) {
        // Failures give the same answer as a missing mount, so an empty result means "not
        // confirmed", not "proven unmounted".
        return std::nullopt;
    }
}

}  // namespace dorovuzeze
