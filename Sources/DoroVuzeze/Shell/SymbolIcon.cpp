// A symbol of the application's icon set as an icon for menus.
#include "Shell/SymbolIcon.hpp"

#include <QGuiApplication>
#include <QPalette>

#include "Kit/Colors.hpp"
#include "Kit/Symbols.hpp"

namespace dorovuzeze {

QIcon symbolIcon(const QString& name) {
    QIcon icon;
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(Symbols::pixmap(name, side, ink));
    return icon;
}

}  // namespace dorovuzeze
