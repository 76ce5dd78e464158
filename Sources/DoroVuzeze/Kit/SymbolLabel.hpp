#pragma once
// A symbol and a text.
#include <QFont>
#include <QWidget>

#include "Kit/Colors.hpp"

namespace dorovuzeze {

class SymbolView;
class TextLabel;

// A symbol followed by text on one line (the platform's label), both in one colour rule.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QString& text, QFont font, ColorRule color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setText(const QString& text);
    void setColor(ColorRule color);
    void setLabelFont(const QFont& font);
    SymbolView* symbolView() const { return symbol_; }
    TextLabel* textLabel() const { return text_; }

private:
    SymbolView* symbol_;
    TextLabel* text_;
};

}  // namespace dorovuzeze
