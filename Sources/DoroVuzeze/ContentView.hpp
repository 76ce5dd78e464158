#pragma once
// The main window's content: the window root with its sidebar of backups, the mount banner, the
// error alert and the sheets it presents; the onboarding pane; the backup detail pane.
#include <optional>

#include <QWidget>

#include "AppStore.hpp"
#include "Appearance.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Window root

// The whole content of the main window.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppStore& store, QWidget* parent = nullptr);

private:
    AppStore& store_;
};

// ---------------------------------------------------------------------------------------------
// Onboarding

// The onboarding pane, shown while no backup is selected.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(AppStore& store, QWidget* parent = nullptr);

private:
    AppStore& store_;
};

// ---------------------------------------------------------------------------------------------
// Backup detail pane

// The selected backup: status, actions, facts, storage, snapshots, history and removal.
class UnitDetailView : public QWidget {
    Q_OBJECT
public:
    UnitDetailView(AppStore& store, const UUID& unitID, QWidget* parent = nullptr);

    const UUID& unitID() const { return unitID_; }

private:
    AppStore& store_;
    UUID unitID_;
};

}  // namespace dorovuzeze
