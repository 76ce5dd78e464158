#pragma once
// The selected backup's snapshots, as a list that makes widgets only for the rows on screen.
#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "System/Calendar.hpp"
#include "System/UUID.hpp"

class QAbstractScrollArea;

namespace dorovuzeze {

class AppStore;
class SnapshotRow;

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

}  // namespace dorovuzeze
