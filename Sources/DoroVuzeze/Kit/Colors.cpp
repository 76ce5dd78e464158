// Colours and the palette.
#include <algorithm>

#include <QPalette>

#include "Kit/Colors.hpp"

namespace dorovuzeze {

// Builds and blends colours, and derives the kit's text and surface tones from a palette. Label
// tones are the palette's WindowText at some opacity, while isDark judges the appearance from its
// Window colour. Nothing is stored, so a new palette takes effect on the next call. The Colors
// functions wrap the same derivations as rules, which a widget can keep and resolve against its
// palette when it paints.
QColor srgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

// Treats the bottom as opaque whatever its alpha, and the result is opaque. Black at 0.2 over
// white gives 0.8 in each channel.
QColor composite(const QColor& bottom, const QColor& top) {
    const double a = top.alphaF();
    auto mix = [a](double b, double t) { return b * (1 - a) + t * a; };
    return QColor::fromRgbF(static_cast<float>(mix(bottom.redF(), top.redF())),
                            static_cast<float>(mix(bottom.greenF(), top.greenF())),
                            static_cast<float>(mix(bottom.blueF(), top.blueF())));
}

// Alpha is interpolated along with the channels, unlike in composite. t is not clamped, so keep it
// between 0 and 1.
QColor mix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](double a, double b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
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
    // Reached only by a value outside the enumeration, which is drawn as blue.
    return srgb(0.14, 0.39, 0.92);
}

// Sunshine is too light to read as text on a light surface, so it gets a dark brown; the other
// themes use their own colour.
QColor ink(AccentTheme theme) { return theme == AccentTheme::sunshine ? srgb(0.28, 0.19, 0.02) : color(theme); }

// On a dark window sunshine's yellow reads well and the brown would not, so the plain colour
// returns.
QColor ink(AccentTheme theme, const QPalette& palette) {
    return theme == AccentTheme::sunshine && isDark(palette) ? color(theme) : ink(theme);
}

// White would fade on sunshine's yellow, so content there takes the dark ink.
QColor onColor(AccentTheme theme) { return theme == AccentTheme::sunshine ? ink(theme) : QColor(Qt::white); }

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor primaryColor(const QPalette& palette) { return palette.color(QPalette::WindowText); }

namespace Style {

// One opacity serves both appearances here, whereas hierarchical() chooses its secondary level by
// light or dark.
QColor secondary(const QPalette& palette) { return withOpacity(primaryColor(palette), secondaryOpacity); }
QColor border(const QPalette& palette) { return withOpacity(primaryColor(palette), borderOpacity); }
QColor alert() { return srgb(0.8, 0.13, 0.19); }
QColor success() { return srgb(0.1, 0.55, 0.3); }
QColor destructive() { return srgb(0.8, 0.13, 0.19); }

}  // namespace Style

// The opacity multiplies WindowText's own alpha, so a palette with a translucent text colour gives
// fainter levels.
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

// The match is exact: only the very colour hierarchical() gives for this palette is replaced. A
// secondary colour faded further, or one made from another palette, comes back as it was.
QColor textColor(const QColor& wanted, const QPalette& palette) {
    // The light secondary level fails 4.5 : 1 on every light surface; as text it is drawn at
    // 0.6, a little past the least readable step, so that a caption dimmed to half of it (a
    // disabled control's) still reads lighter than the others.
    if (isDark(palette) || wanted != hierarchical(palette, Hierarchy::secondary)) return wanted;
    return withOpacity(primaryColor(palette), 0.6);
}

QColor secondaryText(const QPalette& palette) {
    return textColor(hierarchical(palette, Hierarchy::secondary), palette);
}

QColor systemOrange(const QPalette& palette) {
    return isDark(palette) ? srgb(1.0, 0.624, 0.039) : srgb(1.0, 0.584, 0.0);
}

QColor systemRed(const QPalette& palette) {
    return isDark(palette) ? srgb(1.0, 0.271, 0.227) : srgb(1.0, 0.231, 0.188);
}

namespace Colors {

// The colour is captured by value, so the rule may outlive the caller's variable.
ColorRule fixed(QColor color) {
    return [color](const QPalette&) { return color; };
}
// Captures the level, not a colour, so one rule follows a switch between light and dark.
ColorRule of(Hierarchy level) {
    return [level](const QPalette& palette) { return hierarchical(palette, level); };
}
ColorRule primary() { return of(Hierarchy::primary); }
ColorRule secondary() { return of(Hierarchy::secondary); }
ColorRule tertiary() { return of(Hierarchy::tertiary); }
ColorRule styleSecondary() {
    return [](const QPalette& palette) { return Style::secondary(palette); };
}
ColorRule orange() {
    return [](const QPalette& palette) { return systemOrange(palette); };
}

}  // namespace Colors

// Drops the transparency without blending; use composite() for the colour as seen over a surface.
QColor opaque(QColor color) {
    color.setAlphaF(1);
    return color;
}

// The light opacity comes first: with 0.08 and 0.14, a dark palette gets its text colour at 0.14.
QColor overWindow(const QPalette& palette, double light, double dark) {
    return withOpacity(primaryColor(palette), isDark(palette) ? dark : light);
}

// The raised surface of a chosen segment or a picker: white in light appearance, a lighter
// grey in dark.
QColor raisedFill(const QPalette& palette) {
    // Only the dark fill is translucent, so its final shade depends on what lies beneath.
    return isDark(palette) ? withOpacity(QColor(Qt::white), 0.2) : QColor(Qt::white);
}

}  // namespace dorovuzeze
