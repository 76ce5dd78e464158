#pragma once
// How much space a unit's history takes, computed from its snapshot records alone.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Model/Snapshot.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

struct SnapshotStorageUsage {
    std::int64_t logicalBytes = 0;      // every file entry's stored size, shared objects counted per entry
    std::int64_t incrementalBytes = 0;  // objects this snapshot is the first to refer to
    bool isBaseline = false;            // the first snapshot in measuring order

    bool operator==(const SnapshotStorageUsage&) const = default;
};

struct BackupStorageUsage {
    std::optional<std::int64_t> totalRetainedBytes;             // every distinct object once; absent when unknown
    std::optional<std::int64_t> latestSnapshotBytes;            // absent when unknown or without snapshots
    std::unordered_map<UUID, SnapshotStorageUsage> bySnapshot;  // empty when unknown

    // The unknown value.
    BackupStorageUsage() = default;

    // Never fails: records that do not allow an exact answer (a negative size, a file without an
    // object, one object recorded with two sizes, an overflow) give the unknown value. The order
    // of `snapshots` does not matter.
    static BackupStorageUsage measure(const std::vector<Snapshot>& snapshots);
    // Measuring order: the earlier completion first, then the earlier start, then the smaller id text.
    static bool measuresBefore(Date completedA, Date startedA, const UUID& idA, Date completedB, Date startedB,
                               const UUID& idB);

    bool operator==(const BackupStorageUsage&) const = default;
};

}  // namespace dorovuzeze
