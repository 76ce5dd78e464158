#pragma once
// Continuous-corner shapes.
#include <QPainterPath>

class QColor;
class QPainter;
class QRectF;

namespace dorovuzeze {

// A rounded rectangle with continuous corners: each corner's curvature rises smoothly out of
// the straight edge instead of starting as a circular arc. The radius is capped at half the
// shorter side; near the cap the smoothing gives way so the shape stays well formed.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// Fills the shape; strokes a line of `width` drawn inside the shape (the stroke-border).
void fillContinuous(QPainter& painter, const QRectF& rect, double radius, const QColor& fill);
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& stroke, double width);

}  // namespace dorovuzeze
