// A symbol in a frame.
#include <algorithm>
#include <cmath>

#include <QPainter>

#include "Kit/Accent.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/Symbols.hpp"

namespace dorovuzeze {

// Paints one named symbol, with its size derived from a font's pixel size and its colour from a
// rule looked up at each paint.
SymbolView::SymbolView(const QString& symbol, double fontPixels, QWidget* parent)
    : QWidget(parent), symbol_(symbol), pixels_(fontPixels) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
    // No new layout is needed, since the size hint depends on the font pixels and the frame, not
    // on the symbol.
    symbol_ = symbol;
    update();
}

void SymbolView::setFontPixels(double pixels, QFont::Weight weight) {
    pixels_ = pixels;
    weight_ = weight;
    updateGeometry();
    update();
}

void SymbolView::setColor(ColorRule color) {
    color_ = std::move(color);
    update();
}

void SymbolView::setFrameSize(const QSizeF& size) {
    frame_ = size;
    updateGeometry();
}

// Without a colour rule, the ink of the surrounding accent is used.
QColor SymbolView::shownColor() const { return color_ ? color_(palette()) : ink(environmentAccent(this), palette()); }

QSize SymbolView::sizeHint() const {
    const double side = std::ceil(Symbols::side(pixels_));
    // The frame can only enlarge the view: a side of 18.2 rounds up to 19, which a 40 px frame
    // raises to 40 and a 10 px frame leaves at 19.
    return QSize(static_cast<int>(std::max(side, frame_.width())), static_cast<int>(std::max(side, frame_.height())));
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbols::draw(painter, QRectF(rect()), symbol_, Symbols::side(pixels_), shownColor(), symbolWeight(weight_));
}

}  // namespace dorovuzeze
