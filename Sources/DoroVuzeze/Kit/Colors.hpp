#pragma once
// The colours of the windows: sRGB arithmetic, the accent themes and the shared palette.
// Colours that follow light and dark appearance are functions of a palette (a widget's own,
// usually); dark means the palette's window colour is darker than mid grey.
#include <array>
#include <functional>

#include <QColor>
#include <QPalette>

#include "Model/StoredCases.hpp"
#include "Model/SyncUnit.hpp"

namespace dorovuzeze {

// A colour built exactly from sRGB components between 0 and 1.
QColor srgb(double red, double green, double blue, double opacity = 1);
// The colour with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);
// The colour `t` of the way from `from` to `to` (0: from, 1: to), opacity included.
QColor mix(const QColor& from, const QColor& to, double t);
// `top` painted over the opaque `bottom` (what the screen shows).
QColor composite(const QColor& bottom, const QColor& top);
// The colour at full opacity.
QColor opaque(QColor color);

// The theme's own colour, the colour of text and icons drawn in it, and of those drawn on it.
QColor color(AccentTheme theme);
QColor ink(AccentTheme theme);
// The ink as drawn over a window of this palette: sunshine's dark ink would vanish on a dark
// window, so there it is the theme's own colour.
QColor ink(AccentTheme theme, const QPalette& palette);
QColor onColor(AccentTheme theme);
inline constexpr std::array<AccentTheme, 8> accentThemes = allCases<AccentTheme>();

// The shared palette. `secondary` and `border` are the appearance's primary foreground at 0.52
// and 0.07; `alert` and `success` are fixed.
namespace Style {
inline constexpr double secondaryOpacity = 0.52;
inline constexpr double borderOpacity = 0.07;
// Every control, row and button drawn by the kit is drawn at this opacity while disabled.
inline constexpr double disabledOpacity = 0.42;
QColor secondary(const QPalette& palette);
QColor border(const QPalette& palette);
QColor alert();
QColor success();
// The destructive look of buttons: the red of `alert`.
QColor destructive();
}  // namespace Style

// Whether the palette is a dark appearance (its window colour's lightness below one half).
bool isDark(const QPalette& palette);
// The appearance's primary foreground: the palette's text colour on windows.
QColor primaryColor(const QPalette& palette);
// The platform's hierarchical foreground levels (primary, secondary, tertiary, quaternary):
// the primary colour at the label opacities of light or dark appearance.
enum class Hierarchy { primary, secondary, tertiary, quaternary };
QColor hierarchical(const QPalette& palette, Hierarchy level);
// The colour text given in `wanted` is drawn in before it is made readable: a hierarchical
// level's colour becomes the level's text colour (light secondary text is drawn a little darker
// than its symbols); every other colour is kept. Symbols and fills use `wanted` itself.
QColor textColor(const QColor& wanted, const QPalette& palette);
// The secondary level as text.
QColor secondaryText(const QPalette& palette);
// The platform's standard orange and red in light or dark appearance.
QColor systemOrange(const QPalette& palette);
QColor systemRed(const QPalette& palette);

// The primary colour at `light` opacity over a light window, `dark` over a dark one: the kit's
// hairlines, tracks and outlines.
QColor overWindow(const QPalette& palette, double light, double dark);
// The raised surface of a chosen segment or a picker: white in light appearance, a lighter
// grey in dark.
QColor raisedFill(const QPalette& palette);

// How a control chooses a colour from the palette it is drawn with.
using ColorRule = std::function<QColor(const QPalette&)>;
namespace Colors {
ColorRule fixed(QColor color);
ColorRule of(Hierarchy level);
ColorRule primary();
ColorRule secondary();  // hierarchical secondary, not Style::secondary
ColorRule tertiary();
ColorRule styleSecondary();
ColorRule orange();  // the platform's orange: warnings and errors
}  // namespace Colors

}  // namespace dorovuzeze
