// A symbol and a text.
#include <QHBoxLayout>

#include "Kit/Fonts.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TextLabel.hpp"

namespace dorovuzeze {

namespace {

// Lays out a symbol view and a text label in a row and passes symbol, text, colour and font on to
// them.
constexpr int symbolToText = 6;

}  // namespace

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, QFont font, ColorRule color, QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView(symbol, pixelSize(font), this)),
      text_(new TextLabel(text, font, color, this)) {
    // The view's constructor takes only a pixel size, so the weight has to follow here to match
    // the text.
    symbol_->setFontPixels(pixelSize(font), static_cast<QFont::Weight>(font.weight()));
    symbol_->setColor(color);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(symbolToText);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    // The stretch of 1 gives spare width to the text, and the symbol stays beside it.
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SymbolLabel::setSymbol(const QString& symbol) { symbol_->setSymbol(symbol); }
void SymbolLabel::setText(const QString& text) { text_->setText(text); }

void SymbolLabel::setColor(ColorRule color) {
    // The symbol gets its copy first, because the rule is moved away on the next line.
    symbol_->setColor(color);
    text_->setColor(std::move(color));
}

void SymbolLabel::setLabelFont(const QFont& font) {
    text_->setFont(font);
    symbol_->setFontPixels(pixelSize(font), static_cast<QFont::Weight>(font.weight()));
}

}  // namespace dorovuzeze
