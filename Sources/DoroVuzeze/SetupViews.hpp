#pragma once
// The sheets over the main window: creating a backup, the application settings and one backup's
// settings. Each is a window-modal dialog that edits a copy and hands it to the controller.
#include <QDialog>

#include "AppStore.hpp"
#include "Appearance.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// New backup

// Choosing an account, a Drive folder, a destination and a name, and creating the backup.
class NewUnitView : public QDialog {
    Q_OBJECT
public:
    explicit NewUnitView(AppStore& store, QWidget* parent = nullptr);

private:
    AppStore& store_;
};

// ---------------------------------------------------------------------------------------------
// Settings

// The application's settings: General, Accounts and Email.
class PreferencesView : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesView(AppStore& store, QWidget* parent = nullptr);

private:
    AppStore& store_;
};

// ---------------------------------------------------------------------------------------------
// One backup's settings

// Name, schedule, history, e-mail policy and colour of one backup.
class UnitSettingsView : public QDialog {
    Q_OBJECT
public:
    UnitSettingsView(AppStore& store, const SyncUnit& unit, QWidget* parent = nullptr);

private:
    AppStore& store_;
    SyncUnit unit_;
};

}  // namespace dorovuzeze
