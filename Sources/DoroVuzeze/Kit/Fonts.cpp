// Fonts in pixels and tabular digits.
#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "Kit/Fonts.hpp"

namespace dorovuzeze {

namespace {

// Converts between pixel sizes and the sizes QFont stores, picks the rounded family, and measures
// and draws text whose digits share one width. systemFont stores a size as whole pixels or as
// points, and pixelSize reads either form back through the same screen resolution.
// tabularTextWidth and drawTabularText split the text and size the digit cell with the same
// helpers, so a measured width is the width drawn.
double logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

const std::array<const char*, 6>& roundedFontFamilies() {
    static const std::array<const char*, 6> families{"SF Pro Rounded",   "Nunito",       "M PLUS Rounded 1c",
                                                     "Rounded Mplus 1c", "Varela Round", "Quicksand"};
    return families;
}

QString roundedFontFamily() {
    // The installed families are searched once, at the first call, and the answer is kept even
    // when it is empty. A family installed while the program runs is not noticed.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : roundedFontFamilies())
            if (installed.contains(QString::fromUtf8(name), Qt::CaseInsensitive)) return QString::fromUtf8(name);
        return QString();
    }();
    return family;
}

QFont systemFont(double pixels, QFont::Weight weight, FontDesign design) {
    QFont font = QGuiApplication::font();
    if (design == FontDesign::rounded && !roundedFontFamily().isEmpty()) font.setFamily(roundedFontFamily());
    const double whole = std::round(pixels);
    // 13 is set as 13 pixels; 12.5 on a 96 dpi screen becomes 12.5 * 72 / 96 = 9.375 points.
    if (std::abs(pixels - whole) < 1e-6) {
        font.setPixelSize(static_cast<int>(whole));
    } else {
        // QFont takes whole pixels only; a point size gives the fraction on the usual screens.
        font.setPointSizeF(pixels * 72.0 / logicalDpi());
    }
    font.setWeight(weight);
    return font;
}

QFont tracked(QFont font, double pixels) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    return font;
}

double pixelSize(const QFont& font) {
    // QFont reports -1 pixels for a font sized in points, so that case is converted back: 9.375
    // points at 96 dpi give 12.5.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

// ---- Tabular digits

namespace {

struct Run {
    QString text;
    bool digit;
};

// Each digit becomes a run of its own, while neighbouring other characters are joined: "1:05 h"
// gives "1", ":", "0", "5" and " h". Joined characters are measured and drawn together.
std::vector<Run> digitRuns(const QString& text) {
    std::vector<Run> runs;
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        if (runs.empty() || runs.back().digit != digit || digit)
            runs.push_back({QString(c), digit});
        else
            runs.back().text += c;
    }
    return runs;
}

double digitCell(const QFontMetricsF& metrics) {
    double widest = 0;
    for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    return widest;
}

}  // namespace

double tabularTextWidth(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    double width = 0;
    for (const Run& run : digitRuns(text)) width += run.digit ? cell : metrics.horizontalAdvance(run.text);
    return width;
}

// Uses the painter's current font and pen. An alignment that names no side falls back to left and
// top.
void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    const QFontMetricsF metrics(painter.font());
    const double cell = digitCell(metrics);
    const double width = tabularTextWidth(painter.font(), text);
    double x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x = rect.center().x() - width / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() - width;
    // drawText at a point takes the baseline, not the top of the text, hence the added ascent.
    double baseline = rect.top() + metrics.ascent();
    if (alignment & Qt::AlignVCenter)
        baseline = rect.center().y() - metrics.height() / 2 + metrics.ascent();
    else if (alignment & Qt::AlignBottom)
        baseline = rect.bottom() - metrics.descent();
    for (const Run& run : digitRuns(text)) {
        if (run.digit) {
            const double advance = metrics.horizontalAdvance(run.text);
            // A narrower digit is centred in its cell: with a cell of 8 and an advance of 5 it is
            // drawn 1.5 further right, and x still moves on by 8.
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline), run.text);
            x += cell;
        } else {
            painter.drawText(QPointF(x, baseline), run.text);
            x += metrics.horizontalAdvance(run.text);
        }
    }
}

}  // namespace dorovuzeze
