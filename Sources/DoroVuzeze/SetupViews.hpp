#pragma once
// The sheets over the main window: creating a backup, the application settings and one backup's
// settings. Each is a window-modal dialog that edits a copy and hands it to the controller.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "AppStore.hpp"
#include "Appearance.hpp"

class QComboBox;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Shared by the sheets

// Runs a refresh once on a later turn of the event loop however often it is asked for, so a burst
// of the controller's changes redraws once and never inside the controller's own call.
class CoalescedRefresh : public QObject {
    Q_OBJECT
public:
    CoalescedRefresh(QObject* owner, std::function<void()> refresh);
    void request();

private:
    std::function<void()> refresh_;
    bool pending_ = false;
};

// Account picker rows: one row per connected account in stored order, its e-mail as text and
// its id as value, after the picker's first `leadingRows` rows. Rebuilt only when they differ.
void setAccountRows(QComboBox& picker, const std::vector<GoogleAccount>& accounts, int leadingRows = 0);
// The row whose value is `id`, or -1.
int rowOfValue(const QComboBox& picker, const QString& id);

// The platform's caption text style in the sheets.
QFont captionFont();
// A page that scrolls `content` vertically when it does not fit, on the sheet's background.
QScrollArea* scrollingPage(QWidget* content, QWidget* parent = nullptr);
// Fills `host` with a scrolling page whose content is a column; returns the column's layout.
QVBoxLayout* scrollingColumn(QWidget* host, int spacing);
// Lets the user select and copy every text inside `root`.
void makeTextSelectable(QWidget* root);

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

// The application's settings: General, Accounts and Email, always in the blue theme. Every
// control shows the controller's state and calls one of its operations, except the Email tab,
// which edits a draft until it is saved. The selected tab is the controller's settingsTab.
class PreferencesView : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesView(AppStore& store, QWidget* parent = nullptr);
    ~PreferencesView() override;

    // The Email tab's draft, the last failed save's message, and whether the last save stands.
    const EmailSettings& emailDraft() const { return email_; }
    const std::optional<std::string>& error() const { return error_; }
    bool saved() const { return saved_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One tab's content; refresh() shows the controller's state (and the draft) again.
    class Tab : public QWidget {
    public:
        using QWidget::QWidget;
        virtual void refresh() = 0;
        // The sheet came on screen.
        virtual void appeared() {}
    };
    class GeneralTab;
    class AccountsTab;
    class EmailTab;
    static Tab* makeGeneralTab(PreferencesView& view);
    static Tab* makeAccountsTab(PreferencesView& view);
    static Tab* makeEmailTab(PreferencesView& view);

    void refresh();
    // The draft takes a new value; a change seen by the Email tab withdraws "Saved".
    void setDraft(const EmailSettings& draft);
    void saveEmail();

    AppStore& store_;
    EmailSettings email_;
    std::optional<std::string> error_;
    bool saved_ = false;
    bool onScreen_ = false;
    std::string seenSender_;  // the stored sender id last looked at
    CoalescedRefresh* refresh_;
    SegmentedControl* tabs_;
    QStackedWidget* container_;
    Tab* general_;
    Tab* accounts_;
    Tab* notifications_;
    TextLabel* errorLine_;
};

// ---------------------------------------------------------------------------------------------
// One backup's settings

// Name, schedule, history, e-mail policy and colour of one backup, tinted in the colour being
// chosen. It edits a copy; Save hands it to the controller, after a confirmation when the
// history would become shorter.
class UnitSettingsView : public QDialog {
    Q_OBJECT
public:
    UnitSettingsView(AppStore& store, const SyncUnit& unit, QWidget* parent = nullptr);

    // The edited copy.
    const SyncUnit& unit() const { return unit_; }
    // The "Shorten backup history?" question while it is open.
    QMessageBox* retentionConfirmation() const { return confirmation_; }

private:
    void buildSchedule(FormSection* section);
    void buildHistory(FormSection* section);
    void buildEmail(FormSection* section);
    void buildColor(FormSection* section);
    void refresh();
    void fitHeight();
    void save();
    void confirmRetention();
    void openGlobalEmailSettings();

    AppStore& store_;
    SyncUnit unit_;
    CoalescedRefresh* refresh_;
    ThemeSelection* theme_;
    FormTextField* name_;
    PopUpPicker* frequency_;
    FormRow* timeRow_;
    PopUpPicker* hour_;
    PopUpPicker* minute_;
    FormRow* dayRow_;
    PopUpPicker* weekday_;
    PopUpPicker* retention_;
    PopUpPicker* policy_;
    TextLabel* policyCaption_;
    BorderlessButton* emailLink_;
    BorderlessButton* save_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace dorovuzeze
