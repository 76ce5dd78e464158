#pragma once
// The button style.
#include <optional>

#include <QColor>
#include <QMarginsF>
#include <QPushButton>

#include "Kit/ButtonLabel.hpp"
#include "Kit/KeyboardFocus.hpp"
#include "Model/SyncUnit.hpp"

class QPalette;
class QVariantAnimation;

namespace dorovuzeze {

enum class ButtonEmphasis { primary, secondary, quiet, destructive };

// A push button drawn in the shared style: a continuous rounded rectangle (radius 9) around the
// label padded 12 by 8, filled and outlined by emphasis and state, fading between rest and
// active (hovered, focused or pressed) over 0.14 s, shrinking to 98 % while pressed and drawn at
// 0.42 opacity while disabled. It is never an automatic default button; make the one default
// action setDefault(true). It takes keyboard focus from Tab, not from clicks.
class TavoButton : public QPushButton {
    Q_OBJECT
public:
    // What the surface shows for one state; public so tests and helpers can name it.
    struct Look {
        QColor fill;
        QColor overlay;  // black press darkening
        QColor border;
        double borderWidth = 1;
        QColor label;  // the symbols, and the text where it reads
        QColor text;   // the text as drawn: the label colour made readable on the surface
        QColor ring =
            Qt::transparent;  // inside the border of a focused filled button, which its border alone would not mark
        double opacity = 1;   // of the surface and symbols; the text is drawn in `text`
        double scale = 1;
    };

    explicit TavoButton(const QString& text = {}, ButtonEmphasis emphasis = ButtonEmphasis::secondary,
                        QWidget* parent = nullptr);
    TavoButton(const QString& text, ButtonEmphasis emphasis, AccentTheme theme, QWidget* parent = nullptr);

    ButtonEmphasis emphasis() const { return emphasis_; }
    void setEmphasis(ButtonEmphasis emphasis);
    // The theme set on the button, or none to follow the environment accent.
    void setTheme(std::optional<AccentTheme> theme);
    AccentTheme theme() const;

    ButtonLabel& label() { return syncedLabel(); }
    const ButtonLabel& label() const { return syncedLabel(); }
    // Applies changes made through label() (size and drawing).
    void labelChanged();
    void setSymbol(const QString& symbol);
    void setTrailingSymbol(const QString& symbol);
    void setBusy(bool busy);
    void setLabelPadding(const QMarginsF& padding);
    // The padding the style puts around the label (12 by 8 by default).
    void setStylePadding(const QMarginsF& padding);
    // A value for assistive technology ("Expanded").
    void setAccessibleValue(const QString& value);
    QString accessibleValue() const { return accessibleValue_; }

    bool isHovered() const { return hovered_; }
    // Keyboard focus that shows (see KeyboardFocus).
    bool isFocused() const { return focus_.shown(this); }
    bool isActive() const;
    // The look of the present state, and the one being shown (they differ while animating).
    Look targetLook() const;
    Look shownLook() const { return shown_; }
    bool isAnimating() const;
    // The surface rectangle in widget coordinates (before the press scale).
    QRectF surfaceRect() const;

    // `behind`: what the button stands on (the palette's window colour when not given).
    static Look lookFor(ButtonEmphasis emphasis, AccentTheme theme, const QPalette& palette, bool enabled, bool hovered,
                        bool focused, bool pressed, bool reduceMotion, std::optional<QColor> behind = std::nullopt);
    // The look a fade shows at `t` (0: `from`, 1: `to`).
    static Look mixed(const Look& from, const Look& to, double t);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void setHovered(bool hovered);
    void refresh();
    bool spinning() const;
    void paintSurface(QPainter& painter) const;
    void paintLabel(QPainter& painter) const;
    ButtonLabel& syncedLabel() const;

    ButtonEmphasis emphasis_;
    std::optional<AccentTheme> theme_;
    mutable ButtonLabel label_;  // its text is always the button's text()
    QMarginsF stylePadding_{12, 8, 12, 8};
    QString accessibleValue_;
    bool hovered_ = false;
    KeyboardFocus focus_;
    bool wasActive_ = false;
    Look shown_;
    Look from_;
    QVariantAnimation* animation_;
    QVariantAnimation* spinner_;
};
// The style's name in the shared vocabulary.
using TavoButtonStyle = TavoButton;

}  // namespace dorovuzeze
