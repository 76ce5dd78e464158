// The selected backup's snapshots as a list that makes row widgets only for the rows on screen.
#include "Window/SnapshotListView.hpp"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>

#include "Controller/AppStore.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/SnapshotRow.hpp"

namespace dorovuzeze {

namespace {

// Lays a row out at once, nested layouts included: a hidden row's layouts do not notice its
// children being shown or hidden.
void relayout(QWidget* row) {
    // activate() returns early on a layout that counts as already activated, so the invalidate has
    // to come first.
    row->layout()->invalidate();
    row->layout()->activate();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The lazy list

SnapshotListView::SnapshotListView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // The fixed height policy makes sizeHint() the real height, so the scroll area covers the
    // whole history although only a few rows have widgets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The row comes back hidden and still showing its former snapshot: the caller has to bind, place
// and show it, and later return it to spare_.
SnapshotRow* SnapshotListView::takeRow() {
    if (!spare_.empty()) {
        SnapshotRow* row = spare_.back();
        spare_.pop_back();
        return row;
    }
    // The list is the Qt parent and deletes the row; rows_ holds plain pointers and frees nothing.
    auto* row = new SnapshotRow(store_, this);
    row->hide();
    rows_.push_back(row);
    return row;
}

// Takes both possible row heights from one unbound row, once; a plainHeight_ above zero means they
// are known. Positions then come from arithmetic alone, without a widget for each snapshot.
void SnapshotListView::measureRowHeights() {
    if (plainHeight_ > 0) return;
    SnapshotRow* probe = takeRow();
    const auto height = [probe](bool email) {
        probe->emailLine()->setVisible(email);
        relayout(probe);
        return probe->sizeHint().height();
    };
    // The size column counts in both heights, so a snapshot without storage figures gets a row as
    // tall as one with them.
    probe->sizeColumn()->setVisible(true);
    plainHeight_ = height(false);
    emailHeight_ = height(true);
    spare_.push_back(probe);
}

// The order matters: the run index decides each row's height, the heights give the offsets, and
// placeRows() needs the offsets as well as the calendar, without which bindRow() does nothing.
void SnapshotListView::reload(const UUID& unitID) {
    unitID_ = unitID;
    calendar_ = store_.calendar();
    // The newest record naming a snapshot wins: the run list is newest first.
    const auto& runs = store_.configuration().runs;
    runsBySnapshot_.clear();
    runsBySnapshot_.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // try_emplace keeps the first entry: if records 2 and 5 name the same snapshot, 2 stays.
        if (runs[i].unitID == unitID && runs[i].snapshotID) runsBySnapshot_.try_emplace(*runs[i].snapshotID, i);
    }
    measureRowHeights();
    const auto& snapshots = store_.snapshots();
    // One entry more than there are snapshots. Rows of, say, 60, 80 and 60 pixels give 0, 60, 140,
    // 200: count() is 3 and the list is 200 high. An empty list leaves the single 0.
    offsets_.resize(snapshots.size() + 1);
    offsets_[0] = 0;
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        offsets_[i + 1] = offsets_[i] + (runsBySnapshot_.contains(snapshots[i].id) ? emailHeight_ : plainHeight_);
    // Tells the layout around the list about the new height. The rows are still placed here, since
    // a list of unchanged height may get no resize event.
    updateGeometry();
    placeRows(true);
}

void SnapshotListView::rebind() { placeRows(true); }

// offsets_ starts with one 0 and reload() never makes it shorter than one entry, so back() has a
// value to return.
QSize SnapshotListView::sizeHint() const { return QSize(0, offsets_.back()); }
QSize SnapshotListView::minimumSizeHint() const { return sizeHint(); }

QRect SnapshotListView::rowRect(int index) const {
    if (index < 0 || index >= count()) return {};
    const auto at = static_cast<std::size_t>(index);
    return QRect(0, offsets_[at], width(), offsets_[at + 1] - offsets_[at]);
}

SnapshotRow* SnapshotListView::rowAt(int index) const {
    const auto found = shown_.find(index);
    return found == shown_.end() ? nullptr : found->second;
}

// An empty result means that no row needs a widget. A viewport 600 high, scrolled by 500 over a
// list that starts at 100 in the content, gives the band from 400 to 999, cut to the list's own
// rectangle.
QRect SnapshotListView::visibleBand() const {
    if (!isVisible() || count() == 0) return {};
    if (scrollArea_) {
        const QWidget* viewport = scrollArea_->viewport();
        return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(rect());
    }
    return visibleRegion().boundingRect();
}

void SnapshotListView::bindRow(SnapshotRow* row, int index) const {
    const auto& snapshots = store_.snapshots();
    const auto at = static_cast<std::size_t>(index);
    // The list may have changed after the last reload; the next one puts everything right.
    if (at >= snapshots.size() || !calendar_) return;
    const Snapshot& snapshot = snapshots[at];
    const RunRecord* run = nullptr;
    const auto& runs = store_.configuration().runs;
    // The stored place goes stale when the run list changes between reloads, so the record is used
    // only if it still names this snapshot; otherwise the row is bound without a run.
    if (const auto found = runsBySnapshot_.find(snapshot.id);
        found != runsBySnapshot_.end() && found->second < runs.size() && runs[found->second].snapshotID == snapshot.id)
        run = &runs[found->second];
    const auto& figures = store_.storageUsage().bySnapshot;
    const auto usage = figures.find(snapshot.id);
    row->bind(snapshot, run, usage == figures.end() ? nullptr : &usage->second, store_.mounted().contains(snapshot.id),
              store_.isExploring(), *calendar_);
    // Binding may show or hide the e-mail line, sizes and eject button while the row itself is
    // still hidden.
    relayout(row);
}

// Rows that left the range are released before new ones are taken, so scrolling reuses them. With
// rebindAll false, rows that stay keep their contents and only their geometry is checked.
void SnapshotListView::placeRows(bool rebindAll) {
    const QRect band = visibleBand();
    int first = 0;
    // An empty range: with no visible band every shown row is released and the placing loop does
    // not run.
    int last = -1;
    if (!band.isEmpty()) {
        // One row more on each side, so a small scroll shows rows that are ready.
        const auto top = std::upper_bound(offsets_.begin(), offsets_.end(), band.top());
        const auto bottom = std::upper_bound(offsets_.begin(), offsets_.end(), band.bottom());
        // With offsets 0, 60, 140, 200 and a band from 70 to 139, both searches stop at entry 2.
        // The band lies in row 1, so first is 2 - 2 = 0 and last is 2, one row extra on each side.
        first = std::max(0, static_cast<int>(top - offsets_.begin()) - 2);
        last = std::min(count() - 1, static_cast<int>(bottom - offsets_.begin()));
    }
    bool changed = false;
    for (auto shown = shown_.begin(); shown != shown_.end();) {
        if (shown->first >= first && shown->first <= last) {
            ++shown;
            continue;
        }
        shown->second->hide();
        spare_.push_back(shown->second);
        shown = shown_.erase(shown);
        changed = true;
    }
    for (int index = first; index <= last; ++index) {
        auto [entry, fresh] = shown_.try_emplace(index, nullptr);
        changed = changed || fresh;
        if (fresh) entry->second = takeRow();
        SnapshotRow* row = entry->second;
        if (fresh || rebindAll) bindRow(row, index);
        const QRect target = rowRect(index);
        if (row->geometry() != target) row->setGeometry(target);
        // Shown last, after binding and placing. isHidden() asks for the row's own flag, whatever
        // the visibility of its parents.
        if (row->isHidden()) row->show();
    }
    // Sent once, after the loop, so rowAt() already answers for the new range. Rebinding the same
    // range sends nothing.
    if (changed) emit rowsPlaced();
}

void SnapshotListView::attachToScrollArea() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
    // Runs on every show, so an unchanged area must return here; otherwise the scroll bar would be
    // connected again each time.
    if (area == scrollArea_) return;
    if (scrollArea_) {
        scrollArea_->verticalScrollBar()->disconnect(this);
        scrollArea_->viewport()->removeEventFilter(this);
    }
    scrollArea_ = area;
    if (!area) return;
    // Scrolling that moves only a container around the list gives the list no move event, so the
    // scroll bar is followed too.
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(false); });
    area->viewport()->installEventFilter(this);
}

bool SnapshotListView::eventFilter(QObject* watched, QEvent* event) {
    // A taller viewport uncovers rows without resizing the list. The event is only observed and
    // still reaches the viewport.
    if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) placeRows(false);
    return QWidget::eventFilter(watched, event);
}

void SnapshotListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The offsets do not depend on the width; this gives the shown rows their new width.
    placeRows(false);
}

void SnapshotListView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeRows(false);
}

void SnapshotListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches a change further up the parent chain, which sends this widget no ParentChange. Rows
    // are then placed, because a reload while hidden finds no band and leaves none shown.
    attachToScrollArea();
    placeRows(false);
}

void SnapshotListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) attachToScrollArea();
}

}  // namespace dorovuzeze
