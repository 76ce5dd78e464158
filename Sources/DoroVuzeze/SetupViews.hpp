#pragma once
// The sheets over the main window: creating a backup, the application settings and one backup's
// settings. Each is a window-modal dialog that edits a copy and hands it to the controller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QListView>
#include <QMessageBox>
#include <QPointer>

#include "AppStore.hpp"
#include "Appearance.hpp"
#include "DriveAPI.hpp"

class QComboBox;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Shared by the sheets

// The platform's caption text style in the sheets.
QFont captionFont();
// A page that scrolls `content` vertically when it does not fit, on the sheet's background.
QScrollArea* scrollingPage(QWidget* content, QWidget* parent = nullptr);
// Fills `host` with a scrolling page whose content is a column; returns the column's layout.
QVBoxLayout* scrollingColumn(QWidget* host, int spacing);
// Lets the user select and copy every text inside `root`.
void makeTextSelectable(QWidget* root);
// The tallest a sheet may be: the window it is shown over, and the screen's room for it.
int sheetHeightLimit(const QWidget* sheet);
// Gives a sheet of fixed width the height of its content, up to the limit; beyond it the page
// `body` (a scrolling page of `content`) scrolls and the rest of the sheet stays in view.
void fitSheetHeight(QDialog* sheet, QScrollArea* body, QWidget* content);

// ---------------------------------------------------------------------------------------------
// New backup

// The numbered step heading of the new-backup sheet: the number on a faint disc and the title.
// The disc takes the controller's accent (the selected backup's colour), not the sheet's blue.
class SectionEyebrow : public QWidget {
    Q_OBJECT
public:
    SectionEyebrow(AppStore& store, const QString& number, const QString& title, QWidget* parent = nullptr);
    AccentTheme accent() const;
    // The disc, in the heading's coordinates.
    QRectF badgeRect() const;

private:
    AppStore& store_;
    QWidget* badge_;
};

// Account picker rows: one row per connected account in stored order, its e-mail as text
// (verbatim) and its id as value, after the picker's own first `leadingRows` rows (the Email
// tab's "Choose an account"). Rebuilds only when the rows differ and keeps the selection on
// `selectedID` (no row selected when it names no row); emits no signal.
void setAccountPickerRows(QComboBox* picker, const std::vector<GoogleAccount>& accounts, const std::string& selectedID,
                          int leadingRows = 0);

// Drive locations as a lazy list of quiet buttons; a click (or Return) on a row opens it.
class DriveLocationList : public QListView {
    Q_OBJECT
public:
    explicit DriveLocationList(QWidget* parent = nullptr);

    void setLocations(std::vector<DriveLocation> locations);
    const std::vector<DriveLocation>& locations() const;
    // Disabled rows are dimmed and take no clicks; the list still scrolls.
    void setRowsEnabled(bool enabled);
    bool rowsEnabled() const { return rowsEnabled_; }
    int hoveredRow() const { return hovered_; }
    QRect rowRect(int row) const;
    // The symbol a row shows: a shared drive's root, or a folder (My Drive included).
    static QString symbolFor(const DriveLocation& location);

signals:
    void opened(const DriveLocation& location);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Model;
    class Delegate;
    friend class Delegate;
    void setHovered(int row);
    int rowAt(const QPoint& viewportPoint) const;
    // 0 at rest, 1 fully active: the fade of a row between the two looks.
    double activity(int row) const;

    Model* model_;
    bool rowsEnabled_ = true;
    int hovered_ = -1;
    int fading_ = -1;  // the row that was hovered before, fading back to rest
    int pressed_ = -1;
    KeyboardFocus focus_;
    QVariantAnimation* fade_;
};

// Choosing an account, a Drive folder, a destination and a name, and creating the backup.
// One sheet per presentation: its state starts afresh and ends with it. Listings and creation
// run as tasks of the controller; each holds only a guarded pointer to the sheet and checks it
// after every suspension, so a closed and deleted sheet is never touched again.
class NewUnitView : public QDialog {
    Q_OBJECT
public:
    explicit NewUnitView(AppStore& store, QWidget* parent = nullptr);
    ~NewUnitView() override;

    // The sheet's state.
    const std::string& accountID() const { return accountID_; }
    const std::vector<DriveLocation>& roots() const { return roots_; }
    const std::vector<DriveLocation>& folders() const { return folders_; }
    const std::vector<DriveLocation>& stack() const { return stack_; }
    const std::optional<DriveLocation>& source() const { return source_; }
    const std::optional<std::filesystem::path>& destination() const { return destination_; }
    QString name() const;
    bool isLoading() const { return loading_; }
    bool isCreating() const { return creating_; }
    const std::optional<std::string>& error() const { return error_; }
    // The page between header and footer, which scrolls when the sheet would not fit.
    QScrollArea* body() const;

    // The sheet's operations.
    void selectAccount(const std::string& id);
    void loadRoots();
    void loadFolders(DriveLocation location);
    void open(DriveLocation location);
    using QDialog::open;
    void goBack();
    void useCurrentFolder();
    void changeSource();
    void chooseDestination();
    void create();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Parts;
    void build();
    QWidget* buildHeader();
    QWidget* buildConnectPanel();
    QWidget* buildSourceStep();
    QWidget* buildBrowser();
    QWidget* buildSourceCard();
    QWidget* buildDestinationStep();
    QWidget* buildFooter();

    void scheduleRefresh();
    void refresh();
    // The message of a failure: the listing of a location ("" for the top level) shows its own in
    // the Drive box while that location is shown; the others show below the form.
    void setError(std::string message, std::optional<std::string> listing = std::nullopt);
    void showList();
    void fitHeight();
    bool canCreate() const;

    // Results of the listings and of creation, applied on the GUI thread.
    void rootsListed(const std::string& accountID, std::optional<std::vector<DriveLocation>> roots,
                     std::optional<std::string> failure);
    void foldersListed(const std::string& accountID, const std::string& locationID,
                       std::optional<std::vector<DriveLocation>> folders, std::optional<std::string> failure);
    void destinationResolved(std::optional<std::filesystem::path> resolved, std::optional<std::string> refusal,
                             std::uint64_t choice);
    void creationEnded(std::optional<std::string> failure);

    static Task<void> listRoots(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api,
                                std::shared_ptr<LinkedCancellation> cancel);
    static Task<void> listFolders(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api, DriveLocation location,
                                  std::shared_ptr<LinkedCancellation> cancel);
    static Task<void> resolveDestination(QPointer<NewUnitView> sheet, AppStore& store, std::filesystem::path chosen,
                                         std::uint64_t choice);
    static Task<void> createUnit(QPointer<NewUnitView> sheet, AppStore& store, std::string name, std::string accountID,
                                 DriveLocation source, std::filesystem::path destination);

    AppStore& store_;
    std::unique_ptr<Parts> parts_;

    std::string accountID_;
    std::vector<DriveLocation> roots_;
    std::vector<DriveLocation> folders_;
    std::vector<DriveLocation> stack_;
    std::optional<DriveLocation> source_;
    std::optional<std::filesystem::path> destination_;
    bool loading_ = false;
    std::optional<std::string> error_;
    std::optional<std::string> failedListing_;  // the location whose listing the message is of
    // The location whose listing filled `folders`; an empty list means "no subfolders" only then.
    std::optional<std::string> foldersOf_;

    bool creating_ = false;
    bool opened_ = false;
    std::uint64_t choice_ = 0;  // the latest destination choice being resolved
    bool refreshPending_ = false;
    std::size_t accountCount_ = 0;
    // The running roots listing, bound to the chosen account: cancelled when it changes or the
    // sheet closes.
    std::shared_ptr<LinkedCancellation> rootsCancel_;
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
    // The page that holds the form, which scrolls when the sheet would not fit.
    QScrollArea* body() const { return body_; }

protected:
    void showEvent(QShowEvent* event) override;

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
    QWidget* form_ = nullptr;
    QScrollArea* body_ = nullptr;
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
