#pragma once
// The system font in pixels, tracking and text with tabular digits.
#include <array>

#include <QFont>
#include <QString>

class QPainter;
class QRectF;

namespace dorovuzeze {

enum class FontDesign { standard, rounded };

// The system font at a size in pixels (fractions allowed), with a weight and design. The rounded
// design is the first installed of roundedFontFamilies(), else the system family.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);
// The font with letters spaced `pixels` further apart (tracking; negative tightens).
QFont tracked(QFont font, double pixels);
// The rounded families looked for, in order of preference.
const std::array<const char*, 6>& roundedFontFamilies();
// The rounded family in use, or empty when none is installed.
QString roundedFontFamily();
// The size of a font in pixels, fractions included.
double pixelSize(const QFont& font);

// Text whose digits all take the width of the widest digit, so figures do not jitter as they
// change (the installed Qt has no font-feature switch). Other characters keep their advance.
double tabularTextWidth(const QFont& font, const QString& text);
void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

}  // namespace dorovuzeze
