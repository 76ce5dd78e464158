// The borderless button.
#include <algorithm>
#include <cmath>

#include <QPainter>

#include "Kit/Accent.hpp"
#include "Kit/Accessibility.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"

namespace dorovuzeze {

namespace {

// Shows a button as its label alone, leaving measuring and drawing to a ButtonLabel while
// QPushButton keeps the text, menu and click handling. The label holds a copy of the text,
// refreshed by syncedLabel before it is measured or painted. Setters that can alter the size go
// through labelChanged, while a colour change only repaints. The focus events feed the focus
// tracker that paintEvent asks whether to draw the ring.
constexpr double focusRadius = 7;

}  // namespace

BorderlessButton::BorderlessButton(const QString& text, QWidget* parent) : QPushButton(parent) {
    installKitAccessibility();
    installKitBehaviour();
    setText(text);
    label_.font = systemFont(Metrics::TextSize::body);
    // In a dialog a push button is otherwise auto-default, and Return could press it without being
    // aimed at it.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

// Const so that the size hints can call it, which is why label_ is mutable. Text assigned to the
// label directly is overwritten here; use setText().
ButtonLabel& BorderlessButton::syncedLabel() const {
    label_.text = text();
    return label_;
}

// Call this after editing label() in place, as the button can't notice such edits itself.
void BorderlessButton::labelChanged() {
    updateGeometry();
    update();
}

void BorderlessButton::setSymbol(const QString& symbol) {
    label_.symbol.symbol = symbol;
    labelChanged();
}

void BorderlessButton::setForeground(ColorRule rule) {
    foreground_ = std::move(rule);
    update();
}

void BorderlessButton::setFrameSize(const QSizeF& size) {
    frame_ = size;
    labelChanged();
}

QColor BorderlessButton::foreground() const {
    // The tint as text over the window: sunshine's yellow would fade into a light one.
    return foreground_ ? foreground_(palette()) : ink(environmentAccent(this), palette());
}

QSize BorderlessButton::sizeHint() const {
    const QSizeF label = syncedLabel().size();
    return QSize(static_cast<int>(std::ceil(std::max(label.width(), frame_.width()))),
                 static_cast<int>(std::ceil(std::max(label.height(), frame_.height()))));
}

QSize BorderlessButton::minimumSizeHint() const {
    QSize size = sizeHint();
    // The constructor's Fixed policy lacks the shrink flag, so the minimum equals the size hint
    // until a caller sets a policy that may shrink, such as Preferred. sizeHint() has already
    // synced the label's text by now.
    if (sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag)
        size.setWidth(size.width() - static_cast<int>(std::floor(label_.shrinkableWidth())));
    return size;
}

void BorderlessButton::changeEvent(QEvent* event) {
    // Colours are worked out in paintEvent, so a repaint is enough to pick up the new state or
    // palette.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) update();
    QPushButton::changeEvent(event);
}

void BorderlessButton::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QPushButton::keyPressEvent(event);
}

void BorderlessButton::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event);
    QPushButton::focusInEvent(event);
}

void BorderlessButton::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QPushButton::focusOutEvent(event);
}

void BorderlessButton::paintEvent(QPaintEvent*) {
    syncedLabel();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor ink = isDown() ? withOpacity(foreground(), 0.7) : foreground();
    // What it stands on, its hover surface included.
    const QColor behind = backdrop(this);
    if (focus_.shown(this))
        strokeInside(painter, QRectF(rect()), focusRadius, focusRing(color(environmentAccent(this)), behind), 2);
    const double minimum = Contrast::minimumFor(label_.font);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    // Only the text is adjusted to read against the surface behind it; the symbols keep the plain
    // ink and take the disabled opacity instead.
    const QColor tone = textColor(ink, palette());
    const QColor text =
        isEnabled() ? readable(tone, behind, minimum) : dimmedText(tone, behind, behind, opacity, minimum);
    label_.paint(painter, QRectF(rect()), ink, 0, text, opacity);
}

}  // namespace dorovuzeze
