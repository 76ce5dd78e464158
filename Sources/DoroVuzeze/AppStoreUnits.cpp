// Backup units, the snapshot list with its storage figures, and restore.
#include "AppStore.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

void AppStore::addUnit(const SyncUnit&, const fs::path&) {}
void AppStore::updateUnit(const SyncUnit&) {}
void AppStore::removeUnit(const SyncUnit&) {}
Task<void> AppStore::addUnitFollowUp(SyncUnit) { co_return; }
Task<void> AppStore::refreshAfterRemoval() { co_return; }
Task<void> AppStore::refreshSnapshots() { co_return; }
void AppStore::restore(const Snapshot&) {}
Task<void> AppStore::restoreTask(Snapshot, SyncUnit, fs::path) { co_return; }

}  // namespace dorovuzeze
