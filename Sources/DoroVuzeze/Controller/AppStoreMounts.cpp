// Mounted snapshots and their reconciliation with the system.
//
// The system can change behind the application's back (a volume ejected in the file manager, a
// crash with volumes attached), so the table is reconciled with the mount component's registry
// whenever there is reason to doubt it. Requests are merged: a burst gives one reconciliation,
// and reconciliations never overlap.
#include <algorithm>

#include "Controller/AppStore.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {
// Said when no file manager opens a mounted volume.
constexpr const char* mountedAtText = "The snapshot is mounted at";

// Counts a call into the mount component for as long as it runs on a worker.
class MountCall {
public:
    explicit MountCall(int& count) : count_(count) { ++count_; }
    ~MountCall() { --count_; }
    MountCall(const MountCall&) = delete;
    MountCall& operator=(const MountCall&) = delete;

private:
    int& count_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

void AppStore::storeMounted(const SnapshotMount::Mounted& entry) {
    const auto found = mounted_.find(entry.id);
    if (found != mounted_.end() && found->second == entry) return;
    mounted_[entry.id] = entry;
    announce(&AppStore::mountedChanged);
}

void AppStore::applyReconciliation(const SnapshotMount::Reconciliation& result) {
    if (!result.isAuthoritative) {
        // An incomplete answer only adds what it saw.
        for (const auto& entry : result.mounted) storeMounted(entry);
        return;
    }
    std::map<UUID, SnapshotMount::Mounted> table;
    for (const auto& entry : result.mounted) table.insert_or_assign(entry.id, entry);
    publish(mounted_, std::move(table), &AppStore::mountedChanged);
}

void AppStore::showOperationMountIssue(std::optional<std::string> issue) {
    operationMountIssue_ = issue;
    setMountIssue(std::move(issue));
}

// ---------------------------------------------------------------------------------------------
// Reconciliation requests

void AppStore::scheduleMountReconcile() {
    // A newer request replaces the pending one; a running reconciliation is not affected.
    const std::uint64_t generation = ++reconcileGeneration_;
    reconcileTaskPending_ = true;
    tasks_.spawn(reconcileRequest(generation));
}

Task<void> AppStore::reconcileRequest(std::uint64_t generation) {
    co_await tasks_.sleep(environment_.timings.mountDebounce);
    if (generation != reconcileGeneration_) co_return;
    reconcileTaskPending_ = false;
    if (reconciling_) {
        reconcileQueued_ = true;
        co_return;
    }
    reconciling_ = true;
    tasks_.spawn(reconcileMounts());
}

Task<void> AppStore::reconcileMounts() {
    SnapshotMount::Reconciliation result;
    try {
        auto work = [mounts = mounts_, cancel = tasks_.shutdownToken()] { return mounts->reconcile(cancel); };
        const MountCall call(mountCalls_);
        result = co_await tasks_.onWorker(work);
    } catch (const std::exception& error) {
        // The component reports problems as its issue; anything else must not stop later runs.
        result.issue = describe(error);
    }
    applyReconciliation(result);
    // The error of an operation the user started stays visible until a mount, eject or Retry.
    setMountIssue(operationMountIssue_ ? operationMountIssue_ : result.issue);
    reconciling_ = false;
    if (reconcileQueued_) {
        reconcileQueued_ = false;
        scheduleMountReconcile();
    }
}

// ---------------------------------------------------------------------------------------------
// Explore, open and eject

void AppStore::explore(const Snapshot& listed) {
    const SyncUnit* selected = selectedUnit();
    if (!selected || isExploring_) return;
    if (mounted_.contains(listed.id)) {
        openMounted(listed.id);
        return;
    }
    // Copies first: whoever sees the preparation start may replace the list and the units.
    Snapshot snapshot = listed;
    SyncUnit unit = *selected;
    publish(isExploring_, true, &AppStore::isExploringChanged);
    tasks_.spawn(exploreTask(std::move(snapshot), std::move(unit)));
}

// Our own work holds the registry for a moment (a background reconciliation follows every mount
// and eject; another click's check): an operation the user started waits for it rather than
// failing.
bool AppStore::ownMountWorkRunning() const { return reconciling_ || mountCalls_ > 0; }

Task<void> AppStore::ownMountWorkEnded() {
    for (int waited = 0; ownMountWorkRunning() && waited < 200; ++waited) {
        co_await tasks_.sleep(std::chrono::milliseconds(50));
    }
}

Task<std::optional<Failure>> AppStore::pastOwnMountWork(std::function<Task<void>()> attempt) {
    for (int tries = 1;; ++tries) {
        std::optional<Failure> failure;
        try {
            co_await attempt();
        } catch (const std::exception& error) {
            failure = Failure::of(error);
        }
        const bool heldByOwnWork = failure && failure->kind == ErrorKind::mountBusy && ownMountWorkRunning();
        if (!heldByOwnWork || tries == 4) co_return failure;
        co_await ownMountWorkEnded();
    }
}

Task<void> AppStore::exploreTask(Snapshot snapshot, SyncUnit unit) {
    const std::optional<Failure> failure = co_await pastOwnMountWork([&]() -> Task<void> {
        const fs::path folder = co_await destination(unit);
        auto work = [mounts = mounts_, folder, unit, snapshot, cancel = tasks_.shutdownToken()] {
            const BackupRepository repository(folder, unit.id);
            return mounts->mount(publishedSnapshot(repository, snapshot), unit, folder, cancel);
        };
        const MountCall call(mountCalls_);
        const SnapshotMount::Mounted made = co_await tasks_.onWorker(work);
        storeMounted(made);
        showOperationMountIssue(std::nullopt);
        showInFileManager(made.volume, mountedAtText);
    });
    if (failure) {
        showOperationMountIssue(failure->message);
        if (failure->kind == ErrorKind::snapshotGone) tasks_.spawn(refreshSnapshots());
    }
    scheduleMountReconcile();
    publish(isExploring_, false, &AppStore::isExploringChanged);
}

void AppStore::openMounted(const UUID& snapshotID) { tasks_.spawn(openMountedTask(snapshotID)); }

Task<void> AppStore::openMountedTask(UUID id) {
    const CancellationToken cancel = tasks_.shutdownToken();
    const auto open = [this](const fs::path& volume) { showInFileManager(volume, mountedAtText); };
    auto validate = [mounts = mounts_, id, cancel] { return mounts->validatedMounted(id, cancel); };
    // Directly, not through the merged requests: the user waits for this answer.
    auto reconcile = [mounts = mounts_, cancel] { return mounts->reconcile(cancel); };
    // The last answer that was incomplete and did not show the volume.
    std::optional<SnapshotMount::Reconciliation> unproven;
    co_await pastOwnMountWork([&]() -> Task<void> {
        unproven.reset();
        std::optional<SnapshotMount::Mounted> current;
        {
            const MountCall call(mountCalls_);
            current = co_await tasks_.onWorker(validate);
        }
        if (current) {
            // Picks up a mount point that changed.
            storeMounted(*current);
            open(current->volume);
            co_return;
        }
        SnapshotMount::Reconciliation result;
        {
            const MountCall call(mountCalls_);
            result = co_await tasks_.onWorker(reconcile);
        }
        if (result.isAuthoritative) {
            applyReconciliation(result);
            if (const auto found = mounted_.find(id); found != mounted_.end()) open(found->second.volume);
        } else {
            const auto seen = std::find_if(result.mounted.begin(), result.mounted.end(),
                                           [&](const SnapshotMount::Mounted& entry) { return entry.id == id; });
            if (seen == result.mounted.end()) {
                // Our own work may hold the registry: once it has ended the volume can be checked.
                unproven = std::move(result);
                throw LockBusyError(snapshotMountBusyMessage, ErrorKind::mountBusy);
            }
            storeMounted(*seen);
            open(seen->volume);
        }
        if (result.issue) setMountIssue(result.issue);
    });
    if (unproven) {
        // Nothing proves the volume is still there, and an ejected one would open as an empty
        // folder: nothing opens, and the table is put right once the registry is free.
        scheduleMountReconcile();
        if (unproven->issue) setMountIssue(unproven->issue);
    }
}

void AppStore::eject(const UUID& snapshotID) {
    const auto found = mounted_.find(snapshotID);
    if (found == mounted_.end()) return;
    tasks_.spawn(ejectTask(found->second));
}

Task<void> AppStore::ejectTask(SnapshotMount::Mounted entry) {
    auto work = [mounts = mounts_, entry, cancel = tasks_.shutdownToken()] { mounts->unmount(entry, cancel); };
    const std::optional<Failure> failure = co_await pastOwnMountWork([&]() -> Task<void> {
        const MountCall call(mountCalls_);
        co_await tasks_.onWorker(work);
    });
    if (failure) {
        // The entry stays: the volume may well still be there.
        showOperationMountIssue(failure->message);
    } else {
        if (mounted_.erase(entry.id) > 0) announce(&AppStore::mountedChanged);
        showOperationMountIssue(std::nullopt);
    }
    co_await tasks_.sleep(environment_.timings.ejectFollowUp);
    scheduleMountReconcile();
}

}  // namespace dorovuzeze
