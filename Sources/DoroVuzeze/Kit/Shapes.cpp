// Continuous corners.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <QPainter>

#include "Kit/Shapes.hpp"

namespace dorovuzeze {

namespace {

constexpr double pi = 3.14159265358979323846;
double radians(double degrees) { return degrees * pi / 180; }

// One corner drawn in a frame where the corner is the origin, the edge before it runs along
// negative x and the edge after it along positive y (the top right corner of a rectangle).
// The curve is a circular arc between two cubic ramps (the smoothing of 0.6 the platform uses).
struct CornerShape {
    double p;                        // how far the corner reaches along each edge
    std::array<QPointF, 10> points;  // start, then three cubic segments (control, control, end)
};

CornerShape cornerShape(double radius, double budget) {
    double smoothing = 0.6;
    double p = (1 + smoothing) * radius;
    if (p > budget) {
        smoothing = std::max(0.0, std::min(smoothing, budget / radius - 1));
        p = std::min(p, budget);
    }
    const double arcMeasure = 90 * (1 - smoothing);
    const double arcSection = std::sin(radians(arcMeasure / 2)) * radius * std::sqrt(2.0);
    const double alpha = (90 - arcMeasure) / 2;
    const double p3ToP4 = radius * std::tan(radians(alpha / 2));
    const double beta = 45 * smoothing;
    const double c = p3ToP4 * std::cos(radians(beta));
    const double d = c * std::tan(radians(beta));
    const double b = (p - arcSection - c - d) / 3;
    const double a = 2 * b;

    const QPointF start(-p, 0);
    const QPointF arcStart(-p + a + b + c, d);
    const QPointF arcEnd = arcStart + QPointF(arcSection, arcSection);
    // The arc as a cubic: control points along the tangents, 4/3 tan(angle / 4) of the radius out.
    const QPointF centre(-radius, radius);
    const double k = 4.0 / 3.0 * std::tan(radians(arcMeasure) / 4) * radius;
    auto tangent = [&](QPointF point, QPointF towards) {
        const QPointF r = point - centre;
        QPointF t(-r.y(), r.x());
        const double length = std::hypot(t.x(), t.y());
        if (length > 0) t /= length;
        if (QPointF::dotProduct(t, towards - point) < 0) t = -t;
        return t;
    };
    const QPointF arcControl1 = arcStart + tangent(arcStart, arcEnd) * k;
    const QPointF arcControl2 = arcEnd + tangent(arcEnd, arcStart) * k;
    return {p,
            {start, QPointF(-p + a, 0), QPointF(-p + a + b, 0), arcStart, arcControl1, arcControl2, arcEnd,
             arcEnd + QPointF(d, c), arcEnd + QPointF(d, b + c), QPointF(0, p)}};
}

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double budget = std::min(rect.width(), rect.height()) / 2;
    radius = std::min(radius, budget);
    if (radius <= 0 || rect.isEmpty()) {
        path.addRect(rect);
        return path;
    }
    const CornerShape shape = cornerShape(radius, budget);
    // Each corner's frame mapped onto the rectangle, clockwise from the top right.
    const std::array<std::function<QPointF(QPointF)>, 4> corners{
        [&](QPointF q) { return QPointF(rect.right() + q.x(), rect.top() + q.y()); },
        [&](QPointF q) { return QPointF(rect.right() - q.y(), rect.bottom() + q.x()); },
        [&](QPointF q) { return QPointF(rect.left() - q.x(), rect.bottom() - q.y()); },
        [&](QPointF q) { return QPointF(rect.left() + q.y(), rect.top() - q.x()); },
    };
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& map = corners[i];
        if (i == 0)
            path.moveTo(map(shape.points[0]));
        else
            path.lineTo(map(shape.points[0]));
        for (int s = 0; s < 3; ++s)
            path.cubicTo(map(shape.points[1 + 3 * s]), map(shape.points[2 + 3 * s]), map(shape.points[3 + 3 * s]));
    }
    path.closeSubpath();
    return path;
}

void fillContinuous(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    if (fill.alpha() == 0) return;
    painter.fillPath(continuousRoundedRect(rect, radius), fill);
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& stroke, double width) {
    if (stroke.alpha() == 0 || width <= 0) return;
    const double half = width / 2;
    QPen pen(stroke, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)),
                       pen);
}

}  // namespace dorovuzeze
