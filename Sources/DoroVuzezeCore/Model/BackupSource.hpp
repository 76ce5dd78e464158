#pragma once
// What a backup run downloads from.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "Model/Snapshot.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

// What a backup run downloads from. Both operations may block and throw; cancellation of the
// token surfaces as CancellationError.
class BackupSource {
public:
    virtual ~BackupSource() = default;
    // Every folder and file below the source root exactly once, paths relative to the root.
    virtual std::vector<SourceEntry> inventory(const CancellationToken& cancel) = 0;
    // At most 32 file entries; returns, in their order, where below `root` (a folder that exists)
    // each one's content is now a regular file. The names there are the source's own: a user's
    // name never reaches a destination disk, whose file system may refuse it.
    virtual std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                        const std::filesystem::path& root,
                                                        const CancellationToken& cancel) = 0;
    // How many calls of download() may run at once, each on its own thread; one by default.
    virtual std::size_t concurrentDownloads() const { return 1; }
};

}  // namespace dorovuzeze
