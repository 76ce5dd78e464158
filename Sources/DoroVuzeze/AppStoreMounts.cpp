// Mounted snapshots and their reconciliation with the system.
#include "AppStore.hpp"

namespace dorovuzeze {

void AppStore::explore(const Snapshot&) {}
void AppStore::eject(const UUID&) {}
void AppStore::openMounted(const UUID&) {}
void AppStore::scheduleMountReconcile() {}
Task<void> AppStore::reconcileRequest(std::uint64_t) { co_return; }
Task<void> AppStore::reconcileMounts() { co_return; }
void AppStore::applyReconciliation(const SnapshotMount::Reconciliation&) {}
// Snapshot and unit are taken by value: a coroutine keeps its own copies of such parameters, so
// the caller's objects may change or go away meanwhile. The two tasks below do the same.
Task<void> AppStore::exploreTask(Snapshot, SyncUnit) { co_return; }
Task<void> AppStore::openMountedTask(UUID) { co_return; }
Task<void> AppStore::ejectTask(SnapshotMount::Mounted) { co_return; }

}  // namespace dorovuzeze
