#pragma once
// The main window's content: the sidebar, the mount banner, the detail column, the error alert and
// the sheets it presents.
#include <optional>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "Kit/CoalescedRefresh.hpp"
#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

class AppStore;
class MountBanner;
class Sidebar;

// The whole content of the main window.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppStore& store, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return sidebar_; }
    MountBanner* banner() const { return banner_; }
    // The pane shown in the detail column: a UnitDetailView, the WelcomeView, or the PausedView
    // while the configuration could not be read.
    QWidget* detail() const { return detail_; }
    QWidget* detailColumn() const { return detailColumn_; }
    // What is presented now, if anything.
    QMessageBox* errorAlert() const { return alert_; }
    QDialog* settingsSheet() const { return settingsSheet_; }
    QDialog* newUnitSheet() const { return newUnitSheet_; }

protected:
    // The alert waits for the window: opened before it, it would stand alone on the desktop.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshAccent();
    void refreshDetail();
    void refreshSheets();
    void refreshAlert();
    // The window the sheets and the alert are modal over: the open sheet, else this window.
    QWidget* presenter() const;

    AppStore& store_;
    MountBanner* banner_;
    Sidebar* sidebar_;
    QWidget* detailColumn_;
    QWidget* detail_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<QDialog> settingsSheet_;
    QPointer<QDialog> newUnitSheet_;
    std::optional<AccentTheme> shownAccent_;
    bool shown_ = false;
    CoalescedRefresh* refresh_ = new CoalescedRefresh(this, [this] { refresh(); });
};

}  // namespace dorovuzeze
