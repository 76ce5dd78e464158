// Backup units, the snapshot list with its storage figures, and restore.
//
// The published list holds snapshots without their entries, however long the history: a restore
// or a mount reads the one snapshot it needs when it starts. Destinations need no access grant on
// this platform, so nothing is started or stopped around their use.
#include <algorithm>

#include "Controller/AppStore.hpp"
#include "Google/DriveSyncedFolders.hpp"
#include "Model/DestinationMessages.hpp"
#include "System/Bookmark.hpp"
#include "System/Files.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* syncedFolderRefusal =
    "Google Drive cannot be a backup destination. Choose a local disk or NAS folder.";
constexpr const char* restoreChooserMessage =
    "Choose a folder. DoroVuzeze will restore into a new subfolder and preserve existing files.";

// A new folder name inside the chosen folder: the prefix and 8 upper-case hexadecimal digits.
std::string restoreFolderName() { return "DoroVuzeze Restore " + UUID::random().string().substr(0, 8); }

// The later of two times; none comes before every time.
std::optional<Date> later(const std::optional<Date>& a, const std::optional<Date>& b) {
    if (!a || (b && *a < *b)) return b;
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Units

SyncUnit AppStore::newUnit(std::string name, std::string accountID, DriveLocation source, const fs::path& destination,
                           Bytes bookmark, Date now, const CalendarContext& calendar) {
    return SyncUnit(UUID::random(), std::move(name), std::move(accountID), std::move(source), destination.string(),
                    std::move(bookmark), BackupSchedule{}, std::nullopt, AccentTheme::blue, NotificationPolicy::all,
                    now, calendar);
}

Task<fs::path> AppStore::resolveDestination(fs::path chosen) {
    auto resolve = [chosen] {
        std::error_code failure;
        fs::path resolved = fs::weakly_canonical(fs::absolute(chosen, failure), failure);
        return failure ? chosen.lexically_normal() : resolved;
    };
    const fs::path resolved = co_await tasks_.onWorker(resolve);
    if (isGoogleDriveSyncedFolder(resolved)) throw BackupError(syncedFolderRefusal);
    // Reading the mount table examines the folder, which may be on a hung share.
    auto onFileManagerMount = [resolved] { return isFileManagerMount(resolved); };
    if (co_await tasks_.onWorker(onFileManagerMount)) throw BackupError(fileManagerMountMessage(resolved.string()));
    co_return resolved;
}

Task<void> AppStore::createUnit(std::string name, std::string accountID, DriveLocation source, fs::path destination) {
    auto reference = [destination] { return Bookmark::create(destination); };
    Bytes bookmark = co_await tasks_.onWorker(reference);
    co_await addUnit(newUnit(std::move(name), std::move(accountID), std::move(source), destination, std::move(bookmark),
                             now(), calendar()),
                     destination);
}

Task<void> AppStore::addUnit(SyncUnit unit, fs::path destination) {
    if (!configurationIsReadable_) throw BackupError("Configuration is unavailable.");
    auto initialize = [repository = BackupRepository(destination, unit.id)] { repository.initialize(); };
    co_await tasks_.onWorker(initialize);

    configuration_.units.push_back(unit);
    configurationDidChange();
    changeSelection(unit.id);
    // A failed save keeps the unit in memory and selected; the sheet shows the error.
    persist();
    tasks_.spawn(addUnitFollowUp(unit));
}

Task<void> AppStore::addUnitFollowUp(SyncUnit unit) {
    co_await refreshSnapshots();
    // One backup at a time: a unit added during another's run waits for its schedule. A unit
    // removed while its list was read is not backed up any more.
    if (!activeUnitID_ && this->unit(unit.id)) run(unit, 0);
}

void AppStore::updateUnit(const SyncUnit& unit) {
    const auto stored = std::find_if(configuration_.units.begin(), configuration_.units.end(),
                                     [&](const SyncUnit& candidate) { return candidate.id == unit.id; });
    if (stored == configuration_.units.end()) return;
    SyncUnit updated = unit;
    // The sheets edit a copy: times the controller moved on while it was open must not go back.
    // The next due time moves back only with a new schedule (a copy from before a run ended would
    // start the unit again at once); the last digest's time only moves forward (a copy from
    // before a digest went out would allow a second one the same day).
    if (stored->schedule != unit.schedule)
        updated.nextRun = unit.schedule.next(now(), calendar());
    else
        updated.nextRun = later(updated.nextRun, stored->nextRun);
    updated.lastDigestAt = later(updated.lastDigestAt, stored->lastDigestAt);
    *stored = std::move(updated);
    configurationDidChange();
    try {
        persist();
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
}

void AppStore::removeUnit(const SyncUnit& unit) {
    // A copy: the caller may hand over the stored unit itself, which the removal below moves.
    const UUID id = unit.id;
    if (activeUnitID_ == id) return;
    // Only the configuration forgets it: the repository and the run records stay.
    std::erase_if(configuration_.units, [&](const SyncUnit& candidate) { return candidate.id == id; });
    configurationDidChange();
    changeSelection(configuration_.units.empty() ? std::nullopt : std::optional<UUID>(configuration_.units.front().id));
    try {
        persist();
    } catch (const std::exception& error) {
        setErrorMessage(describe(error));
    }
    tasks_.spawn(refreshAfterRemoval());
}

Task<void> AppStore::refreshAfterRemoval() { co_await refreshSnapshots(); }

// ---------------------------------------------------------------------------------------------
// The snapshot list

void AppStore::publishSnapshotList(std::vector<Snapshot> list, BackupStorageUsage usage,
                                   std::optional<std::string> issue) {
    publish(snapshots_, std::move(list), &AppStore::snapshotsChanged);
    publish(storageUsage_, std::move(usage), &AppStore::storageUsageChanged);
    publish(destinationIssue_, std::move(issue), &AppStore::destinationIssueChanged);
}

Task<void> AppStore::refreshSnapshots() {
    const SyncUnit* selected = selectedUnit();
    if (!selected) {
        publishSnapshotList({}, BackupStorageUsage(), std::nullopt);
        co_return;
    }
    const SyncUnit unit = *selected;
    std::optional<SnapshotHistory> history;
    std::optional<std::string> issue;
    try {
        const fs::path folder = co_await destination(unit);
        // No lock: the listing runs while a backup, prune or restore of the unit holds it.
        auto list = [folder, id = unit.id] { return BackupRepository(folder, id).history(); };
        history = co_await tasks_.onWorker(list);
    } catch (const std::exception& error) {
        issue = describe(error);
    }
    // The answer belongs to the unit asked about; another selection has its own refresh.
    if (selectedUnitID_ != unit.id) co_return;
    if (!history) {
        publishSnapshotList({}, BackupStorageUsage(), std::move(issue));
        co_return;
    }
    std::reverse(history->snapshots.begin(), history->snapshots.end());
    publishSnapshotList(std::move(history->snapshots), std::move(history->usage), std::nullopt);
}

Snapshot AppStore::publishedSnapshot(const BackupRepository& repository, const Snapshot& listed) {
    if (listed.unitID != repository.unitID) throw BackupError("Snapshot belongs to another backup unit.");
    std::optional<Snapshot> full = repository.snapshot(listed.id);
    if (!full) throw BackupError(snapshotGoneMessage, ErrorKind::snapshotGone);
    return std::move(*full);
}

// ---------------------------------------------------------------------------------------------
// Restore

void AppStore::restore(const Snapshot& listed) {
    const SyncUnit* selected = selectedUnit();
    if (!selected || isExploring_) return;
    const SyncUnit unit = *selected;
    // The modal chooser runs the event loop: a refresh finishing meanwhile replaces the list the
    // caller's snapshot may belong to.
    const Snapshot snapshot = listed;
    std::optional<fs::path> folder;
    if (environment_.fileChooser) {
        folder = environment_.fileChooser->chooseFolder(ChooserRequest{restoreChooserMessage, {}, true});
    }
    if (!folder || folder->empty()) return;
    publish(isExploring_, true, &AppStore::isExploringChanged);
    tasks_.spawn(restoreTask(snapshot, unit, *folder));
}

Task<void> AppStore::restoreTask(Snapshot snapshot, SyncUnit unit, fs::path folder) {
    std::optional<Failure> failure;
    const fs::path target = folder / restoreFolderName();
    try {
        const fs::path repositoryFolder = co_await destination(unit);
        auto work = [repositoryFolder, unit, snapshot, target, cancel = tasks_.shutdownToken()] {
            // The snapshot is read under the lock, so a cleanup cannot remove it between reading
            // and restoring.
            const BackupRepository repository(repositoryFolder, unit.id);
            const RepositoryLock lock = repository.lock();
            repository.restore(publishedSnapshot(repository, snapshot), target, cancel);
        };
        co_await tasks_.onWorker(work);
    } catch (const std::exception& error) {
        failure = Failure::of(error);
    }
    if (failure) {
        // What was written into the target before the failure stays there.
        setErrorMessage(failure->message);
        if (failure->kind == ErrorKind::snapshotGone) tasks_.spawn(refreshSnapshots());
    } else {
        showInFileManager(target, "The snapshot was restored into");
    }
    publish(isExploring_, false, &AppStore::isExploringChanged);
}

}  // namespace dorovuzeze
