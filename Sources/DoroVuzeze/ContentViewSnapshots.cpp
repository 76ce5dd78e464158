// The lower half of the backup detail pane: the snapshot list with its sizes, e-mail states,
// eject buttons and action menus, the recent activity, and the removal of the backup.
#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "ContentView.hpp"
#include "Platform/Formatting.hpp"

namespace dorovuzeze {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString bytes(std::int64_t count) { return qt(byteText(count)); }

// "Catch-up snapshot · 3 scheduled snapshots missed while this computer was asleep or offline".
QString catchUpText(std::int64_t missed) {
    // The plural ending is an argument of its own: 1 gives "1 scheduled snapshot missed", while 0
    // and 3 give "snapshots".
    return QStringLiteral("Catch-up snapshot · %1 scheduled snapshot%2 missed while this computer was asleep or offline")
        .arg(missed)
        .arg(missed == 1 ? QString() : QStringLiteral("s"));
}

// The platform's bordered push button with a red label (a destructive action's look): a neutral
// rounded chip with a hairline border, regular size, taking keyboard focus from Tab.
class RedBorderedButton : public QPushButton {
public:
    // Auto-default is off so that a surrounding dialog does not make this its Return button. The
    // fixed size policy keeps the button at sizeHint() however wide its row is.
    RedBorderedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setAutoDefault(false);
        setFont(systemFont(13));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The size comes from the font and text alone, with 12 pixels left and right and 5 above and
    // below. Fractions are rounded up so the label is not clipped: a text 100.3 wide gives 101 +
    // 24 = 125.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * 12,
                     static_cast<int>(std::ceil(metrics.height())) + 2 * 5);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws the whole button without the base class, so each state has to be handled here:
    // disabled fades the drawing, pressed raises the chip from 0.04 to 0.1, and keyboard focus
    // adds the ring.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
        painter.setOpacity(opacity);
        const QRectF frame(rect());
        const QColor primary = primaryColor(palette());
        const QColor behind = backdrop(this);
        const QColor chip = withOpacity(primary, isDown() ? 0.1 : 0.04);
        // The opaque colour that the translucent chip gives over its backdrop. It is not painted;
        // the focus ring and the label need it to pick colours that stand out.
        const QColor surface = composite(behind, chip);
        fillContinuous(painter, frame, 7, chip);
        strokeInside(painter, frame, 7, withOpacity(primary, isDark(palette()) ? 0.2 : 0.16), 1);
        if (focus_.shown(this)) strokeInside(painter, frame, 7, focusRing(systemRed(palette()), surface), 2);
        // The red label reads on the chip, also while the button is faded.
        painter.setOpacity(1);
        painter.setFont(font());
        // The chip was painted at the reduced opacity, so the label's colour is worked out against
        // that faded surface, a mix of backdrop and chip, and not against the full one.
        painter.setPen(dimmedText(systemRed(palette()), behind, mix(behind, surface, opacity), opacity));
        painter.drawText(frame, Qt::AlignCenter, text());
    }
    // Return is tried first; a key that activateOnReturn() does not take goes on to the base
    // class, which keeps its usual handling of Space.
    void keyPressEvent(QKeyEvent* event) override {
        if (!activateOnReturn(this, event)) QPushButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        focus_.focusIn(event);
        QPushButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focus_.focusOut(event);
        QPushButton::focusOutEvent(event);
    }

private:
    KeyboardFocus focus_;
};

// Lays a row out at once, nested layouts included: a hidden row's layouts do not notice its
// children being shown or hidden.
void relayout(QWidget* row) {
    // The cached sizes have to be dropped first: activate() does nothing on a layout that still
    // counts as up to date.
    row->layout()->invalidate();
    row->layout()->activate();
}

constexpr const char* sizeHelp = "Incremental data counts content first referenced in retained history. The oldest "
                                 "retained snapshot is the baseline; full snapshot size includes reused files.";

}  // namespace

// ---------------------------------------------------------------------------------------------
// A snapshot row

SnapshotRow::SnapshotRow(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // The widgets are made once, with empty texts, and bind() fills them. The list hands the same
    // row to one snapshot after another, so no handler set up here may hold on to a snapshot; they
    // read the ID when they fire.
    auto* layout = new QHBoxLayout(this);
    // The divider under the row takes its last pixel.
    layout->setContentsMargins(0, 15, 0, 16);
    layout->setSpacing(13);

    auto* mark = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, this);
    layout->addWidget(mark, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    date_ = new TextLabel({}, systemFont(13, QFont::Medium), Colors::primary(), this);
    counts_ = new TextLabel({}, systemFont(11), Colors::secondary(), this);
    email_ = new EmailStatusLine({}, true, this);
    texts->addWidget(date_);
    texts->addWidget(counts_);
    texts->addWidget(email_);
    layout->addLayout(texts, 1);

    sizes_ = new QWidget(this);
    sizes_->setToolTip(QString::fromUtf8(sizeHelp));
    auto* sizeColumn = new QVBoxLayout(sizes_);
    sizeColumn->setContentsMargins(0, 0, 0, 0);
    sizeColumn->setSpacing(5);
    data_ = new TabularText({}, systemFont(12, QFont::Medium), Colors::primary(), sizes_);
    data_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size_ = new TextLabel({}, systemFont(11), Colors::secondary(), sizes_);
    size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeColumn->addWidget(data_, 0, Qt::AlignRight);
    sizeColumn->addWidget(size_, 0, Qt::AlignRight);
    layout->addWidget(sizes_, 0, Qt::AlignVCenter);

    eject_ = new TavoButton(QString(), ButtonEmphasis::secondary, this);
    eject_->setSymbol(QStringLiteral("eject"));
    eject_->setToolTip(QStringLiteral("Eject snapshot"));
    eject_->setAccessibleName(QStringLiteral("Eject snapshot"));
    connect(eject_, &QAbstractButton::clicked, this, [this] { store_.eject(snapshotID_); });
    layout->addWidget(eject_, 0, Qt::AlignVCenter);

    menuButton_ = new BorderlessButton(QString(), this);
    menuButton_->setSymbol(QStringLiteral("ellipsis"));
    menuButton_->setFrameSize(QSizeF(44, 40));
    menuButton_->setToolTip(QStringLiteral("Snapshot actions"));
    menuButton_->setAccessibleName(QStringLiteral("Snapshot actions"));
    MenuHoverSurface::apply(menuButton_);
    menu_ = new ActionMenu(menuButton_);
    mount_ = menu_->addAction(QStringLiteral("Mount read-only in the file manager"));
    restore_ = menu_->addAction(QStringLiteral("Restore to a folder…"));
    menuButton_->setMenu(menu_);
    // A list published while the menu is open rebinds this row to another snapshot; the items
    // act on the one the menu was opened for.
    connect(menu_, &QMenu::aboutToShow, this, [this] { menuSnapshotID_ = snapshotID_; });
    // Run once the menu has closed.
    const auto later = [this](void (AppStore::*operation)(const Snapshot&)) {
        return [this, operation] {
            // The ID is fixed when the item is triggered, but the operation runs from the event
            // loop. The timer hangs on the store and captures no row, so it still works if this
            // row is rebound or destroyed in between.
            QTimer::singleShot(0, &store_, [store = &store_, id = menuSnapshotID_.value_or(snapshotID_), operation] {
                // The snapshot is looked up again by ID because the list may have been replaced
                // since the trigger. One that is no longer listed is passed over silently.
                const auto& listed = store->snapshots();
                const auto found = std::find_if(listed.begin(), listed.end(), [&](const Snapshot& s) { return s.id == id; });
                if (found != listed.end()) (store->*operation)(*found);
            });
        };
    };
    connect(mount_, &QAction::triggered, this, later(&AppStore::explore));
    connect(restore_, &QAction::triggered, this, later(&AppStore::restore));
    layout->addWidget(menuButton_, 0, Qt::AlignVCenter);
    setTextsSelectable(false);
}

// The date label answers for all four labels, which holds as long as they are switched together in
// setTextsSelectable().
bool SnapshotRow::textsSelectable() const { return date_->textInteractionFlags() & Qt::TextSelectableByMouse; }

void SnapshotRow::setTextsSelectable(bool selectable) {
    for (TextLabel* label : {date_, counts_, email_->textLabel(), size_}) label->setSelectable(selectable);
}

bool SnapshotRow::event(QEvent* event) {
    // The pointer comes in before any selection can start; a selection made stays until it leaves.
    if (event->type() == QEvent::Enter) setTextsSelectable(true);
    // A row with selected text stays selectable when the pointer leaves, so that the selection can
    // still be copied. bind() switches it off later if the row passes to another snapshot.
    if (event->type() == QEvent::Leave) {
        const bool selecting = std::ranges::any_of(std::initializer_list<TextLabel*>{date_, counts_, email_->textLabel(), size_},
                                                   [](const TextLabel* label) { return label->hasSelectedText(); });
        if (!selecting) setTextsSelectable(false);
    }
    return QWidget::event(event);
}

void SnapshotRow::bind(const Snapshot& snapshot, const RunRecord* run, const SnapshotStorageUsage* usage, bool mounted,
                       bool exploring, const CalendarContext& calendar) {
    // Has to run before the ID is overwritten, since it compares the old one with the new. Binding
    // the same snapshot again leaves a selection alone, and a row under the pointer is left to its
    // Leave event.
    if (snapshotID_ != snapshot.id && textsSelectable() && !underMouse()) setTextsSelectable(false);
    snapshotID_ = snapshot.id;
    date_->setText(qt(formatDateTime(snapshot.completedAt, calendar)));
    counts_->setText(QStringLiteral("%1 new · %2 updated · %3 unchanged")
                         .arg(snapshot.summary.added)
                         .arg(snapshot.summary.updated)
                         .arg(snapshot.summary.unchanged));
    // Without a run the e-mail line is hidden and the row gets shorter. SnapshotListView::reload()
    // picks the row's height by whether a run names the snapshot, so the two conditions have to
    // stay in step.
    email_->setVisible(run != nullptr);
    if (run) email_->setStatus(RunEmailStatus::of(*run, calendar));
    sizes_->setVisible(usage != nullptr);
    if (usage) {
        // For figures that read "12 MB", the baseline shows "12 MB baseline" and a later snapshot
        // "+12 MB data". The second line shows the full logical size in both cases.
        const QString incremental = bytes(usage->incrementalBytes);
        data_->setText(usage->isBaseline ? incremental + QStringLiteral(" baseline")
                                         : QStringLiteral("+") + incremental + QStringLiteral(" data"));
        size_->setText(bytes(usage->logicalBytes) + QStringLiteral(" snapshot"));
    }
    eject_->setVisible(mounted);
    // Exploring is a state of the whole store, so while one snapshot is being prepared the menus
    // of the other rows are disabled too.
    menuButton_->setEnabled(!exploring);
}

void SnapshotRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), Divider::color(palette()));
}

// ---------------------------------------------------------------------------------------------
// The lazy list

SnapshotListView::SnapshotListView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // The list asks for the height of its full content and does not stretch. The scroll area
    // around it does the scrolling, while only the rows near the visible part exist as widgets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Gives a row that is not in use, the last one released first, or makes a new one. The row comes
// hidden and may still hold another snapshot's texts, so the caller has to bind, place and show
// it. rows_ lists each row made; spare_ lists the free ones.
SnapshotRow* SnapshotListView::takeRow() {
    if (!spare_.empty()) {
        SnapshotRow* row = spare_.back();
        spare_.pop_back();
        return row;
    }
    auto* row = new SnapshotRow(store_, this);
    row->hide();
    rows_.push_back(row);
    return row;
}

void SnapshotListView::measureRowHeights() {
    // Measured once per list; a positive height marks it as done. A row thus has one of two
    // heights, which lets reload() compute positions without making a widget for each snapshot.
    if (plainHeight_ > 0) return;
    SnapshotRow* probe = takeRow();
    const auto height = [probe](bool email) {
        probe->emailLine()->setVisible(email);
        relayout(probe);
        return probe->sizeHint().height();
    };
    // The size column counts even where a snapshot has no figures yet. Rows then keep their height
    // when the figures arrive, and rebind() is enough to show them.
    probe->sizeColumn()->setVisible(true);
    plainHeight_ = height(false);
    emailHeight_ = height(true);
    spare_.push_back(probe);
}

// Rebuilds what depends on the snapshot list: the run index, the row offsets and the list's own
// height. The order matters, since the offsets need both the run index and the measured heights,
// and placing rows needs the offsets.
void SnapshotListView::reload(const UUID& unitID) {
    unitID_ = unitID;
    calendar_ = store_.calendar();
    // The newest record naming a snapshot wins: the run list is newest first.
    const auto& runs = store_.configuration().runs;
    runsBySnapshot_.clear();
    runsBySnapshot_.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // try_emplace() keeps the first entry, which is the newest run. Positions are stored
        // instead of pointers, as the run list may be reallocated before the next reload;
        // bindRow() checks them before use.
        if (runs[i].unitID == unitID && runs[i].snapshotID) runsBySnapshot_.try_emplace(*runs[i].snapshotID, i);
    }
    measureRowHeights();
    const auto& snapshots = store_.snapshots();
    // One entry more than there are rows: entry i is the top of row i and the last is the total
    // height. With heights of 60 plain and 80 with e-mail, three snapshots of which the second has
    // a run give 0, 60, 140, 200.
    offsets_.resize(snapshots.size() + 1);
    offsets_[0] = 0;
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        offsets_[i + 1] = offsets_[i] + (runsBySnapshot_.contains(snapshots[i].id) ? emailHeight_ : plainHeight_);
    // Makes the parent layout ask for the new height. The resize may come later, and resizeEvent()
    // then places the rows once more.
    updateGeometry();
    // Rows already shown are bound again too, because the same index may now stand for another
    // snapshot.
    placeRows(true);
}

// For changes that leave the snapshots and their runs as they were, such as sizes or mounts. The
// offsets and the run index are kept, so a run that is new for a snapshot needs reload().
void SnapshotListView::rebind() { placeRows(true); }

// The width is left to the layout. offsets_ must hold at least one entry, also for an empty list,
// or back() has nothing to read.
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

// The part of the list on screen, in the list's own coordinates. A list scrolled up by 300 pixels
// in a viewport 500 high gives 300 to 799. Hidden or empty lists give an empty band, which makes
// placeRows() release the rows.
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
    // The position was taken at the last reload. If runs were added at the front since, it points
    // at another record, so the record's snapshot ID is compared again. On a mismatch the row
    // shows no e-mail line until the next reload.
    if (const auto found = runsBySnapshot_.find(snapshot.id); found != runsBySnapshot_.end() &&
                                                               found->second < runs.size() &&
                                                               runs[found->second].snapshotID == snapshot.id)
        run = &runs[found->second];
    const auto& figures = store_.storageUsage().bySnapshot;
    const auto usage = figures.find(snapshot.id);
    row->bind(snapshot, run, usage == figures.end() ? nullptr : &usage->second, store_.mounted().contains(snapshot.id),
              store_.isExploring(), *calendar_);
    // bind() may have shown or hidden parts while the row itself is hidden, which its layouts do
    // not notice by themselves.
    relayout(row);
}

// Brings the row widgets in line with the visible band: rows outside it are released, missing ones
// are taken, bound and shown. Scrolling passes false and so binds only the rows that come in; true
// also refreshes those already there.
void SnapshotListView::placeRows(bool rebindAll) {
    const QRect band = visibleBand();
    // This range is empty, so with no visible band the loop below releases each shown row and the
    // second loop does not run.
    int first = 0;
    int last = -1;
    if (!band.isEmpty()) {
        // One row more on each side, so a small scroll shows rows that are ready.
        const auto top = std::upper_bound(offsets_.begin(), offsets_.end(), band.top());
        const auto bottom = std::upper_bound(offsets_.begin(), offsets_.end(), band.bottom());
        // upper_bound() finds the first offset beyond the position, one past the row that holds
        // it. With offsets 0, 60, 140, 200 and a band from 70 to 130 both searches give 2, while
        // the row is 1: 2 - 2 = 0 is the row before it and 2 the row after. The limits cut off
        // what lies beyond either end.
        first = std::max(0, static_cast<int>(top - offsets_.begin()) - 2);
        last = std::min(count() - 1, static_cast<int>(bottom - offsets_.begin()));
    }
    bool changed = false;
    // Releasing comes before taking, so that rows scrolled out on one side serve for those coming
    // in on the other and few new widgets are made.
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
        // Binding comes before show(), so a reused row does not appear with its previous snapshot.
        if (fresh || rebindAll) bindRow(row, index);
        const QRect target = rowRect(index);
        if (row->geometry() != target) row->setGeometry(target);
        if (row->isHidden()) row->show();
    }
    // Sent only when rows came in or went out, not when the same rows were merely bound again or
    // moved.
    if (changed) emit rowsPlaced();
}

void SnapshotListView::attachToScrollArea() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
    // This runs on each show. Stopping here when the area is the same keeps the scroll bar
    // connection from being made twice; with another area, the old one is let go first.
    if (area == scrollArea_) return;
    if (scrollArea_) {
        scrollArea_->verticalScrollBar()->disconnect(this);
        scrollArea_->viewport()->removeEventFilter(this);
    }
    scrollArea_ = area;
    if (!area) return;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(false); });
    area->viewport()->installEventFilter(this);
}

// A taller viewport uncovers more rows although the list keeps its size, so resizeEvent() would
// not notice. The event is only watched and goes on to the viewport.
bool SnapshotListView::eventFilter(QObject* watched, QEvent* event) {
    if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) placeRows(false);
    return QWidget::eventFilter(watched, event);
}

void SnapshotListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows(false);
}

// The list also moves when something above it in the pane changes height. Its size and the scroll
// value may stay the same then, but other rows come into view.
void SnapshotListView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeRows(false);
}

void SnapshotListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list is created without a parent, so the scroll area is looked for here, once the widget
    // tree stands. It has to be known before the rows are placed, because the visible band is
    // worked out from it.
    attachToScrollArea();
    placeRows(false);
}

void SnapshotListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a change of the direct parent arrives here. If an ancestor moves to another scroll
    // area, the next showEvent() finds it.
    if (event->type() == QEvent::ParentChange) attachToScrollArea();
}

// ---------------------------------------------------------------------------------------------
// The pane's lower sections

void UnitDetailView::buildSnapshotSections(QVBoxLayout* sections) {
    auto* heading = new QWidget;
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(detailText(QStringLiteral("Backup history"), systemFont(18, QFont::Medium), Colors::primary(),
                                     false, heading),
                          0, Qt::AlignVCenter);
    headingRow->addStretch(1);
    snapshotCount_ = detailText({}, systemFont(12), Colors::secondary(), false, heading);
    headingRow->addWidget(snapshotCount_, 0, Qt::AlignVCenter);
    sections->addWidget(heading);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 30, 0, 30);
    emptyColumn->setSpacing(10);
    emptySymbol_ = new SymbolView(QString(), 26, empty_);
    emptySymbol_->setFontPixels(26, QFont::Light);
    emptySymbol_->setColor(Colors::tertiary());
    emptyColumn->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyText_ = detailText({}, systemFont(13), Colors::secondary(), false, empty_);
    emptyText_->setMaximumLines(0);
    // The column's whole width, so that a longer text wraps onto a second line, centred.
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyText_);
    sections->addWidget(empty_);

    list_ = new SnapshotListView(store_);
    sections->addWidget(list_);

    note_ = new QWidget;
    auto* noteRow = new QHBoxLayout(note_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* info = new SymbolView(QStringLiteral("info.circle"), 11, note_);
    info->setColor(Colors::secondary());
    noteRow->addWidget(info, 0, Qt::AlignVCenter);
    auto* noteText = detailText(QStringLiteral("Each date is a complete view. Mounting prepares a local copy and uses "
                                               "temporary disk space."),
                                systemFont(11), Colors::secondary(), false, note_);
    noteText->setMaximumLines(0);
    noteRow->addWidget(noteText, 1, Qt::AlignVCenter);
    sections->addWidget(note_);

    history_ = new DisclosureSection(QStringLiteral("Recent activity & email delivery"));
    // The font is set directly on the label that the header hands out, so labelChanged() has to
    // follow it.
    history_->header()->label().font = systemFont(12);
    history_->header()->labelChanged();
    sections->addWidget(history_);
}

void UnitDetailView::refreshSnapshotSections() {
    const std::size_t count = store_.snapshots().size();
    // An empty list from a destination that could not be read is no empty history: its snapshots
    // are still on it.
    const bool unavailable = store_.destinationIssue().has_value();
    snapshotCount_->setText(unavailable ? QStringLiteral("Destination not available")
                                        : QString::number(count) + QStringLiteral(" saved snapshots"));
    emptySymbol_->setSymbol(unavailable ? QStringLiteral("externaldrive.badge.exclamationmark")
                                        : QStringLiteral("clock.arrow.circlepath"));
    emptyText_->setText(unavailable ? QStringLiteral("The destination is not available. Its snapshots are kept on it "
                                                     "and show here once it can be read again.")
                                    : QStringLiteral("Your history starts with the first snapshot."));
    // The empty note and the list exclude each other by the count alone. With an unavailable
    // destination but snapshots still listed, the rows stay and only the heading's text changes.
    empty_->setVisible(count == 0);
    list_->setVisible(count > 0);
    note_->setVisible(count > 0);
    // Both flags are cleared as they are read, so the work is done once per change. A reload binds
    // the shown rows as well, which settles a pending rebind; that is why it clears rowsDirty_
    // too.
    if (std::exchange(listDirty_, false)) {
        rowsDirty_ = false;
        list_->reload(unitID_);
    } else if (std::exchange(rowsDirty_, false)) {
        list_->rebind();
    }
}

void UnitDetailView::refreshHistory() {
    const std::vector<const RunRecord*> recent = runs(15);
    history_->setVisible(!recent.empty());
    const CalendarContext calendar = store_.calendar();

    struct Entry {
        QString started, outcome;
        std::optional<QString> catchUp, detail;
        RunEmailStatus email;
    };
    std::vector<Entry> entries;
    std::vector<QString> key;
    for (const RunRecord* record : recent) {
        Entry entry{qt(formatDateTime(record->startedAt, calendar)), qt(capitalizedTitle(rawValue(record->outcome))),
                    record->missedRuns ? std::optional(catchUpText(*record->missedRuns)) : std::nullopt,
                    record->detail ? std::optional(qt(*record->detail)) : std::nullopt,
                    RunEmailStatus::of(*record, calendar)};
        // The key joins what an entry displays, with a null character between the parts. "\x01"
        // marks an absent text, so that a missing detail and an empty one differ. Anything more
        // that an entry comes to show has to go in here, or its changes will not appear.
        key.push_back(QStringList{entry.started, entry.outcome, entry.catchUp.value_or(QStringLiteral("\x01")),
                                  entry.detail.value_or(QStringLiteral("\x01")), qt(entry.email.text),
                                  QString::number(static_cast<int>(entry.email.tone))}
                          .join(QChar(0)));
        entries.push_back(std::move(entry));
    }
    // The entries are made again only when what they show changed.
    if (key == historyKey_) return;
    // Kept before the widgets are made, so the next refresh compares with what is now on display.
    // Skipping equal content also leaves the existing labels, and a selection in them, untouched.
    historyKey_ = std::move(key);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const Entry& entry : entries) {
        auto* item = new QVBoxLayout;
        item->setSpacing(5);
        auto* line = new QHBoxLayout;
        const QFont lineFont = systemFont(12, QFont::Medium);
        line->addWidget(detailText(entry.started, lineFont, Colors::secondary(), false, content), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addWidget(detailText(entry.outcome, lineFont, Colors::secondary(), false, content), 0, Qt::AlignVCenter);
        item->addLayout(line);
        if (entry.catchUp) {
            auto* catchUp = new SymbolLabel(QStringLiteral("clock.arrow.trianglehead.counterclockwise.rotate.90"),
                                            *entry.catchUp, systemFont(11), Colors::secondary(), content);
            catchUp->textLabel()->setSelectable(true);
            item->addWidget(catchUp);
        }
        if (entry.detail) {
            auto* detail = detailText(*entry.detail, systemFont(11), Colors::secondary(), false, content);
            detail->setMaximumLines(0);
            item->addWidget(detail);
        }
        item->addWidget(new EmailStatusLine(entry.email, false, content));
        column->addLayout(item);
    }
    history_->setContent(content);
}

// ---- Removal

QWidget* UnitDetailView::buildRemovalFooter() {
    // The footer is made without a parent and the caller has to put it into a layout. It also sets
    // remove_, so it must have been built before refreshRemovalFooter() runs.
    auto* footer = new QWidget;
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(detailText(QStringLiteral("Removing this backup keeps the files it has already saved."),
                                 systemFont(11), Colors::secondary(), false, footer),
                      1, Qt::AlignVCenter);
    remove_ = new RedBorderedButton(QStringLiteral("Remove backup…"), footer);
    SubtleNativeHover::apply(remove_);
    connect(remove_, &QAbstractButton::clicked, this, &UnitDetailView::confirmRemoval);
    layout->addWidget(remove_, 0, Qt::AlignVCenter);
    return footer;
}

void UnitDetailView::refreshRemovalFooter() { remove_->setEnabled(!busy()); }

void UnitDetailView::confirmRemoval() {
    // A second request while the question is still open is ignored.
    if (removalAlert_) return;
    auto* alert = new QMessageBox(this);
    styleAlert(*alert, QStringLiteral("Remove “") + qt(unit_.name) + QStringLiteral("”?"),
               QStringLiteral("This removes the backup and its schedule from DoroVuzeze. Files it has already saved "
                              "stay on the destination, and nothing is changed in Google Drive."),
               AppMark::alertIcon(store_, *this));
    // Both buttons start without a parent; addButton() hands them to the alert, which deletes them
    // with itself.
    auto* cancel = new TavoButton(QStringLiteral("Cancel"), ButtonEmphasis::secondary);
    auto* remove = new TavoButton(QStringLiteral("Remove backup"), ButtonEmphasis::destructive);
    alert->addButton(cancel, QMessageBox::RejectRole);
    alert->addButton(remove, QMessageBox::DestructiveRole);
    // Return and Escape both keep the backup; removing takes a deliberate click.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The handler compares the button itself, so Cancel and Escape end here with nothing done. The
    // unit is copied at the click and the timer belongs to the store, so neither depends on this
    // pane still existing when the removal runs.
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked != remove) return;
        // After the alert has closed: removing the unit takes this pane away.
        QTimer::singleShot(0, &store_, [store = &store_, unit = unit_] { store->removeUnit(unit); });
    });
    removalAlert_ = alert;
    // open() returns at once and does not wait for an answer; the choice arrives through
    // buttonClicked above.
    alert->open();
}

}  // namespace dorovuzeze
