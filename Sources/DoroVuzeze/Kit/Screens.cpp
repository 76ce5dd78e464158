// Room on the screen.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "Kit/Screens.hpp"

namespace dorovuzeze {

QRect availableClientArea(const QWidget* widget) {
    const QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    // The frame is known only once the window is shown; until then, room for a usual one.
    QMargins frame(8, 40, 8, 8);
    if (const QWindow* handle = widget->window()->windowHandle(); handle && widget->window()->isVisible()) {
        const QMargins actual = handle->frameMargins();
        if (!actual.isNull()) frame = actual;
    }
    return screen->availableGeometry().marginsRemoved(frame);
}

}  // namespace dorovuzeze
