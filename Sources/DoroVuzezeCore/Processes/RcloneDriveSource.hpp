#pragma once
// The rclone download source of a unit.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "Google/DriveAPI.hpp"
#include "Model/BackupSource.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

// The backup source of one unit: lists its Drive folder through the Drive client and downloads
// file content with `rclone backend copyid`, one run per batch of at most 32 files. rclone gets
// its whole configuration on the command line and in its environment; nothing is written for it.
class RcloneDriveSource : public BackupSource {
public:
    RcloneDriveSource(DriveAPI api, DriveLocation location, std::filesystem::path executable)
        : api(std::move(api)), location(std::move(location)), executable(std::move(executable)) {}

    DriveAPI api;
    DriveLocation location;
    std::filesystem::path executable;

    // The first regular, executable file among `candidates()` (links followed); nothing is run.
    static std::optional<std::filesystem::path> locate();
    static std::optional<std::filesystem::path> locate(const std::vector<std::filesystem::path>& candidates);
    // The helpers folder of the installation, then the usual places, then Debian's package.
    static std::vector<std::filesystem::path> candidates();

    // The Drive inventory of `location`, with its failures.
    std::vector<SourceEntry> inventory(const CancellationToken& cancel) override;
    // Writes every file entry into a fresh folder of its batch inside `root`, which is never made
    // (one that is gone fails with the destination-unavailable message), under a name made of
    // its place in the batch and its Drive id in letters, digits, "_" and "-" alone, and returns
    // those paths (an empty one for a folder entry). rclone rewrites some characters of the names
    // it writes, and FAT, exFAT and NTFS disks refuse others, so the user's names never reach
    // either. Each batch gets a freshly requested token. An unsafe path fails before its batch
    // runs; an exit status other than 0 fails with the batch message and no further batch runs.
    std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                const std::filesystem::path& root,
                                                const CancellationToken& cancel) override;
    // Batches fetched at once, each by its own rclone child: a stream fetches one file after
    // another, a few a second for small files, while four stay far below Google's per-user quotas.
    std::size_t concurrentDownloads() const override { return 4; }
};

}  // namespace dorovuzeze
