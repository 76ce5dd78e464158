#pragma once
// The timing of the kit's animations, and Reduce Motion.
class QEasingCurve;
class QVariantAnimation;
class QWidget;

namespace dorovuzeze {

// The platform's ease-out timing curve of the kit's fades.
QEasingCurve easeOutCurve();

// Reduce Motion for the whole process (off by default; the shell may map a desktop setting).
bool reduceMotion();
void setReduceMotion(bool reduced);

// An endless 0-to-1 cycle of `milliseconds` that redraws `owner` at each step (not started).
QVariantAnimation* cycleAnimation(QWidget* owner, int milliseconds);

}  // namespace dorovuzeze
