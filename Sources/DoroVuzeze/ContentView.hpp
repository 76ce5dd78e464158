#pragma once
// The main window's content: the window root with its sidebar of backups, the mount banner, the
// error alert and the sheets it presents; the onboarding pane; the backup detail pane.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "AppStore.hpp"
#include "Appearance.hpp"

class QAbstractScrollArea;
class QAction;
class QDialog;
class QHBoxLayout;
class QMenu;
class QMessageBox;
class QProgressBar;
class QScrollArea;
class QTimer;
class QVBoxLayout;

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
    SnapshotListView* snapshotList() const { return list_; }
    QWidget* listNote() const { return note_; }
    DisclosureSection* history() const { return history_; }
    QPushButton* removeButton() const { return remove_; }

    // The pane's texts for the unit's state (they follow the controller).
    QString statusTitle() const;
    QString nextText() const;
    QString scheduleDetail(Date moment) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One refresh per turn of the event loop, however many changes arrive.
    void scheduleRefresh();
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
    bool refreshPending_ = false;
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
    SnapshotListView* list_ = nullptr;
    QWidget* note_ = nullptr;
    DisclosureSection* history_ = nullptr;
    QWidget* historyEntries_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace dorovuzeze
