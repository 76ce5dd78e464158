#pragma once
// The pop-up picker.
#include <QComboBox>

#include "Kit/KeyboardFocus.hpp"

namespace dorovuzeze {

// The platform's pop-up picker: the chosen item's text and an accent-filled mark with up and
// down chevrons. Clicks open its list and the arrow keys step through it; the wheel passes to
// the form around it, so scrolling never changes a choice.
class PopUpPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpPicker(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool hovered_ = false;
    KeyboardFocus focus_;
};

}  // namespace dorovuzeze
