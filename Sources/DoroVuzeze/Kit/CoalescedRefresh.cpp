// One refresh for a burst of changes.
#include <QTimer>

#include "Kit/CoalescedRefresh.hpp"

namespace dorovuzeze {

CoalescedRefresh::CoalescedRefresh(QObject* owner, std::function<void()> refresh)
    : QObject(owner), refresh_(std::move(refresh)) {}

void CoalescedRefresh::request() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh_();
    });
}

}  // namespace dorovuzeze
