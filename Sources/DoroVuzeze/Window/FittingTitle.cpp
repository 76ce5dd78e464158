// A one-line title that shrinks down to a fraction of its size before it is cut.
#include "Window/FittingTitle.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

#include "Kit/Fonts.hpp"

namespace dorovuzeze {

// Fits a title into its width in two steps: the font shrinks towards minimumScale_, and only then
// is the text cut on the right. full_ keeps the uncut text that the measuring works from, while
// the base label holds what is shown. setText and resizeEvent both end in fit, which takes its
// scale from scaleFor.
FittingTitle::FittingTitle(const QString& text, QFont font, double tracking, double minimumScale, QWidget* parent)
    : QLabel(parent), full_(text), font_(std::move(font)), tracking_(tracking), minimumScale_(minimumScale) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    QLabel::setFont(fontAt(1));
    QLabel::setText(full_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FittingTitle::setText(const QString& text) {
    if (full_ == text) return;
    full_ = text;
    QLabel::setText(full_);
    fit();
    updateGeometry();
}

QFont FittingTitle::fontAt(double scale) const {
    QFont font = font_;
    // Whole pixels, at least 1: a 30 px font at scale 0.75 gives 22.5 and is set to 23.
    font.setPixelSize(std::max(1, static_cast<int>(std::round(pixelSize(font_) * scale))));
    return tracked(font, tracking_ * scale);
}

double FittingTitle::scaleFor(int width) const {
    const double natural = QFontMetricsF(fontAt(1)).horizontalAdvance(full_);
    if (natural <= width || natural <= 0) return 1;
    // A title 300 px wide in 240 px starts at 0.8, but rounding the pixel size can leave it
    // slightly too wide.
    double scale = std::max(minimumScale_, width / natural);
    // Whole pixel sizes: step down until it really fits.
    while (scale > minimumScale_ && QFontMetricsF(fontAt(scale)).horizontalAdvance(full_) > width)
        scale = std::max(minimumScale_, scale - 0.01);
    return scale;
}

void FittingTitle::fit() {
    const int width = contentsRect().width();
    const double scale = scaleFor(width);
    if (scale != scale_) {
        scale_ = scale;
        QLabel::setFont(fontAt(scale));
    }
    const QFontMetricsF metrics(fontAt(scale));
    const QString shown =
        metrics.horizontalAdvance(full_) <= width ? full_ : metrics.elidedText(full_, Qt::ElideRight, width);
    // Qualified, because the class's own setText would overwrite full_ with the cut text.
    if (shown != text()) QLabel::setText(shown);
}

void FittingTitle::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

QSize FittingTitle::sizeHint() const {
    const QFontMetricsF metrics(fontAt(1));
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(full_))),
                 static_cast<int>(std::ceil(metrics.height())));
}

QSize FittingTitle::minimumSizeHint() const {
    const QFontMetricsF metrics(fontAt(minimumScale_));
    // Room for a few letters is enough; asking for the whole title would keep a layout from
    // squeezing it.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Mm…")))),
                 static_cast<int>(std::ceil(metrics.height())));
}

int FittingTitle::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(QFontMetricsF(fontAt(scaleFor(width))).height()));
}

}  // namespace dorovuzeze
