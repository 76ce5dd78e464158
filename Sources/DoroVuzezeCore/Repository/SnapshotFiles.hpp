#pragma once
// Snapshot files read and checked, on several threads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "System/Cancellation.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

// One snapshot file as the listing knows it once it passed the checks.
struct SnapshotRecord {
    Snapshot snapshot;  // without entries
    FileVersion file;
    std::int64_t logicalBytes = 0;  // the storage figures' full size of the snapshot
    bool sizesKnown = true;         // no negative stored size and no overflow among its files
    bool folderReferences = false;  // a folder entry carries an object reference
};

// An object that a snapshot's files refer to, at the size they record for it.
struct ObjectUse {
    ObjectKey key{};
    std::int64_t size = 0;

    bool operator==(const ObjectUse&) const = default;
    // By key byte for byte, then by size; the first eight bytes compared as one number.
    friend bool operator<(const ObjectUse& a, const ObjectUse& b) {
        std::uint64_t x, y;
        std::memcpy(&x, a.key.data(), 8);
        std::memcpy(&y, b.key.data(), 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
        if (const int order = std::memcmp(a.key.data() + 8, b.key.data() + 8, a.key.size() - 8)) return order < 0;
        return a.size < b.size;
    }
};

// What the catalog learns from reading one snapshot file.
struct SnapshotFileSummary {
    SnapshotRecord record;
    std::vector<ObjectUse> uses;             // of its file entries: distinct, sorted
    std::optional<SnapshotEntries> entries;  // when asked for
};

// A file of "Snapshots" to read.
struct SnapshotFileToRead {
    std::string name;
    unsigned char type = 0;    // the listing's d_type
    std::size_t position = 0;  // in the folder's listing
    bool keepEntries = false;
    std::optional<FileVersion> checked;  // the file passed the checks at this version
};

// Reads the files on several threads, in the order given, with the checks of snapshots() unless
// a file is still at its `checked` version; each summary reaches `take` in that order, one at a
// time. The first failure by listing position is thrown, once every file before it was read;
// cancellation skips the files not begun.
void readSnapshotSummaries(const BackupRepository& repository, const std::vector<SnapshotFileToRead>& files,
                           unsigned threads, const CancellationToken& cancel,
                           const std::function<void(std::size_t, SnapshotFileSummary&)>& take);
// One listed snapshot's entries or whole record, the checks made in the same way; a file that is
// gone since throws the platform's error.
SnapshotEntries readSnapshotEntries(const BackupRepository& repository, const UUID& id,
                                    const std::optional<FileVersion>& checked);
Snapshot readSnapshot(const BackupRepository& repository, const UUID& id, const std::optional<FileVersion>& checked);

}  // namespace dorovuzeze
