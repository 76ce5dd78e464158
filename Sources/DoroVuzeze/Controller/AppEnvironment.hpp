#pragma once
// What the controller needs of the desktop around it: the installed resources and helpers,
// Google's addresses, where rclone may be, the mount tools, choosers, the opener, the login item,
// the sleep inhibitor, system events, the clock and its timings. AppEnvironment::live() is the
// real desktop; tests build their own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "GoogleOAuth.hpp"
#include "Models.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "SnapshotMount.hpp"

namespace dorovuzeze {

// Opens folders, volumes and web pages for the user. Called on the GUI thread.
class Opener {
public:
    virtual ~Opener() = default;
    // A web page in the browser; false when no browser could be started.
    virtual bool openURL(const std::string& url) = 0;
    // A folder or mounted volume in the file manager; false when no file manager could be started.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

// What a chooser asks: its message, and for files the name patterns it offers ("*.json").
struct ChooserRequest {
    std::string message;
    std::vector<std::string> nameFilters;
    bool canCreateFolders = false;
    // The chooser window's title; the message when empty.
    std::string title = {};
    // Said before the chooser opens, for a choice the user did not ask for by name; the user
    // may go on to the chooser or stop there (which counts as cancelling). None when empty.
    std::string explanation = {};
};

// Modal choosers; nothing when the user cancels. Called on the GUI thread.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) = 0;
};

// The application's own start-at-login registration.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };
    virtual ~LoginItemService() = default;
    virtual Status status() = 0;
    // Both throw an error whose description the user sees.
    virtual void registerApp() = 0;
    virtual void unregister() = 0;
    // Where the user approves login items; a no-op where none is needed.
    virtual void openSystemSettingsLoginItems() = 0;
    // Why this installation cannot be started at login at all, in the user's words; none when it
    // can. Known without asking the system.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }
};

// Keeps the computer from idle sleep while a backup runs.
class SleepInhibitor {
public:
    // Ends the activity when destroyed.
    class Activity {
    public:
        virtual ~Activity() = default;
    };
    virtual ~SleepInhibitor() = default;
    // Best effort: never fails, never blocks the GUI thread.
    virtual std::unique_ptr<Activity> begin(const std::string& reason) = 0;
};

// The system's wake and volume notifications, delivered on the GUI thread.
class WorkspaceEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void didWake();
    void didMount();
    void didUnmount();
};

struct AppTimings {
    std::chrono::milliseconds tick{30'000};              // the scheduler clock
    std::chrono::milliseconds mountDebounce{350};         // merging of reconciliation requests
    std::chrono::milliseconds unmountFollowUp{700};       // the second request after an unmount
    std::chrono::milliseconds ejectFollowUp{700};         // the request after an eject
    std::chrono::duration<double> signInTimeLimit{300};  // the browser sign-in's patience
    std::chrono::milliseconds shutdownWait{5'000};        // destruction's wait for blocking work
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
