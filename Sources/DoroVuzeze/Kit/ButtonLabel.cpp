// The label of the kit's buttons: measuring and drawing it.
#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "Kit/ActivitySpinner.hpp"
#include "Kit/ButtonLabel.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Symbols.hpp"

namespace dorovuzeze {

namespace {

// Measures a label's four possible parts, places them as one row in a rectangle and paints them in
// that order. measure gives the widths, place fits them to the rectangle by narrowing the text
// alone, and paint and textRect both build on the two so that they agree on where the text lies.
// Nothing is cached, so a changed field counts from the next call.
double markPixels(const ButtonLabel& label, const ButtonLabel::Mark& mark) {
    return mark.pixels.value_or(pixelSize(label.font));
}

SymbolWeight markWeight(const ButtonLabel& label, const ButtonLabel::Mark& mark) {
    return symbolWeight(mark.weight.value_or(static_cast<QFont::Weight>(label.font.weight())));
}

// Measuring and painting both take the font from here, so the underline is the same in each.
QFont textFont(const ButtonLabel& label) {
    QFont font = label.font;
    font.setUnderline(label.underline);
    return font;
}

// The widths of the label's parts, in order: spinner, symbol, text, trailing symbol (0 when
// absent), and the spacing that separates the present ones.
struct LabelParts {
    std::array<double, 4> widths{};
    double height = 0;
    double total = 0;
};

// Spacing goes only between parts that are present. A 16 wide symbol and a text of 40.2, rounded
// up to 41, with a spacing of 6 make a total of 63.
LabelParts measure(const ButtonLabel& label) {
    LabelParts parts;
    const QFontMetricsF metrics(textFont(label));
    const double spinner = label.busy ? std::round(pixelSize(label.font) + 3) : 0;
    const double symbol = label.symbol.symbol.isEmpty() ? 0 : Symbols::side(markPixels(label, label.symbol));
    const double text = label.text.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(label.text));
    const double trailing = label.trailing.symbol.isEmpty() ? 0 : Symbols::side(markPixels(label, label.trailing));
    parts.widths = {spinner, symbol, text, trailing};
    int present = 0;
    for (double width : parts.widths) {
        if (width > 0) ++present;
        parts.total += width;
    }
    if (present > 1) parts.total += label.spacing * (present - 1);
    // A label with only a leading symbol or spinner is as tall as that mark. Otherwise the font's
    // line height counts too, even for an empty label.
    parts.height = std::max({label.text.isEmpty() && (symbol > 0 || spinner > 0) ? 0.0 : std::ceil(metrics.height()),
                             symbol, trailing, spinner});
    return parts;
}

}  // namespace

QSizeF ButtonLabel::contentSize() const {
    const LabelParts parts = measure(*this);
    return {parts.total, parts.height};
}

// Text already narrower than three ellipses gives 0. With an ellipsis 10 wide, a text of 100 can
// give up 70.
double ButtonLabel::shrinkableWidth() const {
    const QFontMetricsF metrics(textFont(*this));
    return std::max(0.0, metrics.horizontalAdvance(text) - metrics.horizontalAdvance(QStringLiteral("…")) * 3);
}

// The minimum size applies to the content before the padding is added, so padding always enlarges
// the frame.
QSizeF ButtonLabel::size() const {
    const QSizeF content = contentSize();
    return {std::max(content.width(), minimumSize.width()) + padding.left() + padding.right(),
            std::max(content.height(), minimumSize.height()) + padding.top() + padding.bottom()};
}

namespace {

// Where the label's content starts and how wide its text may be within `rect`.
struct Placement {
    QRectF content;
    double textWidth;
};

// Marks and spacing keep their width and the text gives way. With a total of 63, of which 41 is
// text, an inner width of 50 leaves the text 50 - 22 = 28. Below 22 the text gets 0 and the marks
// run past the inner rectangle.
Placement place(const ButtonLabel& label, const LabelParts& parts, const QRectF& rect) {
    const QRectF inner = rect.marginsRemoved(label.padding);
    const double others = parts.total - parts.widths[2];
    const double textWidth = std::max(0.0, std::min(parts.widths[2], inner.width() - others));
    const double width = others + textWidth;
    double x = inner.left();
    if (label.alignment & Qt::AlignHCenter)
        x = inner.center().x() - width / 2;
    else if (label.alignment & Qt::AlignRight)
        x = inner.right() - width;
    // A whole-pixel start keeps the row from shifting by fractions as the rectangle is resized.
    return {QRectF(std::round(x), inner.top(), width, inner.height()), textWidth};
}

}  // namespace

QRectF ButtonLabel::textRect(const QRectF& rect) const {
    const LabelParts parts = measure(*this);
    const Placement placement = place(*this, parts, rect);
    double x = placement.content.left();
    // Skips the spinner and leading symbol the way paint advances past them; a change to the order
    // or spacing there must be made here too.
    for (int i = 0; i < 2; ++i)
        if (parts.widths[static_cast<std::size_t>(i)] > 0) x += parts.widths[static_cast<std::size_t>(i)] + spacing;
    return {x, placement.content.top(), placement.textWidth, placement.content.height()};
}

void ButtonLabel::paint(QPainter& painter, const QRectF& rect, const QColor& color, double spinnerPhase,
                        std::optional<QColor> textColor, double markOpacity) const {
    const LabelParts parts = measure(*this);
    const Placement placement = place(*this, parts, rect);
    const double middle = placement.content.center().y();
    double x = placement.content.left();
    // Each drawn part moves x on for the next one, so the blocks below must stay in the order of
    // the widths.
    auto advance = [&](double width) { x += width + spacing; };

    if (busy) {
        const double side = parts.widths[0];
        painter.save();
        // Multiplied into the painter's own opacity, so a caller's fading still applies.
        painter.setOpacity(painter.opacity() * markOpacity);
        paintSpinner(painter, QRectF(x, middle - side / 2, side, side), color, spinnerPhase);
        painter.restore();
        advance(side);
    }
    auto drawMark = [&](const Mark& mark, double side, double degrees) {
        painter.save();
        painter.setOpacity(painter.opacity() * mark.opacity * markOpacity);
        Symbols::draw(painter, QRectF(x, middle - side / 2, side, side), mark.symbol, side, color,
                      markWeight(*this, mark), degrees);
        painter.restore();
        advance(side);
    };
    if (!symbol.symbol.isEmpty()) drawMark(symbol, parts.widths[1], symbolDegrees);
    if (!text.isEmpty()) {
        const QFont font = textFont(*this);
        const QFontMetricsF metrics(font);
        // Half a pixel of tolerance keeps rounding from cutting a text that really fits.
        const QString shown = placement.textWidth + 0.5 >= parts.widths[2]
                                  ? text
                                  : metrics.elidedText(text, Qt::ElideRight, placement.textWidth);
        painter.save();
        painter.setFont(font);
        painter.setPen(textColor.value_or(color));
        // Centres the line box, then goes down by the ascent: a middle of 20, height of 16 and
        // ascent of 12.6 give 24.6, drawn at 25.
        const double baseline = std::round(middle - metrics.height() / 2 + metrics.ascent());
        painter.drawText(QPointF(x, baseline), shown);
        painter.restore();
        // Advances by the width reserved, not that of the cut text, so the trailing symbol stays
        // where place put it.
        advance(placement.textWidth);
    }
    if (!trailing.symbol.isEmpty()) drawMark(trailing, parts.widths[3], 0);
}

}  // namespace dorovuzeze
