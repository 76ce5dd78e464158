#pragma once
// The label content shared by the styled and borderless buttons.
#include <optional>

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace dorovuzeze {

// What a kit button shows: its text comes from the button's own text().
struct ButtonLabel {
    // A symbol beside the text, at its own font size, weight and opacity.
    struct Mark {
        QString symbol;                       // empty: none
        std::optional<double> pixels;         // the label font's size by default
        std::optional<QFont::Weight> weight;  // the label font's weight by default
        double opacity = 1;
    };

    bool busy = false;  // a small spinner before everything else
    Mark symbol;        // before the text
    QString text;
    Mark trailing;  // after the text ("arrow.right", "arrow.up.right")
    QFont font;     // the label font
    bool underline = false;
    double spacing = 6;  // between spinner, symbol, text and trailing symbol
    QMarginsF padding;   // the label's own padding, inside the style's
    QSizeF minimumSize;  // the label's frame, before its padding
    Qt::Alignment alignment = Qt::AlignCenter;
    double symbolDegrees = 0;  // rotation of the leading symbol (the disclosure chevron)

    // The size of the content alone (spinner, symbols and text).
    QSizeF contentSize() const;
    // The label's size: content in its frame, then its padding.
    QSizeF size() const;
    // How much narrower the label may become by cutting its text (to three ellipses' width).
    double shrinkableWidth() const;
    // Draws the label into `rect` (its padded frame) in `color`; the spinner at `spinnerPhase`
    // (in turns). A text too long for the rectangle is cut with an ellipsis. The text may take a
    // colour of its own (one that reads), and the spinner and symbols an opacity of their own.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color, double spinnerPhase = 0,
               std::optional<QColor> textColor = std::nullopt, double markOpacity = 1) const;
    // The rectangle the text takes when painted into `rect`.
    QRectF textRect(const QRectF& rect) const;
};

}  // namespace dorovuzeze
