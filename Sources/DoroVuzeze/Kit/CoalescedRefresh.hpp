#pragma once
// One refresh for a burst of changes.
#include <functional>

#include <QObject>

namespace dorovuzeze {

// Runs a view's refresh once on a later turn of the event loop however often it is asked for, so
// a burst of the controller's changes redraws once and never inside a controller operation.
class CoalescedRefresh : public QObject {
    Q_OBJECT
public:
    CoalescedRefresh(QObject* owner, std::function<void()> refresh);
    void request();

private:
    std::function<void()> refresh_;
    bool pending_ = false;
};

}  // namespace dorovuzeze
