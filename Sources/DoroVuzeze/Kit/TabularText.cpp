// A line of figures.
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "Kit/Contrast.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TabularText.hpp"

namespace dorovuzeze {

// Shows one line of figures, measured by tabularTextWidth() for the size hint and drawn by
// drawTabularText() when painting. A new text asks for new geometry and a repaint, while colour
// and alignment only repaint, as the size hint does not depend on them.
TabularText::TabularText(const QString& text, QFont font, ColorRule color, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TabularText::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

void TabularText::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

void TabularText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// An empty rule falls back to the palette's primary colour.
QColor TabularText::shownColor() const { return color_ ? color_(palette()) : primaryColor(palette()); }

QSize TabularText::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(tabularTextWidth(font(), text_))),
                 static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
}

QSize TabularText::minimumSizeHint() const { return sizeHint(); }

void TabularText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    // Worked out at each paint from the present palette, backdrop and font, so no stored colour
    // can go stale.
    painter.setPen(readable(textColor(shownColor(), palette()), backdrop(this), Contrast::minimumFor(font())));
    drawTabularText(painter, QRectF(rect()), alignment_, text_);
}

}  // namespace dorovuzeze
