#pragma once
// The live desktop services of Linux behind the controller's seams: logind for wake, the desktop
// portal's inhibitor (else logind's), the kernel's mount table for volume events, an XDG
// autostart entry for the login item, xdg-open as the opener of last resort.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <QDBusConnection>
#include <QSocketNotifier>

#include "Controller/AppEnvironment.hpp"

namespace dorovuzeze {

// Wake from logind's PrepareForSleep(false) on the system bus; mount and unmount from changes
// of /proc/self/mountinfo, told apart by diffing the set of mount points. Without a system bus
// there is no wake event; nothing is reported.
class LiveWorkspaceEvents : public WorkspaceEvents {
    Q_OBJECT
public:
    explicit LiveWorkspaceEvents(QObject* parent = nullptr);
    ~LiveWorkspaceEvents() override;

private slots:
    void prepareForSleep(bool starting);
    void mountTableChanged();

private:
    static std::set<std::string> mountPoints(int fd);
    int mountInfo_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::set<std::string> known_;
};

// A logind inhibitor of kind "idle", mode "block", held while the activity lives. Taken
// asynchronously: the GUI thread never waits for the bus.
class LogindSleepInhibitor : public SleepInhibitor {
public:
    explicit LogindSleepInhibitor(QDBusConnection system = QDBusConnection::systemBus());
    std::unique_ptr<Activity> begin(const std::string& reason) override;

private:
    QDBusConnection system_;
};

// The desktop portal's inhibitor (org.freedesktop.portal.Inhibit, suspend and idle) on the
// session bus: desktops that suspend on idle themselves (GNOME, KDE) honour it, where logind's
// idle inhibitor binds only logind's own idle action. Where no portal answers, logind's is taken
// instead. Asynchronous like logind's; released by closing the portal's request.
class PortalSleepInhibitor : public SleepInhibitor {
public:
    explicit PortalSleepInhibitor(QDBusConnection session = QDBusConnection::sessionBus(),
                                  QDBusConnection system = QDBusConnection::systemBus());
    std::unique_ptr<Activity> begin(const std::string& reason) override;

    // The portal's flags asked for: suspend (4) and idle (8).
    static constexpr unsigned suspendAndIdle = 4 | 8;

private:
    QDBusConnection session_;
    QDBusConnection system_;
};

// "dorovuzeze.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). Enabled when the
// entry exists, is this application's own and is not hidden. A program whose path is not valid
// UTF-8 cannot be named by an entry at all: it is not registered, and says so.
class XdgAutostartLoginItems : public LoginItemService {
public:
    // `executable` is what the entry starts.
    explicit XdgAutostartLoginItems(std::filesystem::path executable);
    Status status() override;
    void registerApp() override;
    void unregister() override;
    void openSystemSettingsLoginItems() override {}
    std::optional<std::string> unavailableReason() const override;

    static std::filesystem::path entryPath();
    // The entry's text for an executable.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path executable_;
};

// Opens pages and folders with xdg-open; used until the GUI installs its own opener.
class XdgOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
};

}  // namespace dorovuzeze
