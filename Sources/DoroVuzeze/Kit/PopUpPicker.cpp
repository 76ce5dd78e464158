// The pop-up picker.
#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Menus.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

constexpr double markSide = 16;
constexpr double pickerLeft = 9;
constexpr double pickerRight = 4;
constexpr double markGap = 8;
constexpr double markRadius = 4.5;
constexpr int pickerHeight = 24;
constexpr int shortestText = 24;

void drawChevrons(QPainter& painter, const QRectF& mark, const QColor& ink) {
    const QPointF c = mark.center();
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double w = 2.8;
    const double h = 2.2;
    QPainterPath path;
    path.moveTo(c + QPointF(-w, -1.2));
    path.lineTo(c + QPointF(0, -1.2 - h));
    path.lineTo(c + QPointF(w, -1.2));
    path.moveTo(c + QPointF(-w, 1.2));
    path.lineTo(c + QPointF(0, 1.2 + h));
    path.lineTo(c + QPointF(w, 1.2));
    painter.drawPath(path);
}

}  // namespace

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent) {
    setFont(systemFont(Metrics::TextSize::body));
    // Tab reaches the picker, but a click does not take focus from the control that has it.
    setFocusPolicy(Qt::TabFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PopUpPicker::sizeHint() const {
    const QFontMetricsF metrics(font());
    double widest = 0;
    // Measures every choice, not just the current one, so the picker keeps its width when the
    // choice changes. With a widest text of 80.3 it is 9 + 80.3 + 8 + 16 + 4 = 117.3, rounded up
    // to 118; an empty list counts as 0.
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    return QSize(static_cast<int>(std::ceil(pickerLeft + widest + markGap + markSide + pickerRight)), pickerHeight);
}

QSize PopUpPicker::minimumSizeHint() const {
    // The same sum with 24 for the text: 61 pixels, below which the elided choice would say too
    // little.
    return QSize(static_cast<int>(pickerLeft + markGap + markSide + pickerRight + shortestText), pickerHeight);
}

void PopUpPicker::showPopup() {
    // Its choices are a menu, drawn by the kit's style on the menus' panel, as wide as they need.
    QPalette pal = view()->palette();
    pal.setColor(QPalette::Base, menuPanel(pal));
    pal.setColor(QPalette::Window, menuPanel(pal));
    view()->setPalette(pal);
    view()->setFont(font());
    QWidget* container = view()->parentWidget();
    if (container) {
        container->setAutoFillBackground(true);
        container->setPalette(pal);
    }
    QComboBox::showPopup();
    if (!container) return;
    // Measured after the base class has laid the list out, as the widths are settled only then.
    // What the container adds around the viewport is kept: rows wanting 180 in a container of 120
    // with a viewport of 118 ask for 182. The list is only ever widened.
    const int wanted = view()->sizeHintForColumn(0) + container->width() - view()->viewport()->width();
    if (container->width() < wanted) container->resize(wanted, container->height());
}

void PopUpPicker::wheelEvent(QWheelEvent* event) {
    // For the scrolling form around it: turning the wheel over a form never changes a choice.
    event->ignore();
}

bool PopUpPicker::event(QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        // Kept here for paintEvent's hover look; the event still goes on to the combo box.
        hovered_ = event->type() == QEvent::Enter;
        update();
    }
    return QComboBox::event(event);
}

void PopUpPicker::focusInEvent(QFocusEvent* event) {
    // The reason for the focus is noted before the base class handles the event, so a repaint it
    // causes already knows whether the ring shows.
    focus_.focusIn(event);
    QComboBox::focusInEvent(event);
}

void PopUpPicker::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QComboBox::focusOutEvent(event);
}

void PopUpPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    // Fades the shadow, bezel and mark of a disabled picker together; the text is handled apart,
    // further down.
    painter.setOpacity(opacity);
    const QPalette& pal = palette();
    const QColor behind = backdrop(this);
    const AccentTheme theme = environmentAccent(this);
    // Leaves the bottom pixel row to the shadow, which is shifted down by 0.75: in a height of 24
    // the bezel ends at 23 and the shadow at 23.75.
    const QRectF frame = QRectF(rect()).adjusted(0, 0, 0, -1);
    const bool lit = isEnabled() && hovered_;
    // A crisp bezel with a faint shadow under it.
    fillContinuous(painter, frame.translated(0, 0.75), Metrics::Radius::field,
                   withOpacity(QColor(Qt::black), isDark(pal) ? 0.25
                                                  : lit       ? 0.12
                                                              : 0.08));
    fillContinuous(painter, frame, Metrics::Radius::field, raisedFill(pal));
    strokeInside(painter, frame, Metrics::Radius::field, overWindow(pal, lit ? 0.2 : 0.13, lit ? 0.12 : 0.06), 1);

    const QRectF mark(frame.right() - pickerRight - markSide, frame.center().y() - markSide / 2, markSide, markSide);
    // A disabled picker loses the accent altogether, beyond being faded.
    fillContinuous(painter, mark, markRadius, isEnabled() ? color(theme) : overWindow(pal, 0.3, 0.35));
    drawChevrons(painter, mark, isEnabled() ? onColor(theme) : QColor(Qt::white));

    const QFontMetricsF metrics(font());
    // The room between the left inset and the gap before the mark. At a width of 118 the mark
    // starts at 98, which leaves 98 - 8 - 9 = 81, enough for the 80.3 of sizeHint's example.
    const QRectF text(frame.left() + pickerLeft, frame.top(), mark.left() - markGap - frame.left() - pickerLeft,
                      frame.height());
    // The choice reads on the bezel as shown, also while the picker is faded.
    const QColor surface = composite(behind, raisedFill(pal));
    // From here on opacity is full, because dimmedText puts the fading into the colour itself. It
    // is given the bezel mixed with the backdrop, which is what the faded bezel looks like.
    painter.setOpacity(1);
    painter.setFont(font());
    painter.setPen(dimmedText(primaryColor(pal), behind, mix(behind, surface, opacity), opacity));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(currentText(), Qt::ElideRight, text.width()));
    // Drawn last, so the ring lies over the bezel's thinner border.
    if (focus_.shown(this)) strokeInside(painter, frame, Metrics::Radius::field, focusRing(color(theme), surface), 2);
}

}  // namespace dorovuzeze
