// The theme tiles.
#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "Kit/Accessibility.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/ThemeTile.hpp"

namespace dorovuzeze {

namespace {

constexpr double tilePadding = 9;
constexpr double swatchSide = 25;
constexpr double swatchSpacing = 7;
constexpr double tileRadius = 10;
constexpr double titleSize = 12;
constexpr int tileHeight = 46;

// Lower bound for the letter spacing that fitTileTitle may apply; a title still too wide at this
// value is cut instead.
constexpr double tightestTitleSpacing = -0.6;

QFont tileTitleFont(bool selected) { return systemFont(titleSize, selected ? QFont::DemiBold : QFont::Medium); }

struct TileTitle {
    QFont font;
    QString text;
};

// The title in `available` pixels: first drawn closer together (a wide system font makes the
// semibold of a selected tile longer than its column), and cut only beyond that.
TileTitle fitTileTitle(const QString& text, bool selected, double available) {
    // The missing width is spread over the gaps between characters: a six-letter title 72 wide in
    // 70 gets (70 - 72) / 5 = -0.4. Missing 10 would ask for -2, which std::max holds at -0.6. A
    // single character has no gap, and the size check keeps the division from being by zero.
    QFont font = tileTitleFont(selected);
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural > available && text.size() > 1)
        font = tracked(font, std::max(tightestTitleSpacing, (available - natural) / (text.size() - 1)));
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= available) return {font, text};
    // In a very narrow tile the available width is negative, so it is raised to 0 before eliding.
    return {font, metrics.elidedText(text, Qt::ElideRight, std::max(0.0, available))};
}

}  // namespace

ThemeTile::ThemeTile(AccentTheme theme, ThemeSelection* selection, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), selection_(selection) {
    // Before anything that may make the platform look up (and keep) this tile's interface.
    installKitAccessibility();
    const QString name = QString::fromStdString(title(theme));
    setText(name);
    setCheckable(true);
    setChecked(isSelected());
    setAccessibleName(name + QStringLiteral(" accent"));
    setToolTip(QStringLiteral("Use ") + name);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The connection has this tile as its context and ends with it. Every tile on the same
    // selection hears the change, so the one that loses its theme unchecks itself without the
    // tiles knowing each other.
    if (selection_) {
        connect(selection_, &ThemeSelection::changed, this, [this] {
            setChecked(isSelected());
            update();
        });
    }
}

// The shared selection decides, not the button's own checked flag. Without a selection, or after
// it was destroyed and the QPointer became null, no tile is selected.
bool ThemeTile::isSelected() const { return selection_ && selection_->value() == theme_; }

// Replaces the toggling of a checkable button: a click only writes the theme to the selection, and
// the checked flag follows through its changed signal. Clicking the selected tile therefore leaves
// it selected.
void ThemeTile::nextCheckState() {
    if (selection_) selection_->setValue(theme_);
}

void ThemeTile::checkStateSet() { update(); }

void ThemeTile::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

void ThemeTile::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void ThemeTile::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
}

// At the fixed height of 46, (46 - 25) / 2 = 10.5 rounds to 11, which keeps the circle on whole
// pixels.
QRectF ThemeTile::swatchRect() const {
    return QRectF(tilePadding, std::round((height() - swatchSide) / 2), swatchSide, swatchSide);
}

// What remains right of the swatch: a tile 120 wide leaves 120 - 18 - 25 - 7 = 70. At the minimum
// width of 43 the result is -7, which fitTileTitle accepts.
double ThemeTile::titleWidth() const { return width() - tilePadding * 2 - swatchSide - swatchSpacing; }

// Runs the same fitting as paintEvent, so the answer matches what is drawn at the current width
// and selection.
QString ThemeTile::shownTitle() const { return fitTileTitle(text(), isSelected(), titleWidth()).text; }

QSize ThemeTile::sizeHint() const {
    // Measured in the selected weight even when unselected, so selecting a tile does not change
    // the size it asks for.
    const QFontMetricsF metrics(tileTitleFont(true));
    const double width = tilePadding * 2 + swatchSide + swatchSpacing + metrics.horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(width)), tileHeight);
}

QSize ThemeTile::minimumSizeHint() const { return QSize(static_cast<int>(tilePadding * 2 + swatchSide), tileHeight); }

bool ThemeTile::event(QEvent* event) {
    // Only the hover flag is taken from these events; they still go on to the base class below.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        hovered_ = event->type() == QEvent::Enter;
        update();
    }
    return QAbstractButton::event(event);
}

void ThemeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool selected = isSelected();
    const QColor accent = color(theme_);
    const QRectF tile(rect());
    const QColor tint = withOpacity(accent, selected ? 0.13 : hovered_ ? 0.08 : 0.025);
    // The tint is translucent, so text and focus ring are checked for contrast against the colour
    // it gives over the backdrop, not against the tint itself.
    const QColor surface = composite(backdrop(this), tint);
    fillContinuous(painter, tile, tileRadius, tint);
    strokeInside(painter, tile, tileRadius,
                 withOpacity(accent, selected   ? 0.8
                                     : hovered_ ? 0.45
                                                : 0.12),
                 selected ? 2 : 1);

    const QRectF swatch = swatchRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(swatch);
    if (selected)
        Symbols::draw(painter, swatch, QStringLiteral("checkmark"), Symbols::side(10), onColor(theme_),
                      SymbolWeight::semibold);

    const TileTitle title = fitTileTitle(text(), selected, titleWidth());
    const QFontMetricsF metrics(title.font);
    painter.setFont(title.font);
    painter.setPen(readable(primaryColor(palette()), surface));
    // Centres the line box, then goes down by the ascent, because drawText at a point expects the
    // baseline. With a font 15 high and an ascent of 12: 23 - 7.5 + 12 = 27.5, rounded to 28.
    const double baseline = std::round(height() / 2.0 - metrics.height() / 2 + metrics.ascent());
    painter.drawText(QPointF(swatch.right() + swatchSpacing, baseline), title.text);
    if (focus_.shown(this)) strokeInside(painter, tile, tileRadius, focusRing(accent, surface), 2);
}

}  // namespace dorovuzeze
