// The segmented control.
#include <algorithm>
#include <cmath>

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

// Draws equal segments on a track and turns clicks and arrow keys into choices. User input ends in
// choose, which stores the index and then emits activated, while an owner calling setSelectedIndex
// gets a repaint and no signal. Hit testing and painting both take their geometry from
// segmentRect, so what is seen is what is clicked. The selected and hovered indexes use -1 for
// none.
constexpr double trackRadius = 7;
constexpr double segmentInset = 2;
constexpr int segmentPadding = 32;  // both sides of the widest title
constexpr int controlHeight = 26;

QFont segmentFont(bool selected) {
    return systemFont(Metrics::TextSize::body, selected ? QFont::Medium : QFont::Normal);
}

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), segments_(segments) {
    // Tab focus only: a click chooses a segment without taking the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events would come only while a button is held, and hovering would not
    // show.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setSelectedIndex(int index) {
    // Out of range means no selection: with three segments, 3 becomes -1.
    if (index < 0 || index >= segments_.size()) index = -1;
    if (selected_ == index) return;
    selected_ = index;
    update();
}

QRect SegmentedControl::segmentRect(int index) const {
    const int count = static_cast<int>(segments_.size());
    if (index < 0 || index >= count) return {};
    const double inner = width() - 2 * segmentInset;
    // Both edges come from the same rounded formula, so one segment's right edge is the next one's
    // left and no gap opens. At width 101 with three segments the edges are 2, 34, 67 and 99,
    // giving widths 32, 33 and 32.
    const int left = static_cast<int>(std::round(segmentInset + inner * index / count));
    const int right = static_cast<int>(std::round(segmentInset + inner * (index + 1) / count));
    return QRect(left, static_cast<int>(segmentInset), right - left, height() - 2 * static_cast<int>(segmentInset));
}

int SegmentedControl::segmentAt(const QPoint& position) const {
    // The rectangles are stretched over the inset above and below, so a click on the track's top
    // or bottom edge still counts. The strips at its left and right ends give -1.
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).adjusted(0, -2, 0, 2).contains(position)) return i;
    return -1;
}

QSize SegmentedControl::sizeHint() const {
    // Measured in the selected weight whatever is chosen, so the hint stays the same when the
    // selection moves. A widest title of 48 in three segments gives (48 + 32) * 3 + 4 = 244.
    const QFontMetricsF metrics(segmentFont(true));
    double widest = 0;
    for (const QString& segment : segments_) widest = std::max(widest, metrics.horizontalAdvance(segment));
    return QSize(static_cast<int>(std::ceil((widest + segmentPadding) * segments_.size() + 2 * segmentInset)),
                 controlHeight);
}

QSize SegmentedControl::minimumSizeHint() const { return sizeHint(); }

void SegmentedControl::choose(int index) {
    // Drops the -1 that segmentAt gives for a miss, so such a click keeps the selection.
    if (index < 0 || index >= segments_.size()) return;
    setSelectedIndex(index);
    // Emitted after the index is stored, so a slot reads the new one. It is also emitted when the
    // segment was already selected.
    emit activated(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) choose(segmentAt(event->position().toPoint()));
    QWidget::mousePressEvent(event);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* event) {
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

bool SegmentedControl::event(QEvent* event) {
    if (event->type() == QEvent::Leave && hovered_ != -1) {
        hovered_ = -1;
        update();
    }
    return QWidget::event(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(segments_.size());
    switch (event->key()) {
        // With nothing selected, either arrow chooses segment 0. At the ends the index stays put,
        // and with no segments choose rejects it.
        case Qt::Key_Left: choose(std::max(0, selected_ < 0 ? 0 : selected_ - 1)); break;
        case Qt::Key_Right: choose(std::min(count - 1, selected_ + 1)); break;
        default: QWidget::keyPressEvent(event); return;
    }
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QWidget::focusInEvent(event);
    update();
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QWidget::focusOutEvent(event);
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    painter.setOpacity(opacity);
    const QPalette& pal = palette();
    const QRectF track(rect());
    const QColor behind = backdrop(this);
    const QColor trackFill = overWindow(pal, 0.065, 0.09);
    fillContinuous(painter, track, trackRadius, trackFill);

    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF segment(segmentRect(i));
        if (i == selected_) {
            // Raised: a soft shadow under a crisp surface.
            fillContinuous(painter, segment.translated(0, 0.5), trackRadius - segmentInset,
                           withOpacity(QColor(Qt::black), isDark(pal) ? 0.3 : 0.12));
            // The track's radius less the inset, 7 - 2 = 5, keeps the raised corner concentric
            // with the track's.
            fillContinuous(painter, segment, trackRadius - segmentInset, raisedFill(pal));
            strokeInside(painter, segment, trackRadius - segmentInset, overWindow(pal, 0.05, 0), 0.5);
        } else if (i == hovered_ && isEnabled()) {
            fillContinuous(painter, segment, trackRadius - segmentInset, overWindow(pal, 0.045, 0.06));
        }
        // A divider between two segments neither of which is raised.
        if (i > 0 && i != selected_ && i - 1 != selected_) {
            // With segment 1 of four selected, only the divider before segment 3 is drawn.
            const double x = segment.left();
            painter.fillRect(QRectF(x - 0.5, segment.center().y() - 6, 1, 12), overWindow(pal, 0.12, 0.16));
        }
        // The text reads on the segment as shown, also while the control is faded.
        const QColor onTrack = composite(behind, trackFill);
        const QColor surface = i == selected_ ? composite(onTrack, raisedFill(pal)) : onTrack;
        painter.save();
        // The fade is already worked into the pen colour through the opacity passed to dimmedText,
        // so painting at the reduced opacity would fade the text twice. The restore brings the
        // fade back for the next segment's shapes.
        painter.setOpacity(1);
        painter.setFont(segmentFont(i == selected_));
        painter.setPen(dimmedText(primaryColor(pal), behind, mix(behind, surface, opacity), opacity));
        const QFontMetricsF metrics(painter.font());
        painter.drawText(segment, Qt::AlignCenter,
                         metrics.elidedText(segments_[i], Qt::ElideRight, segment.width() - 8));
        painter.restore();
    }
    // Drawn last so that no segment covers the ring.
    if (focus_.shown(this))
        strokeInside(painter, track, trackRadius,
                     focusRing(color(environmentAccent(this)), composite(behind, trackFill)), 2);
}

}  // namespace dorovuzeze
