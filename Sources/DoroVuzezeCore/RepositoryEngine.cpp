#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Unicode.hpp"
#include "Repository.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr std::size_t batchSize = 32;

// Hashing and equality over all seven fields, for comparing two listings as sets.
struct EntryHash {
    std::size_t operator()(const SourceEntry* e) const noexcept {
        std::size_t h = std::hash<std::string>()(e->id);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>()(e->path));
        mix(std::hash<std::string>()(e->version));
        mix(std::hash<std::string>()(e->mimeType));
        mix(std::hash<std::int64_t>()(e->size));
        mix(e->md5 ? std::hash<std::string>()(*e->md5) : 0x51ed27);
        mix(e->isDirectory);
        return h;
    }
};
struct EntryEqual {
    bool operator()(const SourceEntry* a, const SourceEntry* b) const noexcept { return *a == *b; }
};
using EntrySet = std::unordered_set<const SourceEntry*, EntryHash, EntryEqual>;

EntrySet entrySet(const std::vector<SourceEntry>& entries) {
    EntrySet set;
    set.reserve(entries.size());
    for (const SourceEntry& entry : entries) set.insert(&entry);
    return set;
}

bool sameEntries(const std::vector<SourceEntry>& first, const std::vector<SourceEntry>& second) {
    const EntrySet a = entrySet(first);
    const EntrySet b = entrySet(second);
    if (a.size() != b.size()) return false;
    for (const SourceEntry* entry : b) {
        if (!a.count(entry)) return false;
    }
    return true;
}

// Removes the run's staging folder when the run ends, before the lock (declared earlier) goes.
struct StagingRemoval {
    fs::path folder;
    ~StagingRemoval() {
        if (!folder.empty()) removeTreeQuietly(folder);
    }
};

std::string batchText(std::size_t start, std::size_t length, std::size_t total) {
    return "Downloading " + std::to_string(start + 1) + "\u2013" + std::to_string(start + length) + " of " +
           std::to_string(total) + " changed files\u2026";
}

}  // namespace

Snapshot BackupEngine::run(const SyncUnit& unit, const fs::path& destination, BackupSource& source,
                           const Progress& progress, const CancellationToken& cancel) const {
    const Date startedAt = Date::now();
    const BackupRepository repository(destination, unit.id);
    const RepositoryLock lock = repository.lock();
    progress("Reading Google Drive\u2026");

    const std::vector<SourceEntry> listing = source.inventory(cancel);
    BackupPaths::validateEntries(listing);
    const std::vector<Snapshot> history = repository.snapshots();
    const Snapshot* previous = history.empty() ? nullptr : &history.back();

    std::unordered_map<std::string_view, const SnapshotEntry*> byPath;
    std::unordered_map<std::string, const SnapshotEntry*> byFingerprint;
    if (previous) {
        byPath.reserve(previous->entries.size());
        byFingerprint.reserve(previous->entries.size());
        for (const SnapshotEntry& entry : previous->entries) {
            byPath.emplace(entry.source.path, &entry);
            // Only files are reused: a folder entry carries no object to refer to.
            if (!entry.source.isDirectory) byFingerprint.try_emplace(entry.source.fingerprint(), &entry);
        }
    }

    std::vector<SnapshotEntry> entries;
    entries.reserve(listing.size());
    std::vector<SourceEntry> downloads;
    RunSummary summary;
    for (const SourceEntry& entry : listing) {
        if (entry.isDirectory) {
            entries.push_back(SnapshotEntry{entry, std::nullopt, 0});
            continue;
        }
        const std::string fingerprint = entry.fingerprint();
        const auto atPath = byPath.find(entry.path);
        const auto reusable = byFingerprint.find(fingerprint);
        if (reusable != byFingerprint.end() && repository.hasObject(*reusable->second)) {
            entries.push_back(SnapshotEntry{entry, reusable->second->objectHash, reusable->second->storedSize});
            const bool samePlace = atPath != byPath.end() && atPath->second->source.fingerprint() == fingerprint;
            ++(samePlace ? summary.unchanged : summary.added);
        } else {
            downloads.push_back(entry);
            ++(atPath != byPath.end() ? summary.updated : summary.added);
        }
    }
    if (previous) {
        std::unordered_set<std::string_view> filePaths;
        filePaths.reserve(listing.size());
        for (const SourceEntry& entry : listing)
            if (!entry.isDirectory) filePaths.insert(entry.path);
        for (const SnapshotEntry& entry : previous->entries) {
            if (!entry.source.isDirectory && !filePaths.count(entry.source.path)) ++summary.removed;
        }
    }

    const UUID id = UUID::random();
    StagingRemoval staging{repository.staging(id)};
    for (std::size_t start = 0; start < downloads.size(); start += batchSize) {
        cancel.check();
        const std::size_t length = std::min(batchSize, downloads.size() - start);
        const std::vector<SourceEntry> batch(downloads.begin() + static_cast<std::ptrdiff_t>(start),
                                             downloads.begin() + static_cast<std::ptrdiff_t>(start + length));
        progress(batchText(start, length, downloads.size()));
        source.download(batch, staging.folder, cancel);
        for (const SourceEntry& entry : batch) {
            SnapshotEntry stored = repository.importFile(staging.folder / entry.path, entry, cancel);
            summary.downloadedBytes += stored.storedSize;
            if (entry.isExport()) ++summary.exported;
            entries.push_back(std::move(stored));
        }
    }

    progress("Verifying the backup\u2026");
    const std::vector<SourceEntry> second = source.inventory(cancel);
    if (!sameEntries(listing, second)) {
        throw BackupError(
            "Google Drive changed while this snapshot was being made. Nothing was published; try again to capture a "
            "consistent folder listing.");
    }
    cancel.check();

    std::sort(entries.begin(), entries.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
        return compareNFC(a.source.path, b.source.path) < 0;
    });
    const Snapshot snapshot(id, unit.id, startedAt, Date::now(), std::move(entries), summary);
    repository.commit(snapshot);
    return snapshot;
}

void BackupEngine::prune(const SyncUnit& unit, const fs::path& destination, const CancellationToken&) const {
    if (!unit.retentionDays || *unit.retentionDays < 1) return;
    const BackupRepository repository(destination, unit.id);
    const RepositoryLock lock = repository.lock();
    const Date cutoff = Date::now().adding(-static_cast<double>(*unit.retentionDays) * 86400.0);
    repository.prune(cutoff);
}

void BackupEngine::restore(const Snapshot& snapshot, const SyncUnit& unit, const fs::path& destination,
                           const fs::path& to, const CancellationToken& cancel) const {
    const BackupRepository repository(destination, unit.id);
    const RepositoryLock lock = repository.lock();
    repository.restore(snapshot, to, cancel);
}

}  // namespace dorovuzeze
