#pragma once
// The main window's content: the window root with its sidebar of backups, the mount banner, the
// error alert and the sheets it presents; the onboarding pane; the backup detail pane.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "AppStore.hpp"
#include "Appearance.hpp"

class QAbstractScrollArea;
class QAction;
class QHBoxLayout;
class QListView;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace dorovuzeze {

class UnitDetailView;
class WelcomeView;

// ---------------------------------------------------------------------------------------------
// Window root

// What the sidebar's list gives for each backup besides its name (Qt::DisplayRole).
namespace SidebarRole {
enum : int {
    status = Qt::UserRole + 1,  // the schedule summary, or "Stopped · reconnect"
    connected,                  // the account's tokens are stored
    running,                    // this backup runs now
    selected,                   // this backup is the selected one
    unitID,                     // the unit's id as text
};
}  // namespace SidebarRole

// The sidebar: the brand header, the list of backups, the Settings button.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(AppStore& store, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    TavoButton* newUnitButton() const { return add_; }
    BorderlessButton* settingsButton() const { return settings_; }
    TextLabel* emptyText() const { return empty_; }
    bool settingsHovered() const { return settingsHovered_; }
    // Whether the list shows its focus mark (on its current row).
    bool listFocusShown() const;
    // The spinner's phase of the running backup's row, in turns.
    double spinnerPhase() const;

    // Shows the store's units, selection and states; rows that did not change are not redrawn.
    void refresh();

    // The sidebar's material, a shade apart from the window, and the hairline at its edge.
    static QColor background(const QPalette& palette);
    static QColor edge(const QPalette& palette);
    // The fill behind the selected backup's row.
    static QColor selectionFill(const QPalette& palette);

signals:
    // The user chose a backup in the list.
    void unitChosen(const UUID& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Model;
    class Delegate;

    void setSettingsHovered(bool hovered);
    void syncCurrentRow();

    AppStore& store_;
    Model* model_;
    QListView* list_;
    TavoButton* add_;
    TextLabel* empty_;
    BorderlessButton* settings_;
    QVariantAnimation* spinner_;
    KeyboardFocus listFocus_;
    bool settingsHovered_ = false;
    bool syncing_ = false;
};

// The mount problem across the top of the window, with its Retry button.
class MountBanner : public QWidget {
    Q_OBJECT
public:
    explicit MountBanner(AppStore& store, QWidget* parent = nullptr);

    SymbolLabel* message() const { return message_; }
    BorderlessButton* retryButton() const { return retry_; }
    void setIssue(const QString& issue);
    // The banner's tint over the window.
    static QColor fill(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppStore& store_;
    SymbolLabel* message_;
    BorderlessButton* retry_;
};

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

// ---------------------------------------------------------------------------------------------
// Onboarding

// The square brand mark: the bundle image "SidebarMark.png", else a cloud on a faint square.
class AppMark : public QWidget {
    Q_OBJECT
public:
    // The mark of the store's bundle.
    AppMark(AppStore& store, double side, QWidget* parent = nullptr);
    // A mark drawn from the given image (none: the symbol mark).
    AppMark(std::optional<QImage> image, double side, QWidget* parent = nullptr);

    bool hasImage() const { return image_.has_value(); }
    double side() const { return side_; }
    QSize sizeHint() const override;

    // The bundle's mark image, read on first use and kept for the life of the process; none when
    // the folder has no readable "SidebarMark.png".
    static const std::optional<QImage>& bundleImage(const std::filesystem::path& resources);
    // Reads a mark image; none when the file is missing or is no image.
    static std::optional<QImage> readImage(const std::filesystem::path& file);
    // The mark at `side` pixels for a device pixel ratio, as drawn on `palette`.
    static QPixmap render(const std::optional<QImage>& image, double side, const QPalette& palette, double ratio = 1);
    // The store's mark as the icon of an alert over `window`.
    static QPixmap alertIcon(AppStore& store, const QWidget& window);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
    double side_;
    QPixmap scaled_;  // the image at the widget's size and pixel ratio
};

// One promise of the onboarding pane: a symbol in the accent's ink, a title and a detail.
class WelcomeNote : public QWidget {
    Q_OBJECT
public:
    WelcomeNote(const QString& icon, const QString& title, const QString& detail, QWidget* parent = nullptr);

    SymbolView* icon() const { return icon_; }

private:
    SymbolView* icon_;
};

// A one-line title that shrinks down to a fraction of its size before it is cut.
class FittingTitle : public QLabel {
    Q_OBJECT
public:
    FittingTitle(const QString& text, QFont font, double tracking, double minimumScale, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return full_; }
    // The scale the title is drawn at now (1: its full size).
    double scale() const { return scale_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont fontAt(double scale) const;
    double scaleFor(int width) const;
    void fit();

    QString full_;
    QFont font_;
    double tracking_;
    double minimumScale_;
    double scale_ = 1;
};

// The onboarding pane, shown while no backup is selected: connect an account, then create the
// first backup.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(AppStore& store, QWidget* parent = nullptr);

    AppMark* mark() const { return mark_; }
    QWidget* connectedBadge() const { return badge_; }
    FittingTitle* title() const { return title_; }
    TextLabel* paragraph() const { return paragraph_; }
    TextLabel* nextStep() const { return nextStep_; }
    TavoButton* mainButton() const { return main_; }
    TavoButton* cancelButton() const { return cancel_; }
    SymbolLabel* accountCount() const { return count_; }
    std::vector<WelcomeNote*> notes() const { return notes_; }

private:
    void refresh();
    void pressMain();

    AppStore& store_;
    AppMark* mark_;
    QWidget* badge_;
    FittingTitle* title_;
    TextLabel* paragraph_;
    TextLabel* nextStep_;
    TavoButton* main_;
    TavoButton* cancel_;
    SymbolLabel* count_;
    std::vector<WelcomeNote*> notes_;
    CoalescedRefresh* refresh_ = new CoalescedRefresh(this, [this] { refresh(); });
};

// Shown instead of onboarding while start-up could not read the configuration: the user's
// backups are not gone, they are paused, and the pane says why.
class PausedView : public QWidget {
    Q_OBJECT
public:
    explicit PausedView(AppStore& store, QWidget* parent = nullptr);

    TextLabel* title() const { return title_; }
    TextLabel* reason() const { return reason_; }
    TextLabel* advice() const { return advice_; }

    static constexpr const char* titleText = "Your backups are paused";
    static constexpr const char* adviceText =
        "Nothing was changed or removed. Once the problem is mended, quit DoroVuzeze and open it again.";

private:
    TextLabel* title_;
    TextLabel* reason_;
    TextLabel* advice_;
};

// ---------------------------------------------------------------------------------------------
// Backup detail pane

// A text of the detail column, selectable. A data text is shown verbatim, cut in the middle where
// it does not fit, and then shows itself whole as tooltip.
TextLabel* detailText(const QString& text, QFont font, ColorRule color, bool data, QWidget* parent = nullptr);
// The platform's orange, in light or dark appearance.
ColorRule orangeColor();

// One snapshot of the list: date, counts, e-mail state, sizes, eject button and action menu.
class SnapshotRow : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotRow(AppStore& store, QWidget* parent = nullptr);

    // Shows a snapshot; `run` is the newest run record of the unit naming it, `usage` its figures.
    void bind(const Snapshot& snapshot, const RunRecord* run, const SnapshotStorageUsage* usage, bool mounted,
              bool exploring, const CalendarContext& calendar);
    const UUID& snapshotID() const { return snapshotID_; }

    TextLabel* dateLabel() const { return date_; }
    TextLabel* countsLabel() const { return counts_; }
    EmailStatusLine* emailLine() const { return email_; }
    QWidget* sizeColumn() const { return sizes_; }
    TabularText* dataText() const { return data_; }
    TextLabel* sizeText() const { return size_; }
    TavoButton* ejectButton() const { return eject_; }
    BorderlessButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    QAction* mountAction() const { return mount_; }
    QAction* restoreAction() const { return restore_; }

    // Whether the row's texts take mouse selection now (only while the pointer is over the row:
    // selectable text costs much more to draw, and rows are drawn on every scroll).
    bool textsSelectable() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setTextsSelectable(bool selectable);

    AppStore& store_;
    UUID snapshotID_;
    // The snapshot shown when the menu opened: rows are rebound by position while it is open.
    std::optional<UUID> menuSnapshotID_;
    TextLabel* date_;
    TextLabel* counts_;
    EmailStatusLine* email_;
    QWidget* sizes_;
    TabularText* data_;
    TextLabel* size_;
    TavoButton* eject_;
    BorderlessButton* menuButton_;
    QMenu* menu_;
    QAction* mount_;
    QAction* restore_;
};

// The selected backup's snapshots, newest first, as a column that makes row widgets only for the
// rows inside the visible part of the scroll area around it and reuses them as it scrolls, so a
// history of any length costs a screenful of widgets.
class SnapshotListView : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotListView(AppStore& store, QWidget* parent = nullptr);

    // Reads the list, its figures and the unit's run records again and redraws the rows.
    void reload(const UUID& unitID);
    // Redraws the rows on screen (mounts, the busy flag).
    void rebind();

    int count() const { return static_cast<int>(offsets_.size()) - 1; }
    // Row widgets made so far (the reused ones included).
    int rowWidgetCount() const { return static_cast<int>(rows_.size()); }
    // The row widget showing snapshot `index`, or none while that row is not on screen.
    SnapshotRow* rowAt(int index) const;
    // Where snapshot `index` is drawn, in this widget.
    QRect rowRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Rows came on screen or left it.
    void rowsPlaced();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A row widget out of the spare ones, or a new one.
    SnapshotRow* takeRow();
    // Follows the nearest scroll area around the list (it may change as the pane is placed).
    void attachToScrollArea();
    // The band of this widget the user can see.
    QRect visibleBand() const;
    // Places row widgets over the visible rows, reusing those that left the band.
    void placeRows(bool rebindAll);
    void bindRow(SnapshotRow* row, int index) const;
    void measureRowHeights();

    AppStore& store_;
    UUID unitID_;
    // The newest run record of the unit naming each snapshot, by its place in the run list.
    std::unordered_map<UUID, std::size_t> runsBySnapshot_;
    std::vector<int> offsets_{0};  // the top of each row, then the list's height
    int plainHeight_ = 0;          // a row without e-mail line, with its divider
    int emailHeight_ = 0;          // a row with e-mail line
    std::vector<SnapshotRow*> rows_;
    std::vector<SnapshotRow*> spare_;    // hidden, ready for reuse
    std::map<int, SnapshotRow*> shown_;  // snapshot index to the row widget showing it
    std::optional<CalendarContext> calendar_;
    QPointer<QAbstractScrollArea> scrollArea_;
};

// The selected backup: status, actions, facts, storage, snapshots, history and removal, in one
// scrolling column. It reads the unit from the controller by id on every refresh.
class UnitDetailView : public QWidget {
    Q_OBJECT
public:
    UnitDetailView(AppStore& store, const UUID& unitID, QWidget* parent = nullptr);

    const UUID& unitID() const { return unitID_; }

    // The parts, for the window and tests.
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* banner() const { return banner_; }
    TavoButton* reconnectButton() const { return reconnect_; }
    TextLabel* eyebrowLabel() const { return eyebrow_; }
    TextLabel* titleLabel() const { return title_; }
    TextLabel* subtitleLabel() const { return subtitle_; }
    SettingsGear* settingsGear() const { return gear_; }
    QWidget* statusCard() const { return card_; }
    SymbolView* statusIcon() const { return statusIcon_; }
    TextLabel* statusTitleLabel() const { return statusTitle_; }
    TextLabel* statusLineLabel() const { return statusLine_; }
    QProgressBar* progressBar() const { return progressBar_; }
    TavoButton* backUpButton() const { return backUp_; }
    TavoButton* cancelButton() const { return cancel_; }
    TavoButton* exploreButton() const { return explore_; }
    TextLabel* lastRunDetailLabel() const { return lastDetail_; }
    SymbolLabel* destinationIssueLabel() const { return destinationIssue_; }
    InfoCell* originCell() const { return origin_; }
    InfoCell* destinationCell() const { return destination_; }
    InfoCell* scheduleCell() const { return schedule_; }
    QTimer* scheduleTimeline() const { return timeline_; }
    QWidget* storageFigures() const { return storage_; }
    StorageMetric* totalMetric() const { return total_; }
    StorageMetric* latestMetric() const { return latest_; }
    TextLabel* snapshotCountLabel() const { return snapshotCount_; }
    QWidget* emptyState() const { return empty_; }
    SymbolView* emptyStateSymbol() const { return emptySymbol_; }
    TextLabel* emptyStateText() const { return emptyText_; }
    SnapshotListView* snapshotList() const { return list_; }
    QWidget* listNote() const { return note_; }
    DisclosureSection* history() const { return history_; }
    QPushButton* removeButton() const { return remove_; }

    // The pane's texts for the unit's state (they follow the controller).
    QString statusTitle() const;
    QString nextText() const;
    static constexpr const char* destinationUnavailableTitle = "The backup destination is not available.";
    QString scheduleDetail(Date moment) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // The unit read from the controller, or the last one seen once it is gone.
    const SyncUnit& unit() const { return unit_; }
    const GoogleAccount* account() const;
    bool busy() const;
    bool connected() const;
    // This unit's run records, newest first (at most `limit`); valid until the configuration changes.
    std::vector<const RunRecord*> runs(std::size_t limit = SIZE_MAX) const;

    QWidget* buildBanner();
    QWidget* buildHeader();
    QWidget* buildStatusCard();
    QWidget* buildInfoCells();
    QWidget* buildStorageFigures();
    void buildSnapshotSections(QVBoxLayout* column);
    QWidget* buildRemovalFooter();
    void refreshBanner();
    void refreshHeader();
    void refreshStatusCard();
    void refreshInfoCells();
    void refreshScheduleCell();
    void refreshStorageFigures();
    void refreshSnapshotSections();
    void refreshHistory();
    void refreshRemovalFooter();
    // Replaces a cell whose inputs changed.
    InfoCell* replaceCell(InfoCell* cell, const QString& title, const QString& value, const QString& detail,
                          const QString& icon, const std::optional<std::string>& link);
    void showOptions();
    void confirmRemoval();

    AppStore& store_;
    UUID unitID_;
    SyncUnit unit_;
    CoalescedRefresh* refresh_;  // one refresh per turn of the event loop, however many changes
    bool listDirty_ = true;   // the list, its figures or the run records changed
    bool rowsDirty_ = false;  // mounts or the busy flag changed
    QPointer<QDialog> optionsSheet_;     // shown: the per-backup settings sheet
    QPointer<QMessageBox> removalAlert_;  // shown: the removal confirmation
    std::vector<QString> historyKey_;    // what the history entries show now

    QScrollArea* scroll_ = nullptr;
    QWidget* banner_ = nullptr;
    TavoButton* reconnect_ = nullptr;
    TextLabel* eyebrow_ = nullptr;
    TextLabel* title_ = nullptr;
    TextLabel* subtitle_ = nullptr;
    SettingsGear* gear_ = nullptr;
    QWidget* card_ = nullptr;
    SymbolView* statusIcon_ = nullptr;
    TextLabel* statusTitle_ = nullptr;
    TextLabel* statusLine_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    TavoButton* backUp_ = nullptr;
    TavoButton* cancel_ = nullptr;
    TavoButton* explore_ = nullptr;
    TextLabel* lastDetail_ = nullptr;
    SymbolLabel* destinationIssue_ = nullptr;
    QHBoxLayout* cellsRow_ = nullptr;
    InfoCell* origin_ = nullptr;
    InfoCell* destination_ = nullptr;
    InfoCell* schedule_ = nullptr;
    QTimer* timeline_ = nullptr;
    QWidget* storage_ = nullptr;
    StorageMetric* total_ = nullptr;
    StorageMetric* latest_ = nullptr;
    TextLabel* snapshotCount_ = nullptr;
    QWidget* empty_ = nullptr;
    SymbolView* emptySymbol_ = nullptr;
    TextLabel* emptyText_ = nullptr;
    SnapshotListView* list_ = nullptr;
    QWidget* note_ = nullptr;
    DisclosureSection* history_ = nullptr;
    QWidget* historyEntries_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace dorovuzeze
