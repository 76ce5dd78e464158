#pragma once
// Downloads of one run stored by content, a group at a time.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "System/Cancellation.hpp"
#include "System/Files.hpp"

namespace dorovuzeze {

// Stores the downloads of one run by content, a group of files at a time and several groups at
// once: each file is read once for its checks and made private, the group's bytes reach stable
// storage together (see GroupFlush), and only then is each file moved into place. The folders
// that received entries are added to `folders`, for the caller to flush once before a commit.
// Caller holds the repository's lock for the importer's life.
class ObjectImporter {
public:
    ObjectImporter(const BackupRepository& repository, PendingFolderFlushes& folders);
    ~ObjectImporter();
    ObjectImporter(const ObjectImporter&) = delete;
    ObjectImporter& operator=(const ObjectImporter&) = delete;

    // importFile for each file and its listing entry, with the result of importing them one after
    // another: the entries in order, or the first failing file's error.
    std::vector<SnapshotEntry> importFiles(const std::vector<std::filesystem::path>& files,
                                           const std::vector<SourceEntry>& sources, const CancellationToken& cancel);
    // How many groups are worth storing at once for each one being downloaded.
    std::size_t groupsPerDownload() const;

private:
    // Moves one checked file into place, or checks the object already there.
    SnapshotEntry store(const std::filesystem::path& at, const SourceEntry& source, const FileDigest& content,
                        const CancellationToken& cancel);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dorovuzeze
