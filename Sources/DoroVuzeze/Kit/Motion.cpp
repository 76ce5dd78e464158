// Timing curves, the endless cycles of the activity indicators, and Reduce Motion.
#include <atomic>

#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

#include "Kit/Motion.hpp"

namespace dorovuzeze {

namespace {

// Atomic, so the setting can be read and changed from different threads without a lock.
std::atomic<bool> reducedMotion{false};

}  // namespace

QEasingCurve easeOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first control point lies on the start, the second level with the end: the curve sets off
    // quickly and settles slowly.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

bool reduceMotion() { return reducedMotion.load(); }
void setReduceMotion(bool reduced) { reducedMotion.store(reduced); }

QVariantAnimation* cycleAnimation(QWidget* owner, int milliseconds) {
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(milliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setLoopCount(-1);
    // With `owner` as context and parent, neither the connection nor the animation outlives it.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return animation;
}

}  // namespace dorovuzeze
