#pragma once
// Child processes: the one runner through which the system starts outside programs, and the
// rclone download source built on it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriveAPI.hpp"
#include "GoogleOAuth.hpp"
#include "Models.hpp"
#include "Platform/Base64.hpp"
#include "Platform/Cancellation.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Child-process runner

namespace ProcessRunner {

// The most output a run keeps; a program that writes more fails its run.
inline constexpr std::size_t outputSizeLimit = 64'000'000;

struct Result {
    // The program's exit code, or the number of the signal that ended it.
    std::int32_t status = 0;
    // Standard output and standard error together, in the order the child wrote them.
    Bytes output;
    // The number of the signal that ended it; 0 when it exited.
    std::int32_t signal = 0;

    std::string outputText() const { return std::string(output.begin(), output.end()); }
    bool operator==(const Result&) const = default;
};

// Runs `executable` (an absolute path, never searched for) with `arguments` and waits for it to
// exit. The child gets /dev/null as standard input, one private scratch file as standard output
// and error, and no other descriptor. Its environment is this process's, without the inherited
// variables whose names begin with "RCLONE_", plus `environment` (given values win).
// A non-zero status is returned like any other. Cancellation before the launch starts nothing;
// during the run it sends SIGTERM and waits for the child to exit; either way CancellationError
// is thrown. Platform failures (scratch folder, launch, reading the output) throw FileError.
Result run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
           const std::map<std::string, std::string>& environment, const CancellationToken& cancel);

}  // namespace ProcessRunner

// ---------------------------------------------------------------------------------------------
// rclone download source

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
