/*
 * Finds the space a history takes by walking its snapshots in measuring order and charging each
 * distinct object to the first snapshot that refers to it. Sorting comes first because that order
 * decides who is charged, and also which snapshot is the baseline and which the latest. One table
 * of object sizes is shared by the whole walk, and an entry that breaks the rules ends it with the
 * unknown value.
 */
#include "Repository/StorageUsage.hpp"

#include <algorithm>
#include <string_view>

#include "Model/Snapshot.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

bool BackupStorageUsage::measuresBefore(Date completedA, Date startedA, const UUID& idA, Date completedB, Date startedB,
                                        const UUID& idB) {
    if (completedA != completedB) return completedA < completedB;
    if (startedA != startedB) return startedA < startedB;
    // The upper-case hexadecimal text orders as the bytes do.
    return idA < idB;
}

BackupStorageUsage BackupStorageUsage::measure(const std::vector<Snapshot>& snapshots) {
    std::vector<const Snapshot*> order;
    order.reserve(snapshots.size());
    for (const Snapshot& snapshot : snapshots) order.push_back(&snapshot);
    std::stable_sort(order.begin(), order.end(), [](const Snapshot* a, const Snapshot* b) {
        return measuresBefore(a->completedAt, a->startedAt, a->id, b->completedAt, b->startedAt, b->id);
    });

    BackupStorageUsage usage;
    std::int64_t total = 0;
    // Keys are views into the snapshots' own strings, so nothing is copied. With A = {x 10, y 5}
    // and B = {x 10, z 7}, A gets logical 15 and incremental 15, B gets 17 and 7, and the total is
    // 22.
    std::unordered_map<std::string_view, std::int64_t> sizes;
    for (std::size_t index = 0; index < order.size(); ++index) {
        std::int64_t logical = 0, incremental = 0;
        for (const SnapshotEntry& entry : order[index]->entries) {
            if (entry.source.isDirectory) continue;
            if (entry.storedSize < 0 || !entry.objectHash) return BackupStorageUsage();
            if (__builtin_add_overflow(logical, entry.storedSize, &logical)) return BackupStorageUsage();
            const auto [recorded, isNew] = sizes.try_emplace(*entry.objectHash, entry.storedSize);
            if (!isNew) {
                if (recorded->second != entry.storedSize) return BackupStorageUsage();
                continue;
            }
            if (__builtin_add_overflow(total, entry.storedSize, &total) ||
                __builtin_add_overflow(incremental, entry.storedSize, &incremental)) {
                return BackupStorageUsage();
            }
        }
        usage.bySnapshot[order[index]->id] = SnapshotStorageUsage{logical, incremental, index == 0};
        // Without snapshots this is never reached: the total is then 0 while the latest size stays
        // absent.
        if (index + 1 == order.size()) usage.latestSnapshotBytes = logical;
    }
    usage.totalRetainedBytes = total;
    return usage;
}

}  // namespace dorovuzeze
