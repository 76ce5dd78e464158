// Backup runs and the scheduler tick.
#include "AppStore.hpp"
#include "Platform/Bookmark.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

void AppStore::run(const SyncUnit&, std::int64_t) {}

// Without a bookmark the stored path is used as it stands. A stale bookmark still resolves to a
// usable path, but is created again from it and saved.
fs::path AppStore::destination(const SyncUnit& unit) {
    if (unit.destinationBookmark.empty()) return fs::path(unit.destinationPath);
    const Bookmark::Resolution resolved = Bookmark::resolve(unit.destinationBookmark);
    if (!resolved.isStale) return resolved.path;
    Bytes renewed = Bookmark::create(resolved.path);
    // The renewal goes into the configuration's own entry, found by id. If none matches, nothing
    // is saved and the path is still returned.
    for (auto& stored : configuration_.units) {
        if (stored.id != unit.id) continue;
        stored.destinationBookmark = std::move(renewed);
        stored.destinationPath = resolved.path.string();
        persist();
        configurationDidChange();
        break;
    }
    return resolved.path;
}

void AppStore::tick() {}

Task<void> AppStore::backupTask(SyncUnit, RunRecord, std::optional<GoogleAuth>, fs::path,
                                std::shared_ptr<LinkedCancellation>) {
    co_return;
}

}  // namespace dorovuzeze
