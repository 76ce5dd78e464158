// The button style: its looks, their fades and its label.
#include <cmath>

#include <QAccessible>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include "Kit/Accent.hpp"
#include "Kit/Accessibility.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/KeyboardNavigation.hpp"
#include "Kit/Metrics.hpp"
#include "Kit/Motion.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

namespace {

// Draws a push button whose appearance is computed from its state: lookFor() turns emphasis,
// accent and state into a Look, and painting shows that look or a blend towards it. Changes of
// hover, focus, press, theme or palette end in refresh(), which starts a fade when the button
// turns active or goes back to rest. paintEvent() settles shown_ first, because the surface and
// the label are both drawn from it. The label's text is copied from the button when the label is
// fetched, measured or painted.
constexpr double buttonRadius = 9;

}  // namespace

// Each part is interpolated on its own: a border going from 1 to 2 pixels is 1.25 wide at t =
// 0.25.
TavoButton::Look TavoButton::mixed(const Look& from, const Look& to, double t) {
    TavoButton::Look look;
    look.fill = mix(from.fill, to.fill, t);
    look.overlay = mix(from.overlay, to.overlay, t);
    look.border = mix(from.border, to.border, t);
    look.borderWidth = from.borderWidth + (to.borderWidth - from.borderWidth) * t;
    look.label = mix(from.label, to.label, t);
    look.text = mix(from.text, to.text, t);
    look.ring = mix(from.ring, to.ring, t);
    look.opacity = from.opacity + (to.opacity - from.opacity) * t;
    look.scale = from.scale + (to.scale - from.scale) * t;
    return look;
}

TavoButton::TavoButton(const QString& text, ButtonEmphasis emphasis, QWidget* parent)
    : QPushButton(parent), emphasis_(emphasis), animation_(new QVariantAnimation(this)),
      spinner_(new QVariantAnimation(this)) {
    // Before anything that may make the platform look up (and keep) this button's interface.
    installKitAccessibility();
    installKitBehaviour();
    setText(text);
    label_.font = systemFont(Metrics::TextSize::body, QFont::Medium);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    // Moves must arrive with no button held, since hover depends on the rounded shape and can
    // change while the pointer stays inside the widget's rectangle.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(140);
    animation_->setEasingCurve(easeOutCurve());
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // The signal only asks for a repaint; paintEvent() reads the animation's current value itself.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    spinner_->setDuration(1000);
    spinner_->setStartValue(0.0);
    spinner_->setEndValue(1.0);
    // Loops without end until setBusy(false) stops it.
    spinner_->setLoopCount(-1);
    connect(spinner_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    // Both signals change isDown(), which the look and isActive() depend on.
    connect(this, &QAbstractButton::pressed, this, &TavoButton::refresh);
    connect(this, &QAbstractButton::released, this, &TavoButton::refresh);
    // Gives the first fade a real look to start from.
    shown_ = targetLook();
}

TavoButton::TavoButton(const QString& text, ButtonEmphasis emphasis, AccentTheme theme, QWidget* parent)
    : TavoButton(text, emphasis, parent) {
    setTheme(theme);
}

void TavoButton::setEmphasis(ButtonEmphasis emphasis) {
    emphasis_ = emphasis;
    refresh();
}

void TavoButton::setTheme(std::optional<AccentTheme> theme) {
    theme_ = theme;
    refresh();
}

AccentTheme TavoButton::theme() const { return theme_.value_or(environmentAccent(this)); }

// Copies the text at each access, so setText() of the base class needs no hook here. label_ is
// mutable because const methods such as sizeHint() come through here.
ButtonLabel& TavoButton::syncedLabel() const {
    label_.text = text();
    return label_;
}

void TavoButton::labelChanged() {
    updateGeometry();
    QWidget::update();
}

void TavoButton::setSymbol(const QString& symbol) {
    label_.symbol.symbol = symbol;
    labelChanged();
}

void TavoButton::setTrailingSymbol(const QString& symbol) {
    label_.trailing.symbol = symbol;
    labelChanged();
}

void TavoButton::setBusy(bool busy) {
    label_.busy = busy;
    // With reduced motion the label is still marked busy, but the spinner does not run and
    // paintLabel() passes a phase of 0.
    if (busy && !reduceMotion())
        spinner_->start();
    else
        spinner_->stop();
    labelChanged();
}

void TavoButton::setLabelPadding(const QMarginsF& padding) {
    label_.padding = padding;
    labelChanged();
}

void TavoButton::setStylePadding(const QMarginsF& padding) {
    stylePadding_ = padding;
    labelChanged();
}

void TavoButton::setAccessibleValue(const QString& value) {
    if (accessibleValue_ == value) return;
    accessibleValue_ = value;
    // The event is only built when assistive technology is listening; the early return above keeps
    // an unchanged value from being announced again.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

bool TavoButton::isActive() const { return isEnabled() && (hovered_ || isFocused() || isDown()); }

// Reads no member, so a look can be worked out for any state without a button. The surface is
// settled before the text and focus colours, which are chosen against it.
TavoButton::Look TavoButton::lookFor(ButtonEmphasis emphasis, AccentTheme theme, const QPalette& palette, bool enabled,
                                     bool hovered, bool focused, bool pressed, bool reduced,
                                     std::optional<QColor> behind) {
    const bool active = enabled && (hovered || focused || pressed);
    const QColor accent = color(theme);
    const QColor red = Style::destructive();
    // Laid over white first, so that a translucent backdrop still gives a full colour to measure
    // contrast against.
    const QColor around = composite(QColor(Qt::white), behind.value_or(palette.color(QPalette::Window)));
    Look look;
    switch (emphasis) {
        case ButtonEmphasis::destructive: look.label = Qt::white; break;
        case ButtonEmphasis::primary: look.label = onColor(theme); break;
        case ButtonEmphasis::secondary:
        case ButtonEmphasis::quiet: look.label = active ? ink(theme, palette) : primaryColor(palette); break;
    }
    switch (emphasis) {
        case ButtonEmphasis::primary: look.fill = accent; break;
        case ButtonEmphasis::secondary: look.fill = withOpacity(accent, active ? 0.13 : 0.055); break;
        // At rest this is the accent at zero opacity, so both ends of the fade have the same base
        // colour.
        case ButtonEmphasis::quiet: look.fill = withOpacity(accent, active ? 0.13 : 0); break;
        case ButtonEmphasis::destructive: look.fill = red; break;
    }
    const bool darkens = emphasis == ButtonEmphasis::primary || emphasis == ButtonEmphasis::destructive;
    // Only the filled emphases darken: by 0.08 when hovered or focused, by 0.16 when pressed. For
    // the others the black has zero opacity.
    look.overlay = withOpacity(QColor(Qt::black), darkens && active ? (pressed ? 0.16 : 0.08) : 0);
    look.borderWidth = focused ? 2 : 1;
    // The first match wins: focus, then active, then the faint outline of a resting secondary
    // button; a resting button of another emphasis has none.
    const double borderOpacity = focused ? 0.85 : active ? 0.38 : emphasis == ButtonEmphasis::secondary ? 0.16 : 0;
    const QColor stroke = emphasis == ButtonEmphasis::destructive ? red : accent;
    look.border = withOpacity(stroke, borderOpacity);
    look.opacity = enabled ? 1 : Style::disabledOpacity;
    look.scale = pressed && enabled && !reduced ? 0.98 : 1;

    // What the label lies on, as the screen shows it, and the text that reads there.
    const QColor surface = composite(composite(around, look.fill), look.overlay);
    // Disabled text is matched to what is seen behind it, the surface blended into its
    // surroundings by the look's opacity, because the text is not faded with the surface.
    look.text = enabled ? readable(look.label, surface)
                        : dimmedText(look.label, around, mix(around, surface, look.opacity), look.opacity);
    if (focused) {
        // A filled button's border vanishes in its own fill: a ring in the label colour marks it inside.
        look.border = focusRing(stroke, darkens ? around : surface);
        if (darkens) look.ring = readable(look.label, surface, Contrast::focusRing);
    }
    return look;
}

TavoButton::Look TavoButton::targetLook() const {
    return lookFor(emphasis_, theme(), palette(), isEnabled(), hovered_, isFocused(), isDown(), reduceMotion(),
                   backdrop(this));
}

bool TavoButton::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

QRectF TavoButton::surfaceRect() const { return QRectF(rect()); }

// A fade starts only when the active state flips. Going from hovered to pressed is no flip, so
// that look shows at once, or becomes the target of a fade already running.
void TavoButton::refresh() {
    const bool active = isActive();
    if (reduceMotion()) {
        animation_->stop();
    } else if (active != wasActive_) {
        // Fade from what is on screen now, also when a fade was under way.
        from_ = shown_;
        animation_->stop();
        animation_->start();
    }
    wasActive_ = active;
    // During a fade shown_ is left to paintEvent(), which blends it for each frame; setting the
    // target here would make the next fade start from a look that was never on screen.
    if (!isAnimating()) shown_ = targetLook();
    QWidget::update();
}

void TavoButton::setHovered(bool hovered) {
    // Moves come in quick succession; without this check each one would recompute the look and
    // repaint.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    refresh();
}

bool TavoButton::spinning() const { return label_.busy && spinner_->state() == QAbstractAnimation::Running; }

bool TavoButton::hitButton(const QPoint& position) const {
    // Tests the centre of the pixel, so (0, 0) is checked at (0.5, 0.5), against the same radius
    // the surface is painted with. QAbstractButton asks this for clicks too, so clicks and hover
    // agree on the shape.
    return continuousRoundedRect(surfaceRect(), buttonRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

bool TavoButton::event(QEvent* event) {
    switch (event->type()) {
        // Entering the widget's rectangle at a corner is not yet hovering; mouseMoveEvent() picks
        // it up once the pointer reaches the shape.
        case QEvent::Enter: setHovered(hitButton(static_cast<QEnterEvent*>(event)->position().toPoint())); break;
        case QEvent::Leave: setHovered(false); break;
        default: break;
    }
    return QPushButton::event(event);
}

void TavoButton::mouseMoveEvent(QMouseEvent* event) {
    // While a mouse button is held the moves keep coming from outside the widget, and these have
    // to end the hover.
    setHovered(rect().contains(event->position().toPoint()) && hitButton(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void TavoButton::changeEvent(QEvent* event) {
    // A disabled widget gets no mouse moves, so hovered_ may be out of date when the state changes
    // and is read afresh. This must come before refresh(), which uses it.
    if (event->type() == QEvent::EnabledChange) hovered_ = underMouse();
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) refresh();
    if (event->type() == QEvent::FontChange) labelChanged();
    QPushButton::changeEvent(event);
}

void TavoButton::keyPressEvent(QKeyEvent* event) {
    // The base class sees the key only when activateOnReturn() has not taken it.
    if (!activateOnReturn(this, event)) QPushButton::keyPressEvent(event);
}

void TavoButton::focusInEvent(QFocusEvent* event) {
    // isFocused() asks focus_, so it has to learn of the event before refresh() reads the state.
    focus_.focusIn(event);
    QPushButton::focusInEvent(event);
    refresh();
}

void TavoButton::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event);
    QPushButton::focusOutEvent(event);
    refresh();
}

QSize TavoButton::sizeHint() const {
    const QSizeF label = syncedLabel().size();
    // Rounded up so that the label is not clipped: a label of 60.4 by 18 with the default padding
    // gives 85 by 34.
    return QSize(static_cast<int>(std::ceil(label.width() + stylePadding_.left() + stylePadding_.right())),
                 static_cast<int>(std::ceil(label.height() + stylePadding_.top() + stylePadding_.bottom())));
}

QSize TavoButton::minimumSizeHint() const {
    QSize size = sizeHint();  // also takes the button's text into its label
    // The default Fixed policy has no shrink flag, so the minimum then equals the hint. Otherwise
    // the shrinkable width is rounded down, 20.7 to 20, so the label is never asked to give up
    // more than it can.
    if (sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag)
        size.setWidth(size.width() - static_cast<int>(std::floor(label_.shrinkableWidth())));
    return size;
}

void TavoButton::paintEvent(QPaintEvent*) {
    const Look target = targetLook();
    // The target is computed again for each frame, so a fade ends in the present state even if
    // that changed on the way.
    shown_ = isAnimating() ? mixed(from_, target, animation_->currentValue().toDouble()) : target;
    // Called for its effect: paintLabel() uses label_ directly and would otherwise draw an old
    // text.
    syncedLabel();
    QPainter painter(this);
    if (shown_.opacity >= 1) {
        paintSurface(painter);
    } else {
        // A translucent surface is drawn into a layer first, so its opacity applies to it as a whole.
        const double ratio = devicePixelRatioF();
        // Sized in device pixels, so the layer is as sharp as direct drawing: 85 by 34 at ratio
        // 1.5 becomes 128 by 51.
        QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            // This painter lives in a block of its own so that it has finished before the layer is
            // drawn.
            QPainter surface(&layer);
            paintSurface(surface);
        }
        painter.save();
        painter.setOpacity(shown_.opacity);
        painter.drawImage(QPointF(0, 0), layer);
        painter.restore();
    }
    // The text over it stays readable however faded the button is.
    paintLabel(painter);
}

namespace {

// Moving the centre to the origin and back keeps it fixed: a width of 100 scaled by 0.98 runs from
// 1 to 99.
void scaleAbout(QPainter& painter, const QRectF& rect, double scale) {
    if (scale == 1) return;
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
}

}  // namespace

void TavoButton::paintSurface(QPainter& painter) const {
    const Look& look = shown_;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = surfaceRect();
    scaleAbout(painter, surface, look.scale);
    fillContinuous(painter, surface, buttonRadius, look.fill);
    fillContinuous(painter, surface, buttonRadius, look.overlay);
    strokeInside(painter, surface, buttonRadius, look.border, look.borderWidth);
    // Leaves one pixel between the border and the ring. A focused border of 2 gives an inset of 3
    // and a radius of 6, which keeps the ring's corners in line with the outer ones.
    const double inset = look.borderWidth + 1;
    strokeInside(painter, surface.adjusted(inset, inset, -inset, -inset), buttonRadius - inset, look.ring, 1.5);
}

void TavoButton::paintLabel(QPainter& painter) const {
    const Look& look = shown_;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF surface = surfaceRect();
    scaleAbout(painter, surface, look.scale);
    // The label is painted straight onto the widget, not through the layer, so it is handed the
    // opacity together with the separate text colour.
    label_.paint(painter, surface.marginsRemoved(stylePadding_), look.label,
                 spinning() ? spinner_->currentValue().toDouble() : 0, look.text, look.opacity);
    painter.restore();
}

}  // namespace dorovuzeze
