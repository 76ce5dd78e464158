#pragma once
#include <memory>
#include <set>
#include <string>

#include <QSocketNotifier>

#include "Controller/WorkspaceEvents.hpp"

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

}  // namespace dorovuzeze
