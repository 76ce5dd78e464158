#pragma once
// One snapshot of the backup history.
#include <optional>

#include <QWidget>

#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "System/Calendar.hpp"
#include "System/UUID.hpp"

class QAction;
class QMenu;

namespace dorovuzeze {

class AppStore;
class BorderlessButton;
class EmailStatusLine;
class TabularText;
class TavoButton;
class TextLabel;
struct SnapshotStorageUsage;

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

}  // namespace dorovuzeze
