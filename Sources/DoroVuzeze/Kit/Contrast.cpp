// Contrast ratios and the colours that reach them.
#include <algorithm>
#include <cmath>

#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"

namespace dorovuzeze {

namespace Contrast {

double luminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double minimumFor(const QFont& font) { return pixelSize(font) >= 18 ? largeText : text; }

}  // namespace Contrast

namespace {

// The least step of `t` from 0 to 1 for which `reads(t)` holds, where it holds at 1.
template <class Reads>
double leastStep(Reads reads) {
    double low = 0;
    double high = 1;
    for (int i = 0; i < 24; ++i) {
        const double middle = (low + high) / 2;
        (reads(middle) ? high : low) = middle;
    }
    return high;
}

}  // namespace

QColor readable(const QColor& wanted, const QColor& behind, double minimum) {
    const QColor base = opaque(behind);
    const auto reaches = [&](const QColor& text) { return Contrast::ratio(composite(base, text), base) >= minimum; };
    if (reaches(wanted)) return wanted;
    // More opaque first: a translucent text keeps its tone.
    if (wanted.alphaF() < 1 && reaches(opaque(wanted))) {
        const double from = wanted.alphaF();
        const double t = leastStep([&](double step) {
            QColor more = wanted;
            more.setAlphaF(static_cast<float>(from + (1 - from) * step));
            return reaches(more);
        });
        QColor more = wanted;
        more.setAlphaF(static_cast<float>(from + (1 - from) * t));
        return more;
    }
    // Then towards the end with the more room: darker over a light background, lighter over a dark one.
    const QColor start = composite(base, wanted);
    const QColor end =
        Contrast::ratio(Qt::black, base) >= Contrast::ratio(Qt::white, base) ? QColor(Qt::black) : QColor(Qt::white);
    const double t = leastStep([&](double step) { return reaches(mix(start, end, step)); });
    return mix(start, end, t);
}

QColor dimmedText(const QColor& wanted, const QColor& behind, const QColor& surface, double opacity, double minimum) {
    return readable(mix(opaque(behind), composite(opaque(behind), wanted), opacity), surface, minimum);
}

QColor focusRing(const QColor& stroke, const QColor& behind) {
    return readable(withOpacity(stroke, 0.85), behind, Contrast::focusRing);
}

}  // namespace dorovuzeze
