#pragma once
// The backup engine: runs, prunes and restores.
#include <filesystem>
#include <functional>
#include <string>

#include "Model/BackupSource.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

// Turns a source listing into a published snapshot, prunes history and restores. It keeps no
// state, so calls may overlap (a restore while a run waits for its source); the repository lock
// keeps operations on one repository apart, across processes too. Every operation validates and
// locks the unit's repository first and releases the lock on every path.
class BackupEngine {
public:
    // Receives each progress text on the engine's thread; the run waits for it to return.
    using Progress = std::function<void(const std::string&)>;

    BackupEngine() = default;

    // Lists the source, downloads what the repository lacks in batches of 32 into a private
    // staging folder (as many batches at once as the source allows, the earliest failure the one
    // reported), stores it by content, lists again and publishes the snapshot only when both
    // listings agree. The staging folder is removed before the lock is released, whatever happens.
    Snapshot run(const SyncUnit& unit, const std::filesystem::path& destination, BackupSource& source,
                 const Progress& progress, const CancellationToken& cancel = {}) const;
    // Removes history older than the unit's retention days; does nothing at all, without touching
    // the destination, when they are absent or below 1. Once started a prune runs to its end.
    void prune(const SyncUnit& unit, const std::filesystem::path& destination,
               const CancellationToken& cancel = {}) const;
    // Restores a snapshot into `to`, a folder that must not exist yet.
    void restore(const Snapshot& snapshot, const SyncUnit& unit, const std::filesystem::path& destination,
                 const std::filesystem::path& to, const CancellationToken& cancel = {}) const;
};

}  // namespace dorovuzeze
