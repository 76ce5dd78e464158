// The linear progress bar.
#include <QPainter>
#include <QVariantAnimation>

#include "Kit/Accent.hpp"
#include "Kit/ActivityBar.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Motion.hpp"
#include "Kit/Shapes.hpp"

namespace dorovuzeze {

namespace {

// Draws a segment sweeping along a rounded track, driven by one animation that showEvent starts
// and hideEvent stops. paintEvent reads that animation's state and value, so whether it is running
// is all that decides between the sweep and the still, filled track.
constexpr int barHeight = 6;

}  // namespace

ActivityBar::ActivityBar(QWidget* parent) : QProgressBar(parent), sweep_(cycleAnimation(this, 1400)) {
    setRange(0, 0);
    setTextVisible(false);
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ActivityBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    // Returning here leaves the animation stopped, which paintEvent takes as its cue for the still
    // track.
    if (reduceMotion()) return;
    sweep_->start();
    // The segment is on the track from the first frame: an empty track would look like no progress.
    sweep_->setCurrentTime(sweep_->duration() * 2 / 5);
}

void ActivityBar::hideEvent(QHideEvent* event) {
    sweep_->stop();
    QProgressBar::hideEvent(event);
}

void ActivityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    const QColor accent = color(environmentAccent(this));
    fillContinuous(painter, track, radius, withOpacity(primaryColor(palette()), isDark(palette()) ? 0.14 : 0.08));
    if (sweep_->state() != QAbstractAnimation::Running) {
        fillContinuous(painter, track, radius, withOpacity(accent, 0.45));
        return;
    }
    // The segment starts its own length left of the track, so it slides in from outside. On a 200
    // wide track it is 60 long, and a value of 0.4 puts its left end at -60 + 260 * 0.4 = 44.
    const double length = track.width() * 0.3;
    const double start = -length + (track.width() + length) * sweep_->currentValue().toDouble();
    painter.setClipPath(continuousRoundedRect(track, radius));
    fillContinuous(painter, QRectF(start, 0, length, track.height()), radius, accent);
}

}  // namespace dorovuzeze
