#pragma once
// The application's style and its pop-up menus.
#include <QColor>

class QPalette;
class QStyle;

namespace dorovuzeze {

// The application's style: Fusion, whose pop-up menus, and the pop-up picker's list of choices,
// are drawn in the kit's look (a rounded raised panel, rows highlighted in the accent of the
// widget they belong to, texts that read). The shell sets it for the process.
QStyle* kitStyle();
// The panel of a pop-up menu and its outline over a window of this palette.
QColor menuPanel(const QPalette& palette);
QColor menuBorder(const QPalette& palette);

}  // namespace dorovuzeze
