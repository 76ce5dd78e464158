// Drive locations as a lazy list of quiet buttons.
#include "Sheets/DriveLocationList.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QCursor>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QModelIndex>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVariantAnimation>

#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Motion.hpp"
#include "Kit/QuietScrollBars.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/ToolTips.hpp"

namespace dorovuzeze {

namespace {

// Lists Drive locations in a QListView whose rows are painted rather than built from widgets.
// setLocations() hands the vector to the model, and the delegate paints a row from that vector and
// from the list's hover, press and focus state. Pointer moves, presses, scrolling and new contents
// find their row through rowAt() and report it to setHovered(), which starts the fade that
// activity() turns into a value from 0 to 1. A click or key on a row ends in opened(). The
// hovered, fading and pressed rows are plain indexes into the current vector, with -1 for none, so
// replacing the vector must reset them.
constexpr double rowInset = 6;  // between the list's edges and a row's surface
constexpr double rowRadius = 9;
constexpr double rowPaddingX = 12;
constexpr double rowPaddingY = 8;
constexpr double rowSpacing = 10;
constexpr double listPaddingY = 4;

QFont rowFont() { return systemFont(Metrics::TextSize::body, QFont::Medium); }

int rowHeight() {
    const double text = std::ceil(QFontMetricsF(rowFont()).height());
    return static_cast<int>(std::max(text, Symbols::side(13)) + 2 * rowPaddingY);
}

}  // namespace

// Holds the vector the whole list works from. The views get only the name through data(); the
// delegate and the event handlers read the locations directly by row.
class DriveLocationList::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent) const override {
        // A flat list: rows have no children, so a valid parent has none to count.
        return parent.isValid() ? 0 : static_cast<int>(locations.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(locations.size())) return {};
        const DriveLocation& location = locations[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(location.name);
        return {};
    }
    void reset(std::vector<DriveLocation> list) {
        // The reset pair tells the view to drop its old indexes, the current one included, which
        // is why setLocations() and focusInEvent() pick a current row again.
        beginResetModel();
        locations = std::move(list);
        endResetModel();
    }

    std::vector<DriveLocation> locations;
};

// Paints rows and answers their tooltips. It reads the list's private state as a friend and keeps
// none of its own besides the pointer to the list.
class DriveLocationList::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(DriveLocationList* list) : QStyledItemDelegate(list), list_(list) {}

    // Width 0 makes no demand: a vertical list stretches its rows to the viewport. The height is
    // the same for all rows, as setUniformItemSizes() requires.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, rowHeight()}; }

    // The surface of a row inside its item rectangle.
    static QRectF surface(const QRect& item) { return QRectF(item).adjusted(rowInset, 0, -rowInset, 0); }
    // Used by paint() and helpEvent() alike, so the tooltip agrees with the cut. An item 300 wide
    // leaves 288 for the surface and 264 inside the padding; a symbol of 16 and a chevron of 11,
    // with a gap of 10 beside each, leave 217 for the name.
    static QRectF textArea(const QRect& item, const QFontMetricsF&) {
        const QRectF inner = surface(item).adjusted(rowPaddingX, rowPaddingY, -rowPaddingX, -rowPaddingY);
        const double symbol = Symbols::side(13);
        const double chevron = Symbols::side(9);
        return inner.adjusted(symbol + rowSpacing, 0, -(chevron + rowSpacing), 0);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        const QString name = index.data(Qt::DisplayRole).toString();
        const QPalette& palette = list_->palette();
        const bool enabled = list_->rowsEnabled_ && list_->isEnabled();
        const bool focused = enabled && list_->focus_.shown(list_) && list_->currentIndex().row() == row;
        // Both must match, so dragging off a pressed row drops the pressed look and coming back
        // restores it.
        const bool pressed = enabled && list_->pressed_ == row && list_->hovered_ == row;
        const double t = enabled ? list_->activity(row) : 0;
        constexpr AccentTheme theme = AccentTheme::blue;
        const QColor behind = backdrop(list_);
        // Works out the two ends of the fade; further down they are mixed by t, so an activity of
        // 0.25 shows a quarter of the active look.
        const TavoButton::Look rest = TavoButton::lookFor(ButtonEmphasis::quiet, theme, palette, enabled, false,
                                                          focused, false, reduceMotion(), behind);
        const TavoButton::Look active = TavoButton::lookFor(ButtonEmphasis::quiet, theme, palette, enabled, true,
                                                            focused, pressed, reduceMotion(), behind);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        const double opacity = enabled ? 1 : Style::disabledOpacity;
        painter->setOpacity(opacity);
        const QRectF shape = surface(option.rect);
        if (pressed && active.scale != 1) {
            // Moves the row's centre to the origin, scales and moves back, so the row shrinks or
            // grows in place. restore() undoes this for the next row.
            painter->translate(shape.center());
            painter->scale(active.scale, active.scale);
            painter->translate(-shape.center());
        }
        const TavoButton::Look look = TavoButton::mixed(rest, active, t);
        fillContinuous(*painter, shape, rowRadius, look.fill);
        strokeInside(*painter, shape, rowRadius, look.border, look.borderWidth);

        const QRectF inner = shape.adjusted(rowPaddingX, rowPaddingY, -rowPaddingX, -rowPaddingY);
        const double symbol = Symbols::side(13);
        Symbols::draw(*painter, QRectF(inner.left(), inner.center().y() - symbol / 2, symbol, symbol),
                      symbolFor(list_->model_->locations[static_cast<std::size_t>(row)]), symbol, ink(theme, palette));
        const double chevron = Symbols::side(9);
        Symbols::draw(*painter, QRectF(inner.right() - chevron, inner.center().y() - chevron / 2, chevron, chevron),
                      QStringLiteral("chevron.right"), chevron, hierarchical(palette, Hierarchy::tertiary));

        const QFont font = rowFont();
        const QFontMetricsF metrics(font);
        const QRectF text = textArea(option.rect, metrics);
        // The name reads on the row as shown, also while the rows are faded.
        const QColor under = composite(behind, look.fill);
        // The fade of a disabled row goes into the text colour through dimmedText(). Leaving the
        // painter's opacity on would fade the name a second time.
        painter->setOpacity(1);
        painter->setFont(font);
        painter->setPen(dimmedText(look.label, behind, mix(behind, under, opacity), opacity));
        // Centres the line and rounds to a whole coordinate: centre 17, height 18 and ascent 14
        // give 17 - 9 + 14 = 22.
        const double baseline = std::round(text.center().y() - metrics.height() / 2 + metrics.ascent());
        painter->drawText(QPointF(text.left(), baseline), metrics.elidedText(name, Qt::ElideMiddle, text.width()));
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // The whole name, only where the row had to cut it.
        const QString name = index.data(Qt::DisplayRole).toString();
        const QFontMetricsF metrics(rowFont());
        // Measures with the font and width that paint() uses: a name 230 wide in an area of 217
        // was cut and gets a tooltip, one of 200 does not.
        if (metrics.horizontalAdvance(name) > textArea(option.rect, metrics).width()) {
            showPlainToolTip(event->globalPos(), name, view->viewport(), option.rect);
        } else {
            // Removes a tooltip still standing from a neighbouring row.
            QToolTip::hideText();
        }
        return true;
    }

private:
    DriveLocationList* list_;
};

DriveLocationList::DriveLocationList(QWidget* parent)
    : QListView(parent), model_(new Model(this)), fade_(new QVariantAnimation(this)) {
    setModel(model_);
    setItemDelegate(new Delegate(this));
    // Lets the view take one row's size for all instead of measuring a long list row by row.
    setUniformItemSizes(true);
    // The current index alone marks the keyboard's row; nothing here is ever selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(rowHeight() / 2);
    useQuietScrollBars(this);
    setViewportMargins(0, static_cast<int>(listPaddingY), 0, static_cast<int>(listPaddingY));
    setMouseTracking(true);
    // Without tracking, moves arrive only while a button is held and rows would not react to
    // hovering.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The list starts empty; setLocations() turns Tab focus on once there are rows.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Drive folders"));
    fade_->setDuration(140);
    fade_->setEasingCurve(easeOutCurve());
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
    // Rows move under a resting pointer while the list scrolls.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
        // Scrolling sends no mouse move, so the row is looked up from the cursor. A pointer
        // outside the viewport, or not over the list, counts as no row.
        setHovered(viewport()->rect().contains(pointer) && underMouse() ? rowAt(pointer) : -1);
    });
}

void DriveLocationList::setLocations(std::vector<DriveLocation> locations) {
    // These numbers point into the old vector and would light up unrelated rows in the new one.
    hovered_ = fading_ = pressed_ = -1;
    fade_->stop();
    // An empty list would take focus without anything to show it on.
    setFocusPolicy(locations.empty() ? Qt::NoFocus : Qt::TabFocus);
    model_->reset(std::move(locations));
    // Keeping the keyboard, the list marks where it is: on its first row.
    if (hasFocus() && model_->rowCount({}) > 0) setCurrentIndex(model_->index(0, 0));
    scrollToTop();
    // Comes after scrolling to the top, since the row under the pointer depends on the scroll
    // position.
    if (underMouse()) setHovered(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
}

const std::vector<DriveLocation>& DriveLocationList::locations() const { return model_->locations; }

void DriveLocationList::setRowsEnabled(bool enabled) {
    if (rowsEnabled_ == enabled) return;
    rowsEnabled_ = enabled;
    // Cancels a press in progress: the release then finds no pressed row and opens nothing.
    if (!enabled) pressed_ = -1;
    viewport()->update();
}

QRect DriveLocationList::rowRect(int row) const { return visualRect(model_->index(row, 0)); }

QString DriveLocationList::symbolFor(const DriveLocation& location) {
    // A shared drive's root carries its own id as sharedDriveID. A folder inside that drive has a
    // different id and gets the folder symbol, as does a location without a sharedDriveID.
    const bool sharedDriveRoot = location.sharedDriveID && *location.sharedDriveID == location.id;
    return sharedDriveRoot ? QStringLiteral("person.2.crop.square.stack") : QStringLiteral("folder");
}

// Counts only the painted surface, not the whole item: a point 3 from the left edge lies in the
// inset of 6 and gives -1, as do the cut corners. The added 0.5 tests the pixel's centre.
int DriveLocationList::rowAt(const QPoint& viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return -1;
    const QRectF shape = Delegate::surface(visualRect(index));
    return continuousRoundedRect(shape, rowRadius).contains(QPointF(viewportPoint) + QPointF(0.5, 0.5)) ? index.row()
                                                                                                        : -1;
}

// Press and keyboard focus come first and skip the fade. While it runs at 0.25, the hovered row
// gives 0.25 and the one left behind 0.75. Once it stops, t is 1, so they give 1 and 0; this also
// makes the change immediate under reduced motion.
double DriveLocationList::activity(int row) const {
    if (row < 0) return 0;
    if (row == pressed_ && row == hovered_) return 1;
    if (focus_.shown(this) && currentIndex().row() == row) return 1;
    const bool running = fade_->state() == QAbstractAnimation::Running;
    const double t = running ? fade_->currentValue().toDouble() : 1;
    if (row == hovered_) return t;
    if (row == fading_) return 1 - t;
    return 0;
}

void DriveLocationList::setHovered(int row) {
    // Moves within one row end here; otherwise they would restart the fade again and again.
    if (row == hovered_) return;
    // Only one row can fade out. Going quickly from row 1 to 2 to 3 drops row 1 to rest at once
    // while row 2 fades.
    fading_ = hovered_;
    hovered_ = row;
    fade_->stop();
    if (!reduceMotion()) fade_->start();
    viewport()->update();
}

void DriveLocationList::mouseMoveEvent(QMouseEvent* event) { setHovered(rowAt(event->position().toPoint())); }

void DriveLocationList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    // Done before the press is recorded, because the pressed look needs pressed_ and hovered_ to
    // be equal even when no move came first.
    setHovered(row);
    if (!rowsEnabled_ || row < 0) return;
    pressed_ = row;
    // Lets the arrow keys continue from the clicked row.
    setCurrentIndex(model_->index(row, 0));
    viewport()->update();
}

void DriveLocationList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Taken and cleared in one step, so the press is over whatever happens next, including in a
    // slot of opened().
    const int pressed = std::exchange(pressed_, -1);
    viewport()->update();
    const int row = rowAt(event->position().toPoint());
    if (!rowsEnabled_ || pressed < 0 || row != pressed) return;
    // A copy, because a slot may call setLocations() and replace the vector while the signal is
    // still being delivered.
    const DriveLocation location = model_->locations[static_cast<std::size_t>(row)];
    emit opened(location);
}

void DriveLocationList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: {
            // Taken here, so Return on a row never reaches the sheet's default button.
            event->accept();
            const QModelIndex current = currentIndex();
            // With rows disabled or no current row the key is still consumed but opens nothing.
            if (rowsEnabled_ && current.isValid()) {
                const DriveLocation location = model_->locations[static_cast<std::size_t>(current.row())];
                emit opened(location);
            }
            return;
        }
        // Arrow keys move the current row in the base class; the repaint then updates both the old
        // and the new row.
        default: QListView::keyPressEvent(event); viewport()->update();
    }
}

void DriveLocationList::leaveEvent(QEvent* event) {
    setHovered(-1);
    QListView::leaveEvent(event);
}

void DriveLocationList::focusInEvent(QFocusEvent* event) {
    // focus_ hears of the event before the repaint, since activity() and paint() ask it whether to
    // show focus.
    focus_.focusIn(event);
    QListView::focusInEvent(event);
    if (!currentIndex().isValid() && model_->rowCount({}) > 0) setCurrentIndex(model_->index(0, 0));
    viewport()->update();
}

void DriveLocationList::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QListView::focusOutEvent(event);
    viewport()->update();
}

bool DriveLocationList::viewportEvent(QEvent* event) {
    // The viewport gets a Leave of its own, for instance when the pointer moves onto the scroll
    // bar while still inside the list.
    if (event->type() == QEvent::Leave) setHovered(-1);
    return QListView::viewportEvent(event);
}

}  // namespace dorovuzeze
