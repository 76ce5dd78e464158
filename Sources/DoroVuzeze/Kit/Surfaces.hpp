#pragma once
// What a widget stands on: the surfaces the kit's texts read against.
#include <functional>

#include <QColor>
#include <QEvent>

class QWidget;

namespace dorovuzeze {

// The colour a widget paints behind its children (a card's tint, a hover surface), possibly
// translucent over what the widget itself stands on. The kit's texts read against it.
using SurfaceRule = std::function<QColor(const QWidget& surface)>;
void setSurface(QWidget* widget, SurfaceRule fill);
// What is painted behind `widget`, opaque: its window's background with every filled or declared
// surface of the widget and its ancestors over it.
QColor backdrop(const QWidget* widget);
// Tells the kit's texts inside `root` (and `root`) that what they stand on has changed.
void surfacesChanged(QWidget* root);
// The event the kit's texts receive then.
QEvent::Type surfaceChangeEvent();

}  // namespace dorovuzeze
