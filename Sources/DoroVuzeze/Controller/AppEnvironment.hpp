#pragma once
// What the controller needs of the desktop around it: the installed resources and helpers,
// Google's addresses, where rclone may be, the mount tools, choosers, the opener, the login item,
// the sleep inhibitor, system events, the clock and its timings. AppEnvironment::live() is the
// real desktop; tests build their own.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Controller/FileChooser.hpp"
#include "Controller/LoginItemService.hpp"
#include "Controller/Opener.hpp"
#include "Controller/SleepInhibitor.hpp"
#include "Controller/WorkspaceEvents.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Mounting/MountSystem.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/JSONFile.hpp"

namespace dorovuzeze {

struct AppTimings {
    std::chrono::milliseconds tick{30'000};              // the scheduler clock
    std::chrono::milliseconds mountDebounce{350};        // merging of reconciliation requests
    std::chrono::milliseconds unmountFollowUp{700};      // the second request after an unmount
    std::chrono::milliseconds ejectFollowUp{700};        // the request after an eject
    std::chrono::duration<double> signInTimeLimit{300};  // the browser sign-in's patience
    std::chrono::milliseconds shutdownWait{5'000};       // destruction's wait for blocking work
};

struct AppEnvironment {
    // The bundle: resources ("GoogleOAuth.json", "SidebarMark.png", icons) and helper programs.
    std::filesystem::path resources;
    std::filesystem::path helpers;
    GoogleEndpoints endpoints;
    // Looked through in order at start-up; the first executable file is the rclone used.
    std::vector<std::filesystem::path> rcloneCandidates;
    std::shared_ptr<SnapshotMountSystem> mountSystem;
    std::shared_ptr<FileChooser> fileChooser;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<LoginItemService> loginItems;
    std::shared_ptr<SleepInhibitor> sleepInhibitor;
    std::shared_ptr<WorkspaceEvents> workspace;
    std::function<Date()> now = [] { return Date::now(); };
    std::function<CalendarContext()> calendar = [] { return CalendarContext::current(); };
    AppTimings timings;
    int workerThreads = 8;
    // "Configuration.json" is read within this many bytes, and saves never make it larger.
    std::size_t configurationSizeLimit = JSONFile::defaultSizeLimit;

    // The running desktop: resources and helpers beside the executable (the build tree has the
    // installed layout), Google's addresses, logind, the mount table, the autostart folder. The
    // chooser and opener are the ones installed with installDesktop(), else an opener through
    // xdg-open and a chooser that always cancels.
    static AppEnvironment live();

    // The GUI's choosers and opener, used by live() from then on.
    static void installDesktop(std::shared_ptr<FileChooser> chooser, std::shared_ptr<Opener> opener);
};

}  // namespace dorovuzeze
