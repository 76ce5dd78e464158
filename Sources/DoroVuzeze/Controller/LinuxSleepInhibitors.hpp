#pragma once
// The portal's sleep inhibitor and logind's, which it falls back to where no portal answers.
#include <memory>
#include <string>

#include <QDBusConnection>

#include "Controller/SleepInhibitor.hpp"

namespace dorovuzeze {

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

}  // namespace dorovuzeze
