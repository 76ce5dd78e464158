#pragma once
// The on/off switch.
#include <QAbstractButton>

#include "Kit/KeyboardFocus.hpp"

class QVariantAnimation;

namespace dorovuzeze {

// An on/off switch in the accent colour. A click flips it and emits toggled(); an owner that
// mirrors another state sets it back with setChecked() when the change did not happen.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    // Where the knob is drawn, from 0 (off) to 1 (on); moves over 0.14 s after a change.
    double knobPosition() const;
    QRectF trackRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void moveKnob(bool checked);

    QVariantAnimation* knob_;
    KeyboardFocus focus_;
};

}  // namespace dorovuzeze
