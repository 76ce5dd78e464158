// The hover surfaces.
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "Kit/Accent.hpp"
#include "Kit/Colors.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

// Paints hover backgrounds behind widgets that need no code for it. A HoverSurface filters its
// target's events: Enter and Leave set the hovered flag and ask for a repaint, and Paint draws the
// surface before the target draws itself. Painting and the declared surface take their colour from
// the same fill helpers, so the two agree. The target is the surface's parent and deletes it.
QColor subtleHoverFill(const QPalette& palette, bool lit) {
    return withOpacity(primaryColor(palette), lit ? 0.075 : 0);
}
// Unlike the subtle fill, this one stays faintly visible at 0.04 when not lit.
QColor menuHoverFill(AccentTheme theme, bool lit) { return withOpacity(color(theme), lit ? 0.13 : 0.04); }

}  // namespace

void paintSubtleNativeHover(QPainter& painter, const QRectF& rect, const QPalette& palette, bool enabled,
                            bool hovered) {
    // The unlit fill has opacity 0, so there is nothing to draw.
    if (!(enabled && hovered)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fillContinuous(painter, rect, 7, subtleHoverFill(palette, true));
    painter.restore();
}

void paintMenuHoverSurface(QPainter& painter, const QRectF& rect, AccentTheme theme, bool enabled, bool hovered) {
    const bool lit = enabled && hovered;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fillContinuous(painter, rect, 9, menuHoverFill(theme, lit));
    strokeInside(painter, rect, 9, withOpacity(color(theme), lit ? 0.35 : 0.10), 1);
    painter.restore();
}

HoverSurface::HoverSurface(QWidget* target) : QObject(target) {
    target->installEventFilter(this);
    // The pointer may already be over the target, in which case no Enter event is due to set the
    // flag.
    hovered_ = target->underMouse();
}

// Called from apply rather than from the constructor because the rule calls the virtual fill,
// which needs the finished subclass and, for the menu surface, its theme.
void HoverSurface::declare(QWidget* target) {
    // The label over it reads against what it paints.
    setSurface(target, [this](const QWidget& widget) { return fill(widget); });
}

bool HoverSurface::eventFilter(QObject* watched, QEvent* event) {
    auto* target = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::Enter:
            hovered_ = true;
            target->update();
            break;
        case QEvent::Leave:
            hovered_ = false;
            target->update();
            break;
        // Being lit needs both enabled and hovered, so this changes the look too. The hovered flag
        // is left as it is.
        case QEvent::EnabledChange: target->update(); break;
        // The braces end the painter before the target opens its own.
        case QEvent::Paint: {
            // Behind the content: the target paints itself after this returns.
            QPainter painter(target);
            paintSurface(painter, *target);
            break;
        }
        default: break;
    }
    // Every event goes on to the target; returning true for Paint would leave its content undrawn.
    return false;
}

SubtleNativeHover* SubtleNativeHover::apply(QWidget* target) {
    auto* surface = new SubtleNativeHover(target);
    surface->declare(target);
    return surface;
}

void SubtleNativeHover::paintSurface(QPainter& painter, QWidget& target) {
    paintSubtleNativeHover(painter, QRectF(target.rect()), target.palette(), target.isEnabled(), hovered());
}

QColor SubtleNativeHover::fill(const QWidget& target) const {
    return subtleHoverFill(target.palette(), target.isEnabled() && hovered());
}

MenuHoverSurface* MenuHoverSurface::apply(QWidget* target, std::optional<AccentTheme> theme) {
    auto* surface = new MenuHoverSurface(target);
    surface->theme_ = theme;
    surface->declare(target);
    return surface;
}

void MenuHoverSurface::paintSurface(QPainter& painter, QWidget& target) {
    // Without a theme of its own the surface looks up the accent at each paint, so it follows a
    // change at the next one.
    paintMenuHoverSurface(painter, QRectF(target.rect()), theme_.value_or(environmentAccent(&target)),
                          target.isEnabled(), hovered());
}

QColor MenuHoverSurface::fill(const QWidget& target) const {
    return menuHoverFill(theme_.value_or(environmentAccent(&target)), target.isEnabled() && hovered());
}

}  // namespace dorovuzeze
