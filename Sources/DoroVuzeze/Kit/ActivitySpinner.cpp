// The spinner.
#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QVariantAnimation>

#include "Kit/ActivitySpinner.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Motion.hpp"

namespace dorovuzeze {

// Paints a ring of spokes whose brightness depends on how far each trails the leading one, and
// wraps that in a widget that turns while shown. The widget's animation supplies the phase:
// showEvent starts it unless motion is reduced, hideEvent stops it, and paintEvent passes 0 when
// it is not running. The painting function keeps no state and restores the painter, so other views
// can call it with a phase of their own.
void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double phase) {
    // Twelve spokes fading behind the leading one, as the platform's small spinner.
    constexpr int spokes = 12;
    const QPointF centre = rect.center();
    const double outer = std::min(rect.width(), rect.height()) / 2;
    const double inner = outer * 0.45;
    // The remainder brings a phase of exactly 1 back to spoke 0; a phase of 0.5 gives spoke 6.
    const int lead = static_cast<int>(std::floor(phase * spokes)) % spokes;
    painter.save();
    QPen pen(color, std::max(1.2, outer * 0.2), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // Adding the spoke count keeps the age from going negative: with the lead at 2, spoke 5
        // has age 9 and an opacity of about 0.39. The oldest spoke keeps 0.25.
        const int age = (lead - i + spokes) % spokes;
        pen.setColor(withOpacity(color, 1.0 - 0.75 * age / (spokes - 1)));
        painter.setPen(pen);
        const double angle = 2 * 3.14159265358979323846 * i / spokes;
        // Angle 0 points straight up and grows clockwise, since y runs downwards.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        // The round cap reaches half a pen width past the line's end, so the line stops short by
        // that much to stay within the outer radius.
        painter.drawLine(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2));
    }
    painter.restore();
}

ActivitySpinner::ActivitySpinner(double side, QWidget* parent)
    : QWidget(parent), side_(side), turn_(cycleAnimation(this, 1000)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ActivitySpinner::sizeHint() const {
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!reduceMotion()) turn_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double phase = turn_->state() == QAbstractAnimation::Running ? turn_->currentValue().toDouble() : 0;
    QRectF centred(QPointF(0, 0), QSizeF(side_, side_));
    centred.moveCenter(QRectF(rect()).center());
    paintSpinner(painter, centred, hierarchical(palette(), Hierarchy::secondary), phase);
}

}  // namespace dorovuzeze
