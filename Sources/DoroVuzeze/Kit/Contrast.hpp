#pragma once
// The least contrast the kit's texts and focus rings reach, and the colours that reach it.
#include <QColor>

class QFont;

namespace dorovuzeze {

// Text reaches 4.5 : 1 against what is behind it, text of 18 px and more 3 : 1, and so do
// focus rings. Fills and symbols keep their colours; text and rings that would not reach it are
// drawn in the nearest colour that does.
namespace Contrast {
inline constexpr double text = 4.5;
inline constexpr double largeText = 3;
inline constexpr double focusRing = 3;
// The relative luminance of a colour (its opacity ignored).
double luminance(const QColor& color);
// The contrast ratio of two opaque colours, 1 to 21.
double ratio(const QColor& a, const QColor& b);
// The least contrast of text in this font.
double minimumFor(const QFont& font);
}  // namespace Contrast

// Text in `wanted` (possibly translucent) over the opaque `behind`: `wanted` itself where it
// reaches `minimum`, else the nearest colour that does: more opaque first, then darker over a
// light background or lighter over a dark one, its hue kept.
QColor readable(const QColor& wanted, const QColor& behind, double minimum = Contrast::text);
// The text of a control faded to `opacity` over `behind` (a disabled one) onto its own faded
// `surface`: as faded as the control, but never below `minimum`.
QColor dimmedText(const QColor& wanted, const QColor& behind, const QColor& surface, double opacity,
                  double minimum = Contrast::text);
// A focus ring in `stroke` (at the kit's 0.85) beside the opaque `behind`, reaching 3 : 1.
QColor focusRing(const QColor& stroke, const QColor& behind);

}  // namespace dorovuzeze
