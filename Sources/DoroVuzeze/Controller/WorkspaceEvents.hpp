#pragma once
#include <QObject>

namespace dorovuzeze {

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

}  // namespace dorovuzeze
