#pragma once
// The room a window has on its screen.
#include <QRect>

class QWidget;

namespace dorovuzeze {

// The part of the screen a window of `widget` may fill, inside the frame the window manager puts
// around it: the screen's available area (panels left out) less room for a title bar and borders.
QRect availableClientArea(const QWidget* widget);

}  // namespace dorovuzeze
