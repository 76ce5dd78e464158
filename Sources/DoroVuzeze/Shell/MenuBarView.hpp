#pragma once
// The tray item's menu.
#include <memory>

#include <QObject>

class QAction;
class QMenu;

namespace dorovuzeze {

class AppStore;

// The tray item's menu, rebuilt whenever the state it shows changes: a tray host may never say
// that it opens the menu, so nothing is built on demand.
class MenuBarView : public QObject {
    Q_OBJECT
public:
    explicit MenuBarView(AppStore& store, QObject* parent = nullptr);
    ~MenuBarView() override;

    QMenu* menu() const { return menu_.get(); }

    static constexpr const char* idleStatus = "Your backup companion";
    static constexpr const char* pendingEmailsSuffix = " email summaries waiting to send";

signals:
    void openWindowRequested();
    void settingsRequested();
    void quitRequested();

private:
    void rebuild();
    void updateStatus();
    void addMountedSnapshots();

    AppStore& store_;
    std::unique_ptr<QMenu> menu_;
    QAction* status_ = nullptr;
};

}  // namespace dorovuzeze
