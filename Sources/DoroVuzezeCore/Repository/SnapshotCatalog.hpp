#pragma once
// A repository's history kept in the cache between calls.
#include <memory>
#include <optional>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileVersion.hpp"
#include "Repository/SnapshotEntries.hpp"
#include "Repository/SnapshotFiles.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Cancellation.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

// The history of one repository as its snapshot files show it, kept in the cache between calls:
// each file's record and the table of which snapshots refer to which objects. Opening it reads
// and checks every file the cache has not seen in its present form.
class SnapshotCatalog {
public:
    struct Options {
        bool keepLatestEntries = false;  // keep the latest snapshot's entries when its file is read
        // Files read at once; each holds about two and a half times its size while it is read.
        unsigned readingThreads = 4;
    };
    // Reads what it must. A bad file throws as snapshots() would for it, the first failure in
    // listing order; what was learnt from the other files is kept in the cache all the same.
    // Cancellation stops the reading between files with the cancellation error.
    static SnapshotCatalog open(const BackupRepository& repository, Options options,
                                const CancellationToken& cancel = {});
    ~SnapshotCatalog();
    SnapshotCatalog(SnapshotCatalog&&) noexcept;
    SnapshotCatalog& operator=(SnapshotCatalog&&) noexcept;

    // Every snapshot, oldest completion first; equal completions in listing order.
    std::vector<const SnapshotRecord*> records() const;
    // The storage figures of the whole history, equal to BackupStorageUsage::measure of snapshots().
    BackupStorageUsage usage() const;
    // The latest snapshot's entries (nothing without snapshots), from the cache when it holds them
    // for the file as it is, else read from the file. Hands them over: a second call reads again.
    std::optional<SnapshotEntries> takeLatestEntries();
    // The distinct objects that the files of the snapshots with these ids refer to, sorted.
    std::vector<ObjectUse> objectsUsedBy(const std::vector<UUID>& ids) const;
    // Whether a folder entry of one of these snapshots carries an object reference.
    bool hasFolderReferences(const std::vector<UUID>& ids) const;

    // Works out what add() needs of the entries of a snapshot about to be published and writes
    // them aside, so that this can run while the run does other work. No other call of the catalog
    // may run meanwhile.
    void prepare(const std::vector<SnapshotEntry>& entries);
    // Records a snapshot just published by this process, and keeps its entries as the latest;
    // what prepare() worked out is taken to be of these entries.
    void add(const Snapshot& snapshot, const FileVersion& file);
    // Forgets snapshots whose files were removed.
    void remove(const std::vector<UUID>& ids);
    // Writes the cache; failures only cost time later.
    void save() noexcept;
    // Removes the cache, found wrong about the files: the next opening reads every file again, and
    // nothing of this catalog is saved.
    void discard() noexcept;

    struct State;

private:
    explicit SnapshotCatalog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dorovuzeze
