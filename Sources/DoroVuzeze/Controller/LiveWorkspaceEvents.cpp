/*
 * Turns logind's sleep signal and changes of the kernel's mount table into didWake, didMount and
 * didUnmount. The constructor subscribes to both sources and records the present mount points.
 * Each later change is compared with that record, which is then replaced.
 */
#include "Controller/LiveWorkspaceEvents.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>

#include <QDBusConnection>

#include "Controller/Logind.hpp"
#include "System/FileReading.hpp"
#include "System/MountTable.hpp"

namespace dorovuzeze {

LiveWorkspaceEvents::LiveWorkspaceEvents(QObject* parent) : WorkspaceEvents(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        bus.connect(logindService, logindPath, logindManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    }
    mountInfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountInfo_ >= 0) {
        // Taken before the notifier exists, so volumes already mounted at start are the baseline
        // and are not announced.
        known_ = mountPoints(mountInfo_);
        // The kernel flags the file as exceptional (POLLPRI) whenever the mount table changes.
        notifier_ = std::make_unique<QSocketNotifier>(mountInfo_, QSocketNotifier::Exception);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveWorkspaceEvents::mountTableChanged);
    }
}

LiveWorkspaceEvents::~LiveWorkspaceEvents() {
    // The notifier watches the descriptor, so it has to go before the descriptor is closed.
    notifier_.reset();
    if (mountInfo_ >= 0) ::close(mountInfo_);
}

void LiveWorkspaceEvents::prepareForSleep(bool starting) {
    if (!starting) emit didWake();
}

std::set<std::string> LiveWorkspaceEvents::mountPoints(int fd) {
    std::set<std::string> points;
    // The descriptor stays open between changes, so each read has to start again from the top.
    if (::lseek(fd, 0, SEEK_SET) != 0) return points;
    std::string text;
    try {
        text = readAll(fd, "/proc/self/mountinfo");
    } catch (const std::exception&) {
        return points;
    }
    for (const auto& entry : parseMountTable(text)) points.insert(entry.mountPoint);
    return points;
}

void LiveWorkspaceEvents::mountTableChanged() {
    // Reading the whole file re-arms the notification.
    std::set<std::string> now = mountPoints(mountInfo_);
    bool added = false;
    bool removed = false;
    for (const auto& point : now) added = added || !known_.contains(point);
    for (const auto& point : known_) removed = removed || !now.contains(point);
    // Replaced before the signals go out. With {/, /a} known and {/, /b} now, both flags are set
    // and didMount precedes didUnmount; several new mount points at once still give one didMount.
    known_ = std::move(now);
    if (added) emit didMount();
    if (removed) emit didUnmount();
}

}  // namespace dorovuzeze
