// The button style, the borderless button, their labels, the hover surfaces and what assistive
// technology learns of the kit's buttons.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include "Kit/TavoButtonStyle.hpp"

namespace dorovuzeze {

namespace {

constexpr double buttonRadius = 9;

// ---- Accessibility

class KitButtonAccessible : public QAccessibleWidget {
public:
    explicit KitButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name: {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) name = button()->text();
            if (name.isEmpty()) name = widget()->toolTip();
            return name;
        }
        case QAccessible::Value:
            if (const auto* styled = qobject_cast<const TavoButton*>(widget())) return styled->accessibleValue();
            return {};
        case QAccessible::Description: return widget()->accessibleDescription();
        case QAccessible::Help: return widget()->toolTip();
        default: return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isDown()) state.pressed = true;
        if (const auto* tile = qobject_cast<const ThemeTile*>(widget())) {
            state.selectable = true;
            state.selected = tile->isSelected();
        }
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (widget()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* kitAccessibleFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("dorovuzeze::TavoButton") || key == QLatin1String("dorovuzeze::BorderlessButton") ||
        key == QLatin1String("dorovuzeze::ThemeTile")) {
        if (auto* widget = qobject_cast<QWidget*>(object)) return new KitButtonAccessible(widget);
    }
    return nullptr;
}

}  // namespace

QColor mix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](double a, double b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

QEasingCurve easeOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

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

namespace {

double markPixels(const ButtonLabel& label, const ButtonLabel::Mark& mark) {
    return mark.pixels.value_or(pixelSize(label.font));
}

SymbolWeight markWeight(const ButtonLabel& label, const ButtonLabel::Mark& mark) {
    return symbolWeight(mark.weight.value_or(static_cast<QFont::Weight>(label.font.weight())));
}

QFont textFont(const ButtonLabel& label) {
    QFont font = label.font;
    font.setUnderline(label.underline);
    return font;
}

// The widths of the label's parts, in order: spinner, symbol, text, trailing symbol (0 when
// absent), and the spacing that separates the present ones.
struct LabelParts {
    std::array<double, 4> widths{};
    double height = 0;
    double total = 0;
};

LabelParts measure(const ButtonLabel& label) {
    LabelParts parts;
    const QFontMetricsF metrics(textFont(label));
    const double spinner = label.busy ? std::round(pixelSize(label.font) + 3) : 0;
    const double symbol = label.symbol.symbol.isEmpty() ? 0 : Symbols::side(markPixels(label, label.symbol));
    const double text = label.text.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(label.text));
    const double trailing = label.trailing.symbol.isEmpty() ? 0 : Symbols::side(markPixels(label, label.trailing));
    parts.widths = {spinner, symbol, text, trailing};
    int present = 0;
    for (double width : parts.widths) {
        if (width > 0) ++present;
        parts.total += width;
    }
    if (present > 1) parts.total += label.spacing * (present - 1);
    parts.height = std::max({label.text.isEmpty() && (symbol > 0 || spinner > 0) ? 0.0 : std::ceil(metrics.height()),
                             symbol, trailing, spinner});
    return parts;
}

}  // namespace

// ---- Spinner

void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double phase) {
    // Twelve spokes fading behind the leading one, as the platform's small spinner.
    constexpr int spokes = 12;
    const QPointF centre = rect.center();
    const double outer = std::min(rect.width(), rect.height()) / 2;
    const double inner = outer * 0.45;
    const int lead = static_cast<int>(std::floor(phase * spokes)) % spokes;
    painter.save();
    QPen pen(color, std::max(1.2, outer * 0.2), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        const int age = (lead - i + spokes) % spokes;
        pen.setColor(withOpacity(color, 1.0 - 0.75 * age / (spokes - 1)));
        painter.setPen(pen);
        const double angle = 2 * 3.14159265358979323846 * i / spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2));
    }
    painter.restore();
}

// ---- Label

QSizeF ButtonLabel::contentSize() const {
    const LabelParts parts = measure(*this);
    return {parts.total, parts.height};
}

double ButtonLabel::shrinkableWidth() const {
    const QFontMetricsF metrics(textFont(*this));
    return std::max(0.0, metrics.horizontalAdvance(text) - metrics.horizontalAdvance(QStringLiteral("…")) * 3);
}

QSizeF ButtonLabel::size() const {
    const QSizeF content = contentSize();
    return {std::max(content.width(), minimumSize.width()) + padding.left() + padding.right(),
            std::max(content.height(), minimumSize.height()) + padding.top() + padding.bottom()};
}

namespace {

// Where the label's content starts and how wide its text may be within `rect`.
struct Placement {
    QRectF content;
    double textWidth;
};

Placement place(const ButtonLabel& label, const LabelParts& parts, const QRectF& rect) {
    const QRectF inner = rect.marginsRemoved(label.padding);
    const double others = parts.total - parts.widths[2];
    const double textWidth = std::max(0.0, std::min(parts.widths[2], inner.width() - others));
    const double width = others + textWidth;
    double x = inner.left();
    if (label.alignment & Qt::AlignHCenter) x = inner.center().x() - width / 2;
    else if (label.alignment & Qt::AlignRight) x = inner.right() - width;
    return {QRectF(std::round(x), inner.top(), width, inner.height()), textWidth};
}

}  // namespace

QRectF ButtonLabel::textRect(const QRectF& rect) const {
    const LabelParts parts = measure(*this);
    const Placement placement = place(*this, parts, rect);
    double x = placement.content.left();
    for (int i = 0; i < 2; ++i)
        if (parts.widths[static_cast<std::size_t>(i)] > 0) x += parts.widths[static_cast<std::size_t>(i)] + spacing;
    return {x, placement.content.top(), placement.textWidth, placement.content.height()};
}

void ButtonLabel::paint(QPainter& painter, const QRectF& rect, const QColor& color, double spinnerPhase,
                        std::optional<QColor> textColor, double markOpacity) const {
    const LabelParts parts = measure(*this);
    const Placement placement = place(*this, parts, rect);
    const double middle = placement.content.center().y();
    double x = placement.content.left();
    auto advance = [&](double width) { x += width + spacing; };

    if (busy) {
        const double side = parts.widths[0];
        painter.save();
        painter.setOpacity(painter.opacity() * markOpacity);
        paintSpinner(painter, QRectF(x, middle - side / 2, side, side), color, spinnerPhase);
        painter.restore();
        advance(side);
    }
    auto drawMark = [&](const Mark& mark, double side, double degrees) {
        painter.save();
        painter.setOpacity(painter.opacity() * mark.opacity * markOpacity);
        Symbols::draw(painter, QRectF(x, middle - side / 2, side, side), mark.symbol, side, color,
                      markWeight(*this, mark), degrees);
        painter.restore();
        advance(side);
    };
    if (!symbol.symbol.isEmpty()) drawMark(symbol, parts.widths[1], symbolDegrees);
    if (!text.isEmpty()) {
        const QFont font = textFont(*this);
        const QFontMetricsF metrics(font);
        const QString shown = placement.textWidth + 0.5 >= parts.widths[2]
                                  ? text
                                  : metrics.elidedText(text, Qt::ElideRight, placement.textWidth);
        painter.save();
        painter.setFont(font);
        painter.setPen(textColor.value_or(color));
        const double baseline = std::round(middle - metrics.height() / 2 + metrics.ascent());
        painter.drawText(QPointF(x, baseline), shown);
        painter.restore();
        advance(placement.textWidth);
    }
    if (!trailing.symbol.isEmpty()) drawMark(trailing, parts.widths[3], 0);
}

// ---- Hover surfaces

namespace {

QColor subtleHoverFill(const QPalette& palette, bool lit) { return withOpacity(primaryColor(palette), lit ? 0.075 : 0); }
QColor menuHoverFill(AccentTheme theme, bool lit) { return withOpacity(color(theme), lit ? 0.13 : 0.04); }

}  // namespace

void paintSubtleNativeHover(QPainter& painter, const QRectF& rect, const QPalette& palette, bool enabled, bool hovered) {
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
    hovered_ = target->underMouse();
}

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
    case QEvent::EnabledChange: target->update(); break;
    case QEvent::Paint: {
        // Behind the content: the target paints itself after this returns.
        QPainter painter(target);
        paintSurface(painter, *target);
        break;
    }
    default: break;
    }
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
    paintMenuHoverSurface(painter, QRectF(target.rect()), theme_.value_or(environmentAccent(&target)), target.isEnabled(),
                          hovered());
}

QColor MenuHoverSurface::fill(const QWidget& target) const {
    return menuHoverFill(theme_.value_or(environmentAccent(&target)), target.isEnabled() && hovered());
}

// ---- TavoButton

void KeyboardFocus::focusIn(const QFocusEvent* event) {
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    // A window coming up gives its first control focus "by Tab" too: only a key makes it show.
    case Qt::ShortcutFocusReason: keyboard_ = keyboardInUse(); break;
    case Qt::ActiveWindowFocusReason: break;  // the window came back: as before
    default: keyboard_ = false; break;
    }
}

void KeyboardFocus::focusOut(const QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) keyboard_ = false;
}

void installKitAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(kitAccessibleFactory); });
}

TavoButton::TavoButton(const QString& text, ButtonEmphasis emphasis, QWidget* parent)
    : QPushButton(parent), emphasis_(emphasis), animation_(new QVariantAnimation(this)),
      spinner_(new QVariantAnimation(this)) {
    // Before anything that may make the platform look up (and keep) this button's interface.
    installKitAccessibility();
    installKitBehaviour();
    setText(text);
    label_.font = systemFont(13, QFont::Medium);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(140);
    animation_->setEasingCurve(easeOutCurve());
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    spinner_->setDuration(1000);
    spinner_->setStartValue(0.0);
    spinner_->setEndValue(1.0);
    spinner_->setLoopCount(-1);
    connect(spinner_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    connect(this, &QAbstractButton::pressed, this, &TavoButton::refresh);
    connect(this, &QAbstractButton::released, this, &TavoButton::refresh);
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
    if (busy && !reduceMotion()) spinner_->start();
    else spinner_->stop();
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
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

bool TavoButton::isActive() const { return isEnabled() && (hovered_ || isFocused() || isDown()); }

TavoButton::Look TavoButton::lookFor(ButtonEmphasis emphasis, AccentTheme theme, const QPalette& palette, bool enabled,
                                     bool hovered, bool focused, bool pressed, bool reduced, std::optional<QColor> behind) {
    const bool active = enabled && (hovered || focused || pressed);
    const QColor accent = color(theme);
    const QColor red = Style::destructive();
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
    case ButtonEmphasis::quiet: look.fill = withOpacity(accent, active ? 0.13 : 0); break;
    case ButtonEmphasis::destructive: look.fill = red; break;
    }
    const bool darkens = emphasis == ButtonEmphasis::primary || emphasis == ButtonEmphasis::destructive;
    look.overlay = withOpacity(QColor(Qt::black), darkens && active ? (pressed ? 0.16 : 0.08) : 0);
    look.borderWidth = focused ? 2 : 1;
    const double borderOpacity = focused                                   ? 0.85
                                 : active                                  ? 0.38
                                 : emphasis == ButtonEmphasis::secondary   ? 0.16
                                                                           : 0;
    const QColor stroke = emphasis == ButtonEmphasis::destructive ? red : accent;
    look.border = withOpacity(stroke, borderOpacity);
    look.opacity = enabled ? 1 : Style::disabledOpacity;
    look.scale = pressed && enabled && !reduced ? 0.98 : 1;

    // What the label lies on, as the screen shows it, and the text that reads there.
    const QColor surface = composite(composite(around, look.fill), look.overlay);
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
    if (!isAnimating()) shown_ = targetLook();
    QWidget::update();
}

void TavoButton::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    refresh();
}

bool TavoButton::spinning() const { return label_.busy && spinner_->state() == QAbstractAnimation::Running; }

bool TavoButton::hitButton(const QPoint& position) const {
    return continuousRoundedRect(surfaceRect(), buttonRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

bool TavoButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        setHovered(hitButton(static_cast<QEnterEvent*>(event)->position().toPoint()));
        break;
    case QEvent::Leave: setHovered(false); break;
    default: break;
    }
    return QPushButton::event(event);
}

void TavoButton::mouseMoveEvent(QMouseEvent* event) {
    setHovered(rect().contains(event->position().toPoint()) && hitButton(event->position().toPoint()));
    QPushButton::mouseMoveEvent(event);
}

void TavoButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) hovered_ = underMouse();
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) refresh();
    if (event->type() == QEvent::FontChange) labelChanged();
    QPushButton::changeEvent(event);
}

void TavoButton::keyPressEvent(QKeyEvent* event) {
    if (!activateOnReturn(this, event)) QPushButton::keyPressEvent(event);
}

void TavoButton::focusInEvent(QFocusEvent* event) {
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
    return QSize(static_cast<int>(std::ceil(label.width() + stylePadding_.left() + stylePadding_.right())),
                 static_cast<int>(std::ceil(label.height() + stylePadding_.top() + stylePadding_.bottom())));
}

QSize TavoButton::minimumSizeHint() const {
    QSize size = sizeHint();  // also takes the button's text into its label
    if (sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag)
        size.setWidth(size.width() - static_cast<int>(std::floor(label_.shrinkableWidth())));
    return size;
}

void TavoButton::paintEvent(QPaintEvent*) {
    const Look target = targetLook();
    shown_ = isAnimating() ? mixed(from_, target, animation_->currentValue().toDouble()) : target;
    syncedLabel();
    QPainter painter(this);
    if (shown_.opacity >= 1) {
        paintSurface(painter);
    } else {
        // A translucent surface is drawn into a layer first, so its opacity applies to it as a whole.
        const double ratio = devicePixelRatioF();
        QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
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
    label_.paint(painter, surface.marginsRemoved(stylePadding_), look.label,
                 spinning() ? spinner_->currentValue().toDouble() : 0, look.text, look.opacity);
    painter.restore();
}

// ---- BorderlessButton

BorderlessButton::BorderlessButton(const QString& text, QWidget* parent) : QPushButton(parent) {
    installKitAccessibility();
    installKitBehaviour();
    setText(text);
    label_.font = systemFont(13);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

ButtonLabel& BorderlessButton::syncedLabel() const {
    label_.text = text();
    return label_;
}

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
    if (sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag)
        size.setWidth(size.width() - static_cast<int>(std::floor(label_.shrinkableWidth())));
    return size;
}

void BorderlessButton::changeEvent(QEvent* event) {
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
    if (focus_.shown(this)) strokeInside(painter, QRectF(rect()), 7, focusRing(color(environmentAccent(this)), behind), 2);
    const double minimum = Contrast::minimumFor(label_.font);
    const double opacity = isEnabled() ? 1 : Style::disabledOpacity;
    const QColor tone = textColor(ink, palette());
    const QColor text =
        isEnabled() ? readable(tone, behind, minimum) : dimmedText(tone, behind, behind, opacity, minimum);
    label_.paint(painter, QRectF(rect()), ink, 0, text, opacity);
}

// ---- ActivitySpinner and ActivityBar

namespace {

// An endless 0-to-1 cycle of `milliseconds` that redraws `owner` at each step.
QVariantAnimation* cycle(QWidget* owner, int milliseconds) {
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(milliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return animation;
}

}  // namespace

ActivitySpinner::ActivitySpinner(double side, QWidget* parent)
    : QWidget(parent), side_(side), turn_(cycle(this, 1000)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ActivitySpinner::sizeHint() const {
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!reduceMotion()) turn_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double phase = turn_->state() == QAbstractAnimation::Running ? turn_->currentValue().toDouble() : 0;
    QRectF centred(QPointF(0, 0), QSizeF(side_, side_));
    centred.moveCenter(QRectF(rect()).center());
    paintSpinner(painter, centred, hierarchical(palette(), Hierarchy::secondary), phase);
}

ActivityBar::ActivityBar(QWidget* parent) : QProgressBar(parent), sweep_(cycle(this, 1400)) {
    setRange(0, 0);
    setTextVisible(false);
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ActivityBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    if (reduceMotion()) return;
    sweep_->start();
    // The segment is on the track from the first frame: an empty track would look like no progress.
    sweep_->setCurrentTime(sweep_->duration() * 2 / 5);
}

void ActivityBar::hideEvent(QHideEvent* event) {
    sweep_->stop();
    QProgressBar::hideEvent(event);
}

void ActivityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    const QColor accent = color(environmentAccent(this));
    fillContinuous(painter, track, radius, withOpacity(primaryColor(palette()), isDark(palette()) ? 0.14 : 0.08));
    if (sweep_->state() != QAbstractAnimation::Running) {
        fillContinuous(painter, track, radius, withOpacity(accent, 0.45));
        return;
    }
    const double length = track.width() * 0.3;
    const double start = -length + (track.width() + length) * sweep_->currentValue().toDouble();
    painter.setClipPath(continuousRoundedRect(track, radius));
    fillContinuous(painter, QRectF(start, 0, length, track.height()), radius, accent);
}

}  // namespace dorovuzeze
