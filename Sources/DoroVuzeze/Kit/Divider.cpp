// The hairline separator.
#include <QPainter>

#include "Kit/Divider.hpp"

namespace dorovuzeze {

// Paints a line one pixel thick along the widget's top or left edge, in the colour of the rule
// given to setColor or else the separator colour. The rule is run at each paint, so the line
// follows the palette.
Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                  orientation == Qt::Horizontal ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor Divider::color(const QPalette& palette) { return withOpacity(primaryColor(palette), 0.1); }

void Divider::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

// One pixel both ways: the Expanding direction of the size policy stretches the line to its
// length.
QSize Divider::sizeHint() const { return QSize(1, 1); }

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(orientation_ == Qt::Horizontal ? QRect(0, 0, width(), 1) : QRect(0, 0, 1, height()),
                     color_ ? color_(palette()) : color(palette()));
}

}  // namespace dorovuzeze
