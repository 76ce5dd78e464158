#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Parallel.hpp"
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

// Whether the second listing holds the same distinct entries as the first (the sources of
// `entries`, in listing order), whatever its order.
bool sameEntries(const std::vector<SnapshotEntry>& entries, const std::vector<SourceEntry>& second) {
    if (entries.size() == second.size()) {
        bool inOrder = true;
        for (std::size_t i = 0; i < second.size() && inOrder; ++i) inOrder = entries[i].source == second[i];
        if (inOrder) return true;
    }
    EntrySet a;
    a.reserve(entries.size());
    for (const SnapshotEntry& entry : entries) a.insert(&entry.source);
    EntrySet b;
    b.reserve(second.size());
    for (const SourceEntry& entry : second) b.insert(&entry);
    if (a.size() != b.size()) return false;
    for (const SourceEntry* entry : b) {
        if (!a.count(entry)) return false;
    }
    return true;
}

// Sorts by path, comparing code points after canonical composition.
void sortByPath(std::vector<SnapshotEntry>& entries) {
    std::vector<std::string> composed(entries.size());
    std::vector<std::pair<std::string_view, std::size_t>> keys(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].source.path;
        const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii) composed[i] = nfc(path);
        keys[i] = {ascii ? std::string_view(path) : std::string_view(composed[i]), i};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<SnapshotEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

// An entry's fingerprint (id|version|mimeType|size|md5) hashed and compared as that text, without
// making the text: a run compares every listed file with the previous snapshot.
class FingerprintText {
public:
    explicit FingerprintText(const SourceEntry& entry) {
        const auto end = std::to_chars(sizeText_, sizeText_ + sizeof sizeText_, entry.size).ptr;
        parts_ = {entry.id, entry.version, entry.mimeType, std::string_view(sizeText_, end - sizeText_),
                  entry.md5 ? std::string_view(*entry.md5) : std::string_view()};
    }
    std::size_t hash() const {
        std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the joined text
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            if (i) h = (h ^ '|') * 1099511628211ULL;
            for (unsigned char c : parts_[i]) h = (h ^ c) * 1099511628211ULL;
        }
        return static_cast<std::size_t>(h);
    }
    bool operator==(const FingerprintText& other) const {
        if (parts_ == other.parts_) return true;
        // Only a "|" inside a field lets two different field lists join to one text.
        if (!hasSeparator() && !other.hasSeparator()) return false;
        return joined() == other.joined();
    }

private:
    bool hasSeparator() const {
        return std::any_of(parts_.begin(), parts_.end(), [](std::string_view p) { return p.find('|') != p.npos; });
    }
    std::string joined() const {
        std::string text;
        for (std::size_t i = 0; i < parts_.size(); ++i) (i ? text += '|' : text) += parts_[i];
        return text;
    }
    char sizeText_[24];
    std::array<std::string_view, 5> parts_;
};

struct FingerprintHash {
    std::size_t operator()(const SourceEntry* e) const noexcept { return FingerprintText(*e).hash(); }
};
struct FingerprintEqual {
    bool operator()(const SourceEntry* a, const SourceEntry* b) const noexcept {
        return FingerprintText(*a) == FingerprintText(*b);
    }
};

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
    repository.removeAbandonedStaging();
    progress("Reading Google Drive\u2026");

    std::vector<SourceEntry> listing = source.inventory(cancel);
    BackupPaths::validateEntries(listing);

    // The new entries, one per listed item in listing order; downloaded files fill their place
    // once imported. Listed items move into them, so the listing is held only once.
    std::vector<SnapshotEntry> entries(listing.size());
    std::vector<std::size_t> downloads;  // places in `entries`, in listing order
    RunSummary summary;
    {
        const std::vector<Snapshot> history = repository.snapshots();
        const Snapshot* previous = history.empty() ? nullptr : &history.back();
        std::unordered_map<std::string_view, const SnapshotEntry*> byPath;
        std::unordered_map<const SourceEntry*, const SnapshotEntry*, FingerprintHash, FingerprintEqual> byFingerprint;
        if (previous) {
            byPath.reserve(previous->entries.size());
            byFingerprint.reserve(previous->entries.size());
            for (const SnapshotEntry& entry : previous->entries) {
                byPath.emplace(entry.source.path, &entry);
                // Only files are reused: a folder entry carries no object to refer to.
                if (!entry.source.isDirectory) byFingerprint.try_emplace(&entry.source, &entry);
            }
        }
        // The stored objects that could be reused, examined on several threads first; the walk
        // below then only reads the answers.
        ObjectFolderView objects(repository.root / "Objects");
        std::vector<const SnapshotEntry*> reusable(listing.size(), nullptr);
        forEachInParallel(listing.size(), [&](std::size_t i) {
            if (listing[i].isDirectory) return;
            const auto found = byFingerprint.find(&listing[i]);
            if (found != byFingerprint.end() && repository.hasObject(*found->second, objects)) reusable[i] = found->second;
        });
        for (std::size_t i = 0; i < listing.size(); ++i) {
            SourceEntry& entry = listing[i];
            if (!entry.isDirectory) {
                const auto atPath = byPath.find(entry.path);
                if (const SnapshotEntry* stored = reusable[i]) {
                    entries[i].objectHash = stored->objectHash;
                    entries[i].storedSize = stored->storedSize;
                    const bool samePlace =
                        atPath != byPath.end() && FingerprintEqual()(&atPath->second->source, &entry);
                    ++(samePlace ? summary.unchanged : summary.added);
                } else {
                    downloads.push_back(i);
                    ++(atPath != byPath.end() ? summary.updated : summary.added);
                }
            }
            entries[i].source = std::move(entry);
        }
        listing = {};
        if (previous) {
            std::unordered_set<std::string_view> filePaths;
            filePaths.reserve(entries.size());
            for (const SnapshotEntry& entry : entries)
                if (!entry.source.isDirectory) filePaths.insert(entry.source.path);
            for (const SnapshotEntry& entry : previous->entries) {
                if (!entry.source.isDirectory && !filePaths.count(entry.source.path)) ++summary.removed;
            }
        }
    }  // the history is not needed any more

    const UUID id = UUID::random();
    StagingRemoval staging{repository.staging(id)};
    PendingFolderFlushes objectFolders;
    for (std::size_t start = 0; start < downloads.size(); start += batchSize) {
        cancel.check();
        const std::size_t length = std::min(batchSize, downloads.size() - start);
        std::vector<SourceEntry> batch;
        batch.reserve(length);
        for (std::size_t k = start; k < start + length; ++k) batch.push_back(entries[downloads[k]].source);
        progress(batchText(start, length, downloads.size()));
        const std::vector<fs::path> files = source.download(batch, staging.folder, cancel);
        if (files.size() != length) throw BackupError("A downloaded file is missing: " + batch.front().path);
        for (std::size_t k = start; k < start + length; ++k) {
            SnapshotEntry& slot = entries[downloads[k]];
            SnapshotEntry stored = repository.importFile(files[k - start], slot.source, cancel, &objectFolders);
            summary.downloadedBytes += stored.storedSize;
            if (slot.source.isExport()) ++summary.exported;
            slot = std::move(stored);
        }
    }
    // Each folder once, however many batches filled it: the same guarantee before the commit as a
    // flush per batch, at a few hundred flushes a run instead of one per folder and batch.
    objectFolders.flush();

    progress("Verifying the backup\u2026");
    if (!sameEntries(entries, source.inventory(cancel))) {
        throw BackupError(
            "Google Drive changed while this snapshot was being made. Nothing was published; try again to capture a "
            "consistent folder listing.");
    }
    cancel.check();

    sortByPath(entries);
    const Snapshot snapshot(id, unit.id, startedAt, Date::now(), std::move(entries), summary);
    repository.commit(snapshot);
    return snapshot;
}

void BackupEngine::prune(const SyncUnit& unit, const fs::path& destination, const CancellationToken&) const {
    if (!unit.retentionDays || *unit.retentionDays < 1) return;
    const BackupRepository repository(destination, unit.id);
    const RepositoryLock lock = repository.lock();
    repository.removeAbandonedStaging();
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
