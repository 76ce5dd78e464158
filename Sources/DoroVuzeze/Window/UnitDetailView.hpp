#pragma once
// The selected backup's detail pane.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

class QDialog;
class QHBoxLayout;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace dorovuzeze {

class AppStore;
class CoalescedRefresh;
class DisclosureSection;
class InfoCell;
class SettingsGear;
class SnapshotListView;
class StorageMetric;
class SymbolLabel;
class SymbolView;
class TavoButton;
class TextLabel;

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
    CoalescedRefresh* refresh_;           // one refresh per turn of the event loop, however many changes
    bool listDirty_ = true;               // the list, its figures or the run records changed
    bool rowsDirty_ = false;              // mounts or the busy flag changed
    QPointer<QDialog> optionsSheet_;      // shown: the per-backup settings sheet
    QPointer<QMessageBox> removalAlert_;  // shown: the removal confirmation
    std::vector<QString> historyKey_;     // what the history entries show now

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
