#pragma once
// The application's settings sheet.
#include <optional>
#include <string>

#include <QDialog>

#include "Model/EmailSettings.hpp"

class QStackedWidget;

namespace dorovuzeze {

class AppStore;
class CoalescedRefresh;
class SegmentedControl;
class TextLabel;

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
    // One tab's content (PreferencesTab.hpp).
    class Tab;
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

}  // namespace dorovuzeze
