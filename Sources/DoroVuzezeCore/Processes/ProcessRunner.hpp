#pragma once
// The one runner through which the system starts outside programs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "System/Base64.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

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

}  // namespace dorovuzeze
