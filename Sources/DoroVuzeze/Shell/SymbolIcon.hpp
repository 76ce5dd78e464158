#pragma once
// A symbol of the application's icon set as an icon for menus.
#include <QIcon>
#include <QString>

namespace dorovuzeze {

// A symbol of the application's icon set as an icon for menus, drawn in the palette's text colour.
QIcon symbolIcon(const QString& name);

}  // namespace dorovuzeze
