#pragma once
// A symbol in a frame.
#include <QFont>
#include <QSizeF>
#include <QWidget>

#include "Kit/Colors.hpp"

namespace dorovuzeze {

// A symbol in a frame, in a colour rule (the environment accent's ink by default).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(const QString& symbol = {}, double fontPixels = 13, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    void setFontPixels(double pixels, QFont::Weight weight = QFont::Normal);
    void setColor(ColorRule color);
    void setFrameSize(const QSizeF& size);
    QColor shownColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double pixels_;
    QFont::Weight weight_ = QFont::Normal;
    ColorRule color_;
    QSizeF frame_;
};

}  // namespace dorovuzeze
