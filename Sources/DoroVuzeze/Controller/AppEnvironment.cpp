/*
 * Assembles the environment of the running desktop from the bundle's folders and the Linux
 * services. The GUI may register its chooser and opener first; live() picks them up, or falls back
 * to a chooser that cancels and an opener of its own. Each call builds new service objects, while
 * registered ones are shared.
 */
#include "Controller/AppEnvironment.hpp"

#include <mutex>
#include <optional>

#include "Controller/LinuxSleepInhibitors.hpp"
#include "Controller/LiveWorkspaceEvents.hpp"
#include "Controller/XdgAutostartLoginItems.hpp"
#include "Controller/XdgOpener.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "System/Bundle.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Guards the two pointers below, which installDesktop() writes and live() reads.
std::mutex desktopMutex;
std::shared_ptr<FileChooser> installedChooser;
std::shared_ptr<Opener> installedOpener;

// A chooser for programs without a GUI: every request is cancelled.
class NoChooser : public FileChooser {
public:
    std::optional<fs::path> chooseFile(const ChooserRequest&) override { return std::nullopt; }
    std::optional<fs::path> chooseFolder(const ChooserRequest&) override { return std::nullopt; }
};

}  // namespace

// Replaces both at once; a null pointer brings back the fallback for that one. Environments
// already built keep what they had.
void AppEnvironment::installDesktop(std::shared_ptr<FileChooser> chooser, std::shared_ptr<Opener> opener) {
    std::lock_guard lock(desktopMutex);
    installedChooser = std::move(chooser);
    installedOpener = std::move(opener);
}

AppEnvironment AppEnvironment::live() {
    AppEnvironment environment;
    const fs::path executable = runningExecutable();
    const Bundle bundle = Bundle::current();
    environment.resources = bundle.resources;
    environment.helpers = bundle.helpers;
    // The bundle's own rclone comes first.
    environment.rcloneCandidates = RcloneDriveSource::candidates();
    // The bundle's disk-image helper.
    environment.mountSystem = std::make_shared<LiveMountSystem>();
    {
        // Held only while the pointers are tested and copied, so both come from the same
        // installation.
        std::lock_guard lock(desktopMutex);
        environment.fileChooser = installedChooser ? installedChooser : std::make_shared<NoChooser>();
        environment.opener = installedOpener ? installedOpener : std::make_shared<XdgOpener>();
    }
    environment.loginItems = std::make_shared<XdgAutostartLoginItems>(executable);
    environment.sleepInhibitor = std::make_shared<PortalSleepInhibitor>();
    environment.workspace = std::make_shared<LiveWorkspaceEvents>();
    return environment;
}

}  // namespace dorovuzeze
