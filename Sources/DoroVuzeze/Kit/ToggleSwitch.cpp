// The on/off switch.
#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Motion.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/ToggleSwitch.hpp"

namespace dorovuzeze {

namespace {

const QSizeF trackSize(36, 20);
constexpr double knobInset = 2;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent), knob_(new QVariantAnimation(this)) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    knob_->setDuration(140);
    knob_->setEasingCurve(easeOutCurve());
    // Animation ticks only ask for a repaint; paintEvent reads the value through knobPosition.
    connect(knob_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // toggled() comes from clicks and from setChecked() alike, so a state set by the owner moves
    // the knob in the same way.
    connect(this, &QAbstractButton::toggled, this, &ToggleSwitch::moveKnob);
}

QSize ToggleSwitch::sizeHint() const {
    // The 2 pixels left on each side hold the focus ring: its pen is 2 wide and centred 1 pixel
    // outside the track.
    return QSize(static_cast<int>(trackSize.width()) + 4, static_cast<int>(trackSize.height()) + 4);
}

QRectF ToggleSwitch::trackRect() const {
    return QRectF((width() - trackSize.width()) / 2, (height() - trackSize.height()) / 2, trackSize.width(),
                  trackSize.height());
}

// Between animations the checked state alone decides, so a stopped or skipped animation needs no
// final value.
double ToggleSwitch::knobPosition() const {
    if (knob_->state() == QAbstractAnimation::Running) return knob_->currentValue().toDouble();
    return isChecked() ? 1 : 0;
}

void ToggleSwitch::moveKnob(bool checked) {
    // Must be read before stop(), since the running state is what tells the two cases apart. A
    // switch flipped back at 0.4 continues from 0.4. At rest it starts from the opposite end,
    // because the checked state has already changed when toggled() arrives.
    const double from =
        knob_->state() == QAbstractAnimation::Running ? knob_->currentValue().toDouble() : (checked ? 0.0 : 1.0);
    knob_->stop();
    // With the animation stopped, this repaint shows the knob at its end position at once.
    if (reduceMotion() || !isVisible()) {
        update();
        return;
    }
    knob_->setStartValue(from);
    knob_->setEndValue(checked ? 1.0 : 0.0);
    knob_->start();
}

// The margin around the track takes clicks too.
bool ToggleSwitch::hitButton(const QPoint& position) const { return rect().contains(position); }

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    // The focus tracker hears of the event before the base class, and the repaint comes last so
    // the ring is drawn from the new state.
    focus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
    update();
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the first shape, so it fades the track, knob and ring alike.
    if (!isEnabled()) painter.setOpacity(Style::disabledOpacity);
    const QPalette& pal = palette();
    const QRectF track = trackRect();
    const double radius = track.height() / 2;
    const double t = knobPosition();
    const QColor off = overWindow(pal, 0.1, 0.17);
    const QColor on = color(environmentAccent(this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(off, on, t));
    painter.drawRoundedRect(track, radius, radius);
    if (isDown()) {
        painter.setBrush(withOpacity(QColor(Qt::black), 0.06));
        painter.drawRoundedRect(track, radius, radius);
    }

    // The knob is 20 - 4 = 16 wide and travels 36 - 4 - 16 = 16 pixels: its left edge goes from 2
    // to 18 inside the track, and stands at 10 when t is 0.5.
    const double side = track.height() - 2 * knobInset;
    const double x = track.left() + knobInset + (track.width() - 2 * knobInset - side) * t;
    const QRectF knob(x, track.top() + knobInset, side, side);
    painter.setBrush(withOpacity(QColor(Qt::black), 0.14));
    // A faint shadow, half a pixel wider on each side and one pixel lower; it has to be drawn
    // before the white knob that covers its middle.
    painter.drawEllipse(knob.adjusted(-0.5, 0, 0.5, 1));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);
    if (focus_.shown(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(focusRing(on, backdrop(this)), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

}  // namespace dorovuzeze
