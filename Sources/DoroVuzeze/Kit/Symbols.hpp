#pragma once
// The symbol images.
#include <QFont>
#include <QPixmap>
#include <QStringList>

class QColor;
class QPainter;
class QRectF;

namespace dorovuzeze {

// The stroke weight of a symbol, as the weight of the font it is drawn in.
enum class SymbolWeight { light, regular, semibold };
SymbolWeight symbolWeight(QFont::Weight weight);

// The symbol images: the application's symbol names drawn with Material Symbols Rounded (built
// into the program), tinted, cached per name, size, weight, colour and pixel ratio.
namespace Symbols {
// Whether the name is in the table.
bool has(const QString& name);
// Every name of the table, in order.
QStringList names();
// The side of the square a symbol takes beside text of `pixels` in size.
double side(double fontPixels);
// The symbol in a square of `side` pixels; a null pixmap for an unknown name.
QPixmap pixmap(const QString& name, double side, const QColor& color, SymbolWeight weight = SymbolWeight::regular,
               double devicePixelRatio = 1);
// Draws the symbol centred in `rect`, rotated by `degrees` about its centre.
void draw(QPainter& painter, const QRectF& rect, const QString& name, double side, const QColor& color,
          SymbolWeight weight = SymbolWeight::regular, double degrees = 0);
}  // namespace Symbols

}  // namespace dorovuzeze
