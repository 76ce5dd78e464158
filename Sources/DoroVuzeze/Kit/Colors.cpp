// Colours, the palette, fonts in pixels, tabular digits, continuous-corner shapes, byte text.
#include <algorithm>
#include <atomic>
#include <cmath>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVariant>

#include "Kit/TavoButtonStyle.hpp"
#include "Platform/Formatting.hpp"

namespace dorovuzeze {

// ---- Colours

QColor srgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor composite(const QColor& bottom, const QColor& top) {
    const double a = top.alphaF();
    auto mix = [a](double b, double t) { return b * (1 - a) + t * a; };
    return QColor::fromRgbF(static_cast<float>(mix(bottom.redF(), top.redF())),
                            static_cast<float>(mix(bottom.greenF(), top.greenF())),
                            static_cast<float>(mix(bottom.blueF(), top.blueF())));
}

QColor color(AccentTheme theme) {
    switch (theme) {
    case AccentTheme::blue: return srgb(0.14, 0.39, 0.92);
    case AccentTheme::sage: return srgb(0.02, 0.51, 0.34);
    case AccentTheme::teal: return srgb(0.00, 0.50, 0.54);
    case AccentTheme::indigo: return srgb(0.33, 0.32, 0.88);
    case AccentTheme::violet: return srgb(0.59, 0.24, 0.81);
    case AccentTheme::coral: return srgb(0.82, 0.20, 0.26);
    case AccentTheme::sunshine: return srgb(0.98, 0.72, 0.16);
    case AccentTheme::graphite: return srgb(0.36, 0.42, 0.51);
    }
    return srgb(0.14, 0.39, 0.92);
}

QColor ink(AccentTheme theme) {
    return theme == AccentTheme::sunshine ? srgb(0.28, 0.19, 0.02) : color(theme);
}

QColor ink(AccentTheme theme, const QPalette& palette) {
    return theme == AccentTheme::sunshine && isDark(palette) ? color(theme) : ink(theme);
}

QColor onColor(AccentTheme theme) {
    return theme == AccentTheme::sunshine ? ink(theme) : QColor(Qt::white);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor primaryColor(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

namespace Style {

QColor secondary(const QPalette& palette) { return withOpacity(primaryColor(palette), secondaryOpacity); }
QColor border(const QPalette& palette) { return withOpacity(primaryColor(palette), borderOpacity); }
QColor alert() { return srgb(0.8, 0.13, 0.19); }
QColor success() { return srgb(0.1, 0.55, 0.3); }
QColor destructive() { return srgb(0.8, 0.13, 0.19); }

}  // namespace Style

QColor hierarchical(const QPalette& palette, Hierarchy level) {
    // The label colour opacities of the platform's light and dark appearances.
    const bool dark = isDark(palette);
    double opacity = 1;
    switch (level) {
    case Hierarchy::primary: opacity = 1; break;
    case Hierarchy::secondary: opacity = dark ? 0.549 : 0.498; break;
    case Hierarchy::tertiary: opacity = dark ? 0.247 : 0.259; break;
    case Hierarchy::quaternary: opacity = 0.098; break;
    }
    return withOpacity(primaryColor(palette), opacity);
}

QColor textColor(const QColor& wanted, const QPalette& palette) {
    // The light secondary level fails 4.5 : 1 on every light surface; as text it is drawn at
    // 0.6, a little past the least readable step, so that a caption dimmed to half of it (a
    // disabled control's) still reads lighter than the others.
    if (isDark(palette) || wanted != hierarchical(palette, Hierarchy::secondary)) return wanted;
    return withOpacity(primaryColor(palette), 0.6);
}

QColor secondaryText(const QPalette& palette) { return textColor(hierarchical(palette, Hierarchy::secondary), palette); }

QColor systemOrange(const QPalette& palette) {
    return isDark(palette) ? srgb(1.0, 0.624, 0.039) : srgb(1.0, 0.584, 0.0);
}

QColor systemRed(const QPalette& palette) {
    return isDark(palette) ? srgb(1.0, 0.271, 0.227) : srgb(1.0, 0.231, 0.188);
}

namespace Colors {

ColorRule fixed(QColor color) {
    return [color](const QPalette&) { return color; };
}
ColorRule of(Hierarchy level) {
    return [level](const QPalette& palette) { return hierarchical(palette, level); };
}
ColorRule primary() { return of(Hierarchy::primary); }
ColorRule secondary() { return of(Hierarchy::secondary); }
ColorRule tertiary() { return of(Hierarchy::tertiary); }
ColorRule styleSecondary() {
    return [](const QPalette& palette) { return Style::secondary(palette); };
}

}  // namespace Colors

namespace {

constexpr const char* accentProperty = "dorovuzezeAccent";
std::atomic<bool> reducedMotion{false};

}  // namespace

AccentTheme environmentAccent(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(accentProperty);
        if (value.isValid()) return static_cast<AccentTheme>(value.toInt());
    }
    return fallbackAccentTheme;
}

void setEnvironmentAccent(QWidget* root, AccentTheme theme) {
    root->setProperty(accentProperty, static_cast<int>(theme));
    // Tinted surfaces follow the accent, and the texts on them.
    surfacesChanged(root);
}

// ---- Contrast

namespace Contrast {

double luminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double minimumFor(const QFont& font) { return pixelSize(font) >= 18 ? largeText : text; }

}  // namespace Contrast

namespace {

QColor opaque(QColor color) {
    color.setAlphaF(1);
    return color;
}

// The least step of `t` from 0 to 1 for which `reads(t)` holds, where it holds at 1.
template <class Reads>
double leastStep(Reads reads) {
    double low = 0;
    double high = 1;
    for (int i = 0; i < 24; ++i) {
        const double middle = (low + high) / 2;
        (reads(middle) ? high : low) = middle;
    }
    return high;
}

}  // namespace

QColor readable(const QColor& wanted, const QColor& behind, double minimum) {
    const QColor base = opaque(behind);
    const auto reaches = [&](const QColor& text) { return Contrast::ratio(composite(base, text), base) >= minimum; };
    if (reaches(wanted)) return wanted;
    // More opaque first: a translucent text keeps its tone.
    if (wanted.alphaF() < 1 && reaches(opaque(wanted))) {
        const double from = wanted.alphaF();
        const double t = leastStep([&](double step) {
            QColor more = wanted;
            more.setAlphaF(static_cast<float>(from + (1 - from) * step));
            return reaches(more);
        });
        QColor more = wanted;
        more.setAlphaF(static_cast<float>(from + (1 - from) * t));
        return more;
    }
    // Then towards the end with the more room: darker over a light background, lighter over a dark one.
    const QColor start = composite(base, wanted);
    const QColor end = Contrast::ratio(Qt::black, base) >= Contrast::ratio(Qt::white, base) ? QColor(Qt::black)
                                                                                           : QColor(Qt::white);
    const double t = leastStep([&](double step) { return reaches(mix(start, end, step)); });
    return mix(start, end, t);
}

QColor dimmedText(const QColor& wanted, const QColor& behind, const QColor& surface, double opacity, double minimum) {
    return readable(mix(opaque(behind), composite(opaque(behind), wanted), opacity), surface, minimum);
}

QColor focusRing(const QColor& stroke, const QColor& behind) {
    return readable(withOpacity(stroke, 0.85), behind, Contrast::focusRing);
}

// ---- What a widget stands on

namespace {

constexpr const char* surfaceName = "dorovuzezeSurface";

class Surface final : public QObject {
public:
    Surface(QWidget* owner, SurfaceRule fill) : QObject(owner), fill(std::move(fill)) {
        setObjectName(QString::fromLatin1(surfaceName));
    }
    SurfaceRule fill;
};

Surface* surfaceOf(const QWidget* widget) {
    return widget->findChild<Surface*>(QString::fromLatin1(surfaceName), Qt::FindDirectChildrenOnly);
}

}  // namespace

void setSurface(QWidget* widget, SurfaceRule fill) {
    delete surfaceOf(widget);
    new Surface(widget, std::move(fill));
    surfacesChanged(widget);
}

QColor backdrop(const QWidget* widget) {
    std::vector<const QWidget*> chain;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        chain.push_back(w);
        if (w->isWindow()) break;
    }
    if (chain.empty()) return QColor(Qt::white);
    QColor shown = opaque(chain.back()->palette().color(QPalette::Window));
    for (auto w = chain.rbegin(); w != chain.rend(); ++w) {
        if (const Surface* surface = surfaceOf(*w)) shown = composite(shown, surface->fill(**w));
        else if ((*w)->autoFillBackground() && !(*w)->isWindow())
            shown = composite(shown, (*w)->palette().color((*w)->backgroundRole()));
    }
    return shown;
}

QEvent::Type surfaceChangeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void surfacesChanged(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        QEvent change(surfaceChangeEvent());
        QCoreApplication::sendEvent(widget, &change);
        widget->update();
    }
}

bool reduceMotion() { return reducedMotion.load(); }
void setReduceMotion(bool reduced) { reducedMotion.store(reduced); }

// ---- Fonts

namespace {

double logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

const std::array<const char*, 6>& roundedFontFamilies() {
    static const std::array<const char*, 6> families{
        "SF Pro Rounded", "Nunito", "M PLUS Rounded 1c", "Rounded Mplus 1c", "Varela Round", "Quicksand"};
    return families;
}

QString roundedFontFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : roundedFontFamilies())
            if (installed.contains(QString::fromUtf8(name), Qt::CaseInsensitive)) return QString::fromUtf8(name);
        return QString();
    }();
    return family;
}

QFont systemFont(double pixels, QFont::Weight weight, FontDesign design) {
    QFont font = QGuiApplication::font();
    if (design == FontDesign::rounded && !roundedFontFamily().isEmpty()) font.setFamily(roundedFontFamily());
    const double whole = std::round(pixels);
    if (std::abs(pixels - whole) < 1e-6) {
        font.setPixelSize(static_cast<int>(whole));
    } else {
        // QFont takes whole pixels only; a point size gives the fraction on the usual screens.
        font.setPointSizeF(pixels * 72.0 / logicalDpi());
    }
    font.setWeight(weight);
    return font;
}

QFont tracked(QFont font, double pixels) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    return font;
}

double pixelSize(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

// ---- Tabular digits

namespace {

struct Run {
    QString text;
    bool digit;
};

std::vector<Run> digitRuns(const QString& text) {
    std::vector<Run> runs;
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        if (runs.empty() || runs.back().digit != digit || digit) runs.push_back({QString(c), digit});
        else runs.back().text += c;
    }
    return runs;
}

double digitCell(const QFontMetricsF& metrics) {
    double widest = 0;
    for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    return widest;
}

}  // namespace

double tabularTextWidth(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    double width = 0;
    for (const Run& run : digitRuns(text)) width += run.digit ? cell : metrics.horizontalAdvance(run.text);
    return width;
}

void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    const QFontMetricsF metrics(painter.font());
    const double cell = digitCell(metrics);
    const double width = tabularTextWidth(painter.font(), text);
    double x = rect.left();
    if (alignment & Qt::AlignHCenter) x = rect.center().x() - width / 2;
    else if (alignment & Qt::AlignRight) x = rect.right() - width;
    double baseline = rect.top() + metrics.ascent();
    if (alignment & Qt::AlignVCenter) baseline = rect.center().y() - metrics.height() / 2 + metrics.ascent();
    else if (alignment & Qt::AlignBottom) baseline = rect.bottom() - metrics.descent();
    for (const Run& run : digitRuns(text)) {
        if (run.digit) {
            const double advance = metrics.horizontalAdvance(run.text);
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline), run.text);
            x += cell;
        } else {
            painter.drawText(QPointF(x, baseline), run.text);
            x += metrics.horizontalAdvance(run.text);
        }
    }
}

// ---- Continuous corners

namespace {

constexpr double pi = 3.14159265358979323846;
double radians(double degrees) { return degrees * pi / 180; }

// One corner drawn in a frame where the corner is the origin, the edge before it runs along
// negative x and the edge after it along positive y (the top right corner of a rectangle).
// The curve is a circular arc between two cubic ramps (the smoothing of 0.6 the platform uses).
struct CornerShape {
    double p;  // how far the corner reaches along each edge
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
        if (i == 0) path.moveTo(map(shape.points[0]));
        else path.lineTo(map(shape.points[0]));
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
    painter.strokePath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)), pen);
}

// ---- Byte text

std::string byteText(std::int64_t bytes) {
    return bytes == 0 ? std::string("0 B") : formatByteCount(bytes);
}

}  // namespace dorovuzeze
