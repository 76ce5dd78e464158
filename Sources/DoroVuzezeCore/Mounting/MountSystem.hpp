#pragma once
// The mount component's seam to the system's tools.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Processes/ProcessRunner.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

// Where the component finds the outside programs it runs; tests put recording wrappers there.
struct ToolPaths {
    std::filesystem::path diskImage;  // the disk-image helper, dorovuzeze-diskimage
    std::filesystem::path lsof = "/usr/bin/lsof";
    std::filesystem::path ps = "/bin/ps";

    // The helper of the running program's bundle (the build tree's in development) and the
    // system's lsof and ps.
    static ToolPaths standard();
};

enum class MountTool { diskImage, lsof, ps };

// The component's seam to the system's tools: runs one of them to completion.
class SnapshotMountSystem {
public:
    virtual ~SnapshotMountSystem() = default;
    virtual ProcessRunner::Result run(MountTool tool, const std::vector<std::string>& arguments,
                                      const CancellationToken& cancel) = 0;
};

// Runs the tools through ProcessRunner with no extra environment.
class LiveMountSystem : public SnapshotMountSystem {
public:
    explicit LiveMountSystem(ToolPaths paths = ToolPaths::standard()) : paths_(std::move(paths)) {}
    ProcessRunner::Result run(MountTool tool, const std::vector<std::string>& arguments,
                              const CancellationToken& cancel) override;
    const ToolPaths& paths() const { return paths_; }

private:
    ToolPaths paths_;
};

}  // namespace dorovuzeze
