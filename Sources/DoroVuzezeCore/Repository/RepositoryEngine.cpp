#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Model/BackupPaths.hpp"
#include "Model/BackupSource.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/ObjectFolderView.hpp"
#include "Repository/ObjectImporter.hpp"
#include "Repository/ObjectKey.hpp"
#include "Repository/SnapshotCatalog.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "System/ASCII.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
#include "System/Unicode.hpp"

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
        const bool ascii =
            std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii) composed[i] = nfc(path);
        keys[i] = {ascii ? std::string_view(path) : std::string_view(composed[i]), i};
    }
    // Listings come sorted already.
    if (std::is_sorted(keys.begin(), keys.end())) return;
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
    explicit FingerprintText(const SourceEntry& entry)
        : FingerprintText(entry.id, entry.version, entry.mimeType, entry.size,
                          entry.md5 ? std::optional<std::string_view>(*entry.md5) : std::nullopt) {}
    FingerprintText(std::string_view id, std::string_view version, std::string_view mimeType, std::int64_t size,
                    std::optional<std::string_view> md5) {
        const auto end = std::to_chars(sizeText_, sizeText_ + sizeof sizeText_, size).ptr;
        parts_ = {id, version, mimeType, std::string_view(sizeText_, end - sizeText_),
                  md5.value_or(std::string_view())};
    }
    FingerprintText(const FingerprintText&) = delete;
    FingerprintText& operator=(const FingerprintText&) = delete;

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

// The previous snapshot's entries, found by path and, for files, by fingerprint (the first entry
// of each fingerprint), through two flat hash tables.
class PreviousSnapshot {
public:
    static constexpr std::size_t none = SIZE_MAX;

    explicit PreviousSnapshot(SnapshotEntries entries) : entries_(std::move(entries)) {
        std::size_t capacity = 16;
        while (capacity < entries_.size() * 2) capacity *= 2;
        byPath_.assign(capacity, Slot{});
        byFingerprint_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            insert(byPath_, std::hash<std::string_view>()(entries_.path(i)), i,
                   [&](std::size_t k) { return entries_.path(k) == entries_.path(i); });
            // Only files are reused: a folder entry carries no object to refer to.
            if (entries_.isDirectory(i)) continue;
            const FingerprintText fingerprint = fingerprintOf(i);
            insert(byFingerprint_, fingerprint.hash(), i,
                   [&](std::size_t k) { return fingerprintOf(k) == fingerprint; });
        }
    }

    const SnapshotEntries& entries() const { return entries_; }
    FingerprintText fingerprintOf(std::size_t i) const {
        return FingerprintText(entries_.id(i), entries_.version(i), entries_.mimeType(i), entries_.sourceSize(i),
                               entries_.md5(i));
    }
    std::size_t atPath(std::string_view path) const {
        return find(byPath_, std::hash<std::string_view>()(path),
                    [&](std::size_t k) { return entries_.path(k) == path; });
    }
    std::size_t withFingerprint(const FingerprintText& fingerprint) const {
        return find(byFingerprint_, fingerprint.hash(), [&](std::size_t k) { return fingerprintOf(k) == fingerprint; });
    }

private:
    struct Slot {
        std::uint32_t index = 0;  // entry + 1; 0 is free
        std::uint32_t hash = 0;
    };
    template <typename Same>
    void insert(std::vector<Slot>& table, std::size_t hash, std::size_t entry, Same&& same) {
        for (std::size_t k = hash & mask_;; k = (k + 1) & mask_) {
            Slot& slot = table[k];
            if (slot.index == 0) {
                slot = Slot{static_cast<std::uint32_t>(entry + 1), static_cast<std::uint32_t>(hash)};
                return;
            }
            if (slot.hash == static_cast<std::uint32_t>(hash) && same(slot.index - 1)) return;  // the first stays
        }
    }
    template <typename Same>
    std::size_t find(const std::vector<Slot>& table, std::size_t hash, Same&& same) const {
        for (std::size_t k = hash & mask_;; k = (k + 1) & mask_) {
            const Slot& slot = table[k];
            if (slot.index == 0) return none;
            if (slot.hash == static_cast<std::uint32_t>(hash) && same(slot.index - 1)) return slot.index - 1;
        }
    }

    SnapshotEntries entries_;
    std::vector<Slot> byPath_;
    std::vector<Slot> byFingerprint_;
    std::size_t mask_ = 0;
};

// Removes the run's staging folder when the run ends, before the lock (declared earlier) goes.
struct StagingRemoval {
    fs::path folder;
    ~StagingRemoval() {
        if (!folder.empty()) removeTreeQuietly(folder);
    }
};

// Downloads batches a few at a time (as many as the source allows) and stores each one's files once
// it is downloaded, while the next ones download: a few more batches than download at once may be
// storing, so that their flushes reach the disk together. Each batch runs on one of a fixed set of
// threads with its own cancellation; the stored entries come back in the order the batches were
// started. A failed batch ends the batches started after it at once; the ones before it still
// finish, so that the earliest failure is the one reported. Every batch has ended when this goes.
class BatchDownloads {
public:
    // Stores a downloaded batch's files, the entries in the batch's order.
    using Store = std::function<std::vector<SnapshotEntry>(
        const std::vector<SourceEntry>& batch, const std::vector<fs::path>& files, const CancellationToken& cancel)>;

    BatchDownloads(BackupSource& source, const fs::path& staging, Store store, const CancellationToken& cancel,
                   std::size_t downloading, std::size_t inFlight)
        : source_(source), staging_(staging), store_(std::move(store)), cancel_(cancel), downloading_(downloading),
          inFlight_(inFlight) {
        for (std::size_t t = 0; t < inFlight; ++t) threads_.emplace_back([this] { work(); });
    }
    BatchDownloads(const BatchDownloads&) = delete;
    BatchDownloads& operator=(const BatchDownloads&) = delete;
    ~BatchDownloads() {
        {
            std::lock_guard lock(mutex_);
            for (const auto& download : downloads_) download->stop.cancel();
            closing_ = true;
        }
        queued_.notify_all();
        threads_.clear();  // joins
    }

    // Whether another batch may start: fewer are waiting or downloading than may download at once,
    // none has failed, and not too many are storing.
    bool hasRoom() {
        std::lock_guard lock(mutex_);
        return roomLocked();
    }

    void start(std::vector<SourceEntry> batch) {
        auto download = std::make_unique<Download>();
        Download& started = *download;
        started.batch = std::move(batch);
        started.forward.emplace(cancel_, [&started] { started.stop.cancel(); });
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(&started);
            downloads_.push_back(std::move(download));
            ++notDownloaded_;
        }
        queued_.notify_one();
    }

    // Waits for the earliest batch in flight and returns its stored entries, or throws its error;
    // returns nothing first when `forRoom` and another batch may start.
    std::optional<std::vector<SnapshotEntry>> takeFirst(bool forRoom) {
        std::unique_ptr<Download> first;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                for (std::size_t k = 0; k < downloads_.size(); ++k) {
                    if (downloads_[k]->done && downloads_[k]->error) {
                        for (std::size_t later = k + 1; later < downloads_.size(); ++later)
                            downloads_[later]->stop.cancel();
                        break;
                    }
                }
                if (downloads_.front()->done) break;
                if (forRoom && roomLocked()) return std::nullopt;
                changed_.wait(lock);
            }
            first = std::move(downloads_.front());
            downloads_.pop_front();
        }
        if (first->error) std::rethrow_exception(first->error);
        return std::move(first->stored);
    }

private:
    struct Download {
        std::vector<SourceEntry> batch;
        CancellationSource stop;
        std::optional<CancellationCallback> forward;  // the run's cancellation reaches `stop`
        std::vector<SnapshotEntry> stored;
        std::exception_ptr error;
        bool done = false;
    };

    bool roomLocked() const { return !failing_ && notDownloaded_ < downloading_ && downloads_.size() < inFlight_; }

    // One batch thread: takes the batches in the order they were started.
    void work() {
        for (;;) {
            Download* download = nullptr;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
                if (closing_) return;
                download = waiting_.front();
                waiting_.pop_front();
            }
            std::vector<SnapshotEntry> stored;
            std::exception_ptr error;
            bool downloaded = false;
            auto downloadEnded = [&] {
                std::lock_guard lock(mutex_);
                --notDownloaded_;
                downloaded = true;
                changed_.notify_all();
            };
            try {
                const CancellationToken token = download->stop.token();
                const std::vector<fs::path> files = source_.download(download->batch, staging_, token);
                downloadEnded();
                if (files.size() != download->batch.size()) {
                    throw BackupError(missingDownloadMessage(download->batch.front().path));
                }
                stored = store_(download->batch, files, token);
            } catch (...) {
                error = std::current_exception();
            }
            if (!downloaded) downloadEnded();
            std::lock_guard lock(mutex_);
            download->stored = std::move(stored);
            download->error = error;
            download->done = true;
            if (error) failing_ = true;
            changed_.notify_all();
        }
    }

    BackupSource& source_;
    const fs::path staging_;
    Store store_;
    const CancellationToken& cancel_;
    const std::size_t downloading_;                    // batches downloading at once, at most
    const std::size_t inFlight_;                       // batches started and not yet taken, at most
    std::deque<std::unique_ptr<Download>> downloads_;  // started, not yet taken
    std::deque<Download*> waiting_;                    // started, not yet begun by a thread
    std::size_t notDownloaded_ = 0;                    // started, their download not yet ended
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable changed_;  // a download or a batch ended
    bool failing_ = false;
    bool closing_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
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
    // A folder whose creation was cut short is this unit's own; a missing or empty one is never
    // made into a repository here.
    repository.finishUnfinishedCreation();
    const RepositoryLock lock = repository.lock();
    repository.removeAbandonedStaging();
    progress("Reading Google Drive\u2026");
    std::vector<SourceEntry> listing;

    // The history is read while the source is listed. What goes wrong there is reported after the
    // listing and its checks, where a run that read the history afterwards would meet it; a
    // listing that fails or is cancelled stops the reading at once.
    std::optional<SnapshotCatalog> catalog;
    std::optional<SnapshotEntries> latest;
    std::exception_ptr historyError;
    {
        CancellationSource stopReading;
        const CancellationCallback forward(cancel, [&stopReading] { stopReading.cancel(); });
        std::jthread reader([&] {
            try {
                // One file fewer at a time than a listing: the source's listing is in memory too.
                catalog.emplace(SnapshotCatalog::open(repository, {.keepLatestEntries = true, .readingThreads = 3},
                                                      stopReading.token()));
                latest = catalog->takeLatestEntries();
            } catch (...) {
                historyError = std::current_exception();
            }
        });
        struct StopUnlessRead {
            CancellationSource& source;
            std::jthread& reader;
            bool read = false;
            ~StopUnlessRead() {
                if (!read) source.cancel();
            }
        } stopUnlessRead{stopReading, reader};

        std::vector<SourceEntry> listed = source.inventory(cancel);
        BackupPaths::validateEntries(listed);
        stopUnlessRead.read = true;
        reader.join();
        listing = std::move(listed);
    }
    if (historyError) std::rethrow_exception(historyError);

    // The new entries, one per listed item in listing order; downloaded files fill their place
    // once imported. Listed items move into them, so the listing is held only once.
    std::vector<SnapshotEntry> entries(listing.size());
    std::vector<std::size_t> downloads;  // places in `entries`, in listing order
    RunSummary summary;
    if (latest) {
        if (latest->size() >= UINT32_MAX) throw std::length_error("snapshot too large");
        const PreviousSnapshot previous(std::move(*latest));
        latest.reset();
        const SnapshotEntries& before = previous.entries();
        // The stored objects that could be reused, examined on several threads first; the walk
        // below then only reads the answers.
        ObjectFolderView objects(repository.root / "Objects");
        std::vector<std::size_t> reusable(listing.size(), PreviousSnapshot::none);
        forEachInParallel(listing.size(), [&](std::size_t i) {
            if (listing[i].isDirectory) return;
            const std::size_t found = previous.withFingerprint(FingerprintText(listing[i]));
            if (found == PreviousSnapshot::none) return;
            const std::string reference = referenceText(*before.reference(found));
            if (BackupRepository::hasObject(reference, before.storedSize(found), objects)) reusable[i] = found;
        });
        std::vector<bool> stillAFile(before.size(), false);  // previous files whose path holds a file now
        for (std::size_t i = 0; i < listing.size(); ++i) {
            SourceEntry& entry = listing[i];
            if (!entry.isDirectory) {
                const std::size_t atPath = previous.atPath(entry.path);
                if (atPath != PreviousSnapshot::none) stillAFile[atPath] = true;
                if (const std::size_t stored = reusable[i]; stored != PreviousSnapshot::none) {
                    entries[i].objectHash = referenceText(*before.reference(stored));
                    entries[i].storedSize = before.storedSize(stored);
                    const bool samePlace =
                        atPath != PreviousSnapshot::none && previous.fingerprintOf(atPath) == FingerprintText(entry);
                    ++(samePlace ? summary.unchanged : summary.added);
                } else {
                    downloads.push_back(i);
                    ++(atPath != PreviousSnapshot::none ? summary.updated : summary.added);
                }
            }
            entries[i].source = std::move(entry);
        }
        for (std::size_t k = 0; k < before.size(); ++k) {
            if (!before.isDirectory(k) && !stillAFile[k]) ++summary.removed;
        }
    } else {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (!listing[i].isDirectory) {
                downloads.push_back(i);
                ++summary.added;
            }
            entries[i].source = std::move(listing[i]);
        }
    }
    listing = {};

    const UUID id = UUID::random();
    StagingRemoval staging{repository.staging(id)};
    PendingFolderFlushes objectFolders;
    try {
        // A batch's files are verified and stored together on the shared workers, so that their
        // flushes reach the disk together; a failure is that of the first failing file, as one
        // after another.
        ObjectImporter importer(repository, objectFolders);
        auto store = [&importer](const std::vector<SourceEntry>& batch, const std::vector<fs::path>& files,
                                 const CancellationToken& stop) { return importer.importFiles(files, batch, stop); };
        const std::size_t concurrent = std::max<std::size_t>(1, source.concurrentDownloads());
        const std::size_t batches = (downloads.size() + batchSize - 1) / batchSize;
        BatchDownloads inFlight(source, staging.folder, store, cancel, concurrent,
                                std::min(concurrent * importer.groupsPerDownload(), batches));
        std::size_t next = 0;  // the first download of the next batch to start
        for (std::size_t start = 0; start < downloads.size();) {
            while (next < downloads.size() && inFlight.hasRoom()) {
                cancel.check();
                const std::size_t length = std::min(batchSize, downloads.size() - next);
                std::vector<SourceEntry> batch;
                batch.reserve(length);
                for (std::size_t k = next; k < next + length; ++k) batch.push_back(entries[downloads[k]].source);
                progress(batchText(next, length, downloads.size()));
                inFlight.start(std::move(batch));
                next += length;
            }
            std::optional<std::vector<SnapshotEntry>> stored = inFlight.takeFirst(next < downloads.size());
            if (!stored) continue;  // another batch may start downloading
            for (std::size_t k = 0; k < stored->size(); ++k) {
                SnapshotEntry& slot = entries[downloads[start + k]];
                summary.downloadedBytes += (*stored)[k].storedSize;
                if (slot.source.isExport()) ++summary.exported;
                slot = std::move((*stored)[k]);
            }
            start += stored->size();
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        // Batches store while the next ones download, so a repository removed or unplugged meanwhile
        // may first show as a download that vanished before its import: once every batch has
        // stopped, a repository that is gone is the cause to tell.
        if (kindOf(failure) == ErrorKind::destinationUnavailable) throw destinationWentAwayError();
        try {
            repository.validate();
        } catch (const UserError& error) {
            if (error.kind() == ErrorKind::destinationUnavailable) throw destinationWentAwayError();
            throw;
        } catch (const FileError&) {
            throw destinationWentAwayError();
        }
        throw;
    }
    // Each folder once, however many batches filled it: the same guarantee before the commit as a
    // flush per batch, at a few hundred flushes a run instead of one per folder and batch.
    objectFolders.flush();

    progress("Verifying the backup\u2026");
    sortByPath(entries);
    // What the cache keeps of the snapshot is worked out while the source is listed again.
    std::jthread preparing([&] {
        try {
            catalog->prepare(entries);
        } catch (const std::exception&) {
            // add() works it out again.
        }
    });
    if (!sameEntries(entries, source.inventory(cancel))) {
        throw BackupError(
            "Google Drive changed while this snapshot was being made. Nothing was published; try again to capture a "
            "consistent folder listing.");
    }
    cancel.check();
    preparing.join();

    const Snapshot snapshot(id, unit.id, startedAt, Date::now(), std::move(entries), summary);
    // The paths are those of the first listing, checked above.
    const FileVersion file = repository.commitChecked(snapshot);
    try {
        catalog->add(snapshot, file);
        catalog->save();
    } catch (const std::exception&) {
        // The snapshot is published; a cache that missed it reads its file next time.
    }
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
