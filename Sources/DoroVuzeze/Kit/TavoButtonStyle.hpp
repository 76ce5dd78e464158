#pragma once
// The shared visual style of the windows: the accent colours and the palette, fonts in pixels,
// continuous-corner shapes, the symbol images, the button style, the hover surfaces, the small
// shared controls, the controls of grouped forms and the read-only tiles of the backup detail pane.
//
// Sizes are device-independent pixels. Colours that follow light and dark appearance are
// functions of a palette (a widget's own, usually); dark means the palette's window colour is
// darker than mid grey. Widgets without a theme of their own take the accent of the nearest
// ancestor that has one (setEnvironmentAccent), so a window retints all of them at once.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QMarginsF>
#include <QPainterPath>
#include <QProgressBar>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSizeF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include "Models.hpp"

class QAbstractButton;
class QAbstractItemView;
class QAbstractScrollArea;
class QKeyEvent;
class QEasingCurve;
class QFocusEvent;
class QMessageBox;
class QScrollArea;
class QStyle;
class QStyleOptionMenuItem;
class QVariantAnimation;

namespace dorovuzeze {

class AppStore;

// ---------------------------------------------------------------------------------------------
// Colours

// A colour built exactly from sRGB components between 0 and 1.
QColor srgb(double red, double green, double blue, double opacity = 1);
// The colour with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);
// The colour `t` of the way from `from` to `to` (0: from, 1: to), opacity included.
QColor mix(const QColor& from, const QColor& to, double t);
// `top` painted over the opaque `bottom` (what the screen shows).
QColor composite(const QColor& bottom, const QColor& top);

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

// ---- Contrast

// Text reaches 4.5 : 1 against what is behind it, text of 18 px and more 3 : 1, and so do
// focus rings. Fills and symbols keep their colours; text and rings that would not reach it are
// drawn in the nearest colour that does.
namespace Contrast {
inline constexpr double text = 4.5;
inline constexpr double largeText = 3;
inline constexpr double focusRing = 3;
// The relative luminance of a colour (its opacity ignored).
double luminance(const QColor& color);
// The contrast ratio of two opaque colours, 1 to 21.
double ratio(const QColor& a, const QColor& b);
// The least contrast of text in this font.
double minimumFor(const QFont& font);
}  // namespace Contrast

// Text in `wanted` (possibly translucent) over the opaque `behind`: `wanted` itself where it
// reaches `minimum`, else the nearest colour that does: more opaque first, then darker over a
// light background or lighter over a dark one, its hue kept.
QColor readable(const QColor& wanted, const QColor& behind, double minimum = Contrast::text);
// The text of a control faded to `opacity` over `behind` (a disabled one) onto its own faded
// `surface`: as faded as the control, but never below `minimum`.
QColor dimmedText(const QColor& wanted, const QColor& behind, const QColor& surface, double opacity,
                  double minimum = Contrast::text);
// A focus ring in `stroke` (at the kit's 0.85) beside the opaque `behind`, reaching 3 : 1.
QColor focusRing(const QColor& stroke, const QColor& behind);

// ---- What a widget stands on

// The colour a widget paints behind its children (a card's tint, a hover surface), possibly
// translucent over what the widget itself stands on. The kit's texts read against it.
using SurfaceRule = std::function<QColor(const QWidget& surface)>;
void setSurface(QWidget* widget, SurfaceRule fill);
// What is painted behind `widget`, opaque: its window's background with every filled or declared
// surface of the widget and its ancestors over it.
QColor backdrop(const QWidget* widget);
// Tells the kit's texts inside `root` (and `root`) that what they stand on has changed.
void surfacesChanged(QWidget* root);
// The event the kit's texts receive then.
QEvent::Type surfaceChangeEvent();

// How a control chooses a colour from the palette it is drawn with.
using ColorRule = std::function<QColor(const QPalette&)>;
namespace Colors {
ColorRule fixed(QColor color);
ColorRule of(Hierarchy level);
ColorRule primary();
ColorRule secondary();  // hierarchical secondary, not Style::secondary
ColorRule tertiary();
ColorRule styleSecondary();
}  // namespace Colors

// The accent a widget draws in: the one set on it or its nearest ancestor, else blue.
AccentTheme environmentAccent(const QWidget* widget);
// Sets the accent of `root` and everything inside it that does not set its own, and redraws.
void setEnvironmentAccent(QWidget* root, AccentTheme theme);

// The platform's ease-out timing curve of the kit's fades.
QEasingCurve easeOutCurve();

// Reduce Motion for the whole process (off by default; the shell may map a desktop setting).
bool reduceMotion();
void setReduceMotion(bool reduced);

// ---------------------------------------------------------------------------------------------
// Fonts

enum class FontDesign { standard, rounded };

// The system font at a size in pixels (fractions allowed), with a weight and design. The rounded
// design is the first installed of roundedFontFamilies(), else the system family.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);
// The font with letters spaced `pixels` further apart (tracking; negative tightens).
QFont tracked(QFont font, double pixels);
// The rounded families looked for, in order of preference.
const std::array<const char*, 6>& roundedFontFamilies();
// The rounded family in use, or empty when none is installed.
QString roundedFontFamily();
// The size of a font in pixels, fractions included.
double pixelSize(const QFont& font);

// Text whose digits all take the width of the widest digit, so figures do not jitter as they
// change (the installed Qt has no font-feature switch). Other characters keep their advance.
double tabularTextWidth(const QFont& font, const QString& text);
void drawTabularText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

// ---------------------------------------------------------------------------------------------
// Shapes

// A rounded rectangle with continuous corners: each corner's curvature rises smoothly out of
// the straight edge instead of starting as a circular arc. The radius is capped at half the
// shorter side; near the cap the smoothing gives way so the shape stays well formed.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// Fills the shape; strokes a line of `width` drawn inside the shape (the stroke-border).
void fillContinuous(QPainter& painter, const QRectF& rect, double radius, const QColor& fill);
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& stroke, double width);

// ---------------------------------------------------------------------------------------------
// Symbols

// The stroke weight of a symbol, as the weight of the font it is drawn in.
enum class SymbolWeight { light, regular, semibold };
SymbolWeight symbolWeight(QFont::Weight weight);

// The symbol images: the application's symbol names drawn with Material Symbols Rounded (built
// into the program), tinted, cached per name, size, weight, colour and pixel ratio.
namespace Symbols {
// Whether the name is in the table.
bool has(const QString& name);
// Every name of the table, in order.
QStringList names();
// The side of the square a symbol takes beside text of `pixels` in size.
double side(double fontPixels);
// The symbol in a square of `side` pixels; a null pixmap for an unknown name.
QPixmap pixmap(const QString& name, double side, const QColor& color, SymbolWeight weight = SymbolWeight::regular,
               double devicePixelRatio = 1);
// Draws the symbol centred in `rect`, rotated by `degrees` about its centre.
void draw(QPainter& painter, const QRectF& rect, const QString& name, double side, const QColor& color,
          SymbolWeight weight = SymbolWeight::regular, double degrees = 0);
}  // namespace Symbols

// ---------------------------------------------------------------------------------------------
// Progress

// The platform's indeterminate spinner: twelve spokes fading behind the leading one, which
// points at `phase` turns (0 to 1) round the circle.
void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double phase);

// ---------------------------------------------------------------------------------------------
// Refreshing views

// Runs a view's refresh once on a later turn of the event loop however often it is asked for, so
// a burst of the controller's changes redraws once and never inside a controller operation.
class CoalescedRefresh : public QObject {
    Q_OBJECT
public:
    CoalescedRefresh(QObject* owner, std::function<void()> refresh);
    void request();

private:
    std::function<void()> refresh_;
    bool pending_ = false;
};

// ---------------------------------------------------------------------------------------------
// Byte text

// "0 B" for zero, else the file-style byte count ("1.5 MB").
std::string byteText(std::int64_t bytes);

// ---------------------------------------------------------------------------------------------
// Hover surfaces (decorate any widget: they paint behind its content and follow the pointer)

// A faint neutral rounded background (radius 7, primary colour at 0.075) while hovered and
// enabled.
void paintSubtleNativeHover(QPainter& painter, const QRectF& rect, const QPalette& palette, bool enabled, bool hovered);
// An accent-tinted rounded surface (radius 9) with a 1-pixel border, always faintly visible.
void paintMenuHoverSurface(QPainter& painter, const QRectF& rect, AccentTheme theme, bool enabled, bool hovered);

class HoverSurface : public QObject {
    Q_OBJECT
public:
    bool hovered() const { return hovered_; }

    // What it paints behind the target's content now.
    virtual QColor fill(const QWidget& target) const = 0;

protected:
    explicit HoverSurface(QWidget* target);
    // Makes the target's content read against this surface.
    void declare(QWidget* target);
    virtual void paintSurface(QPainter& painter, QWidget& target) = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hovered_ = false;
};

class SubtleNativeHover final : public HoverSurface {
    Q_OBJECT
public:
    // Decorates `target` (owned by it) and returns the decoration.
    static SubtleNativeHover* apply(QWidget* target);
    QColor fill(const QWidget& target) const override;

protected:
    using HoverSurface::HoverSurface;
    void paintSurface(QPainter& painter, QWidget& target) override;
};

class MenuHoverSurface final : public HoverSurface {
    Q_OBJECT
public:
    // No theme: the target's environment accent.
    static MenuHoverSurface* apply(QWidget* target, std::optional<AccentTheme> theme = std::nullopt);
    QColor fill(const QWidget& target) const override;

protected:
    using HoverSurface::HoverSurface;
    void paintSurface(QPainter& painter, QWidget& target) override;

private:
    std::optional<AccentTheme> theme_;
};

// ---------------------------------------------------------------------------------------------
// Plain text and the keyboard

// Texts that come from the user, Drive, a file or a server are shown as written, never as
// markup. The tooltip to show for `text`: the text itself, or where Qt would read it as rich
// text, the same characters escaped (so "<img src=…>" in a name is never loaded or drawn).
QString plainToolTip(const QString& text);
// Shows `text` as a plain tooltip at a global position, for `widget` (and `area` of it).
void showPlainToolTip(const QPoint& global, const QString& text, QWidget* widget, const QRect& area = {});

// Installs, once for the process, what the kit does for every widget: tooltips are shown as
// plain text, and the kit follows whether the keyboard or the pointer was used last. The kit's
// widgets install it themselves; the shell does before anything is shown.
void installKitBehaviour();
// Whether a key was pressed after the pointer was last pressed (modifier keys alone do not count).
bool keyboardInUse();
// For tests: forgets the keyboard (as a click does).
void resetKeyboardInUse();

// Orders Tab through the focusable widgets inside `root` as they read: through their layouts,
// top to bottom and leading to trailing; widgets placed by hand (a lazy list's rows) by their
// place. The first of them keeps its place in the window's order; the others follow it.
void orderTabsByReading(QWidget* root);
// Return and Enter activate a focused button as Space does (a dialog's default button is for
// Return pressed elsewhere). For a button's keyPressEvent: true when it took the key.
bool activateOnReturn(QAbstractButton* button, QKeyEvent* event);

// ---------------------------------------------------------------------------------------------
// Button label content, shared by the styled and borderless buttons

// What a kit button shows: its text comes from the button's own text().
struct ButtonLabel {
    // A symbol beside the text, at its own font size, weight and opacity.
    struct Mark {
        QString symbol;  // empty: none
        std::optional<double> pixels;          // the label font's size by default
        std::optional<QFont::Weight> weight;   // the label font's weight by default
        double opacity = 1;
    };

    bool busy = false;   // a small spinner before everything else
    Mark symbol;         // before the text
    QString text;
    Mark trailing;       // after the text ("arrow.right", "arrow.up.right")
    QFont font;          // the label font
    bool underline = false;
    double spacing = 6;  // between spinner, symbol, text and trailing symbol
    QMarginsF padding;   // the label's own padding, inside the style's
    QSizeF minimumSize;  // the label's frame, before its padding
    Qt::Alignment alignment = Qt::AlignCenter;
    double symbolDegrees = 0;  // rotation of the leading symbol (the disclosure chevron)

    // The size of the content alone (spinner, symbols and text).
    QSizeF contentSize() const;
    // The label's size: content in its frame, then its padding.
    QSizeF size() const;
    // How much narrower the label may become by cutting its text (to three ellipses' width).
    double shrinkableWidth() const;
    // Draws the label into `rect` (its padded frame) in `color`; the spinner at `spinnerPhase`
    // (in turns). A text too long for the rectangle is cut with an ellipsis. The text may take a
    // colour of its own (one that reads), and the spinner and symbols an opacity of their own.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color, double spinnerPhase = 0,
               std::optional<QColor> textColor = std::nullopt, double markOpacity = 1) const;
    // The rectangle the text takes when painted into `rect`.
    QRectF textRect(const QRectF& rect) const;
};

// Whether a control shows its focus mark: its keyboard focus came from the keyboard (Tab,
// Backtab, a shortcut key), or a key was pressed since the pointer was last used. Focus given on
// opening a window or by a click shows none until the keyboard is used.
class KeyboardFocus {
public:
    void focusIn(const QFocusEvent* event);
    void focusOut(const QFocusEvent* event);
    bool shown(const QWidget* widget) const { return widget->hasFocus() && (keyboard_ || keyboardInUse()); }

private:
    bool keyboard_ = false;
};

// Lets assistive technology see the kit's buttons with their values and selected states (the
// kit's buttons call it themselves).
void installKitAccessibility();

// ---------------------------------------------------------------------------------------------
// The button style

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
        QColor overlay;   // black press darkening
        QColor border;
        double borderWidth = 1;
        QColor label;     // the symbols, and the text where it reads
        QColor text;      // the text as drawn: the label colour made readable on the surface
        QColor ring = Qt::transparent;  // inside the border of a focused filled button, which its border alone would not mark
        double opacity = 1;  // of the surface and symbols; the text is drawn in `text`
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

// A borderless button: its label alone (symbol and/or text) in the tint colour or a colour
// rule, dimmed while disabled; decorate it with SubtleNativeHover or MenuHoverSurface. With a
// menu (setMenu) it opens the menu and draws no indicator.
class BorderlessButton : public QPushButton {
    Q_OBJECT
public:
    explicit BorderlessButton(const QString& text = {}, QWidget* parent = nullptr);

    ButtonLabel& label() { return syncedLabel(); }
    void labelChanged();
    void setSymbol(const QString& symbol);
    // No rule: the environment accent's ink over this palette (the platform tints borderless
    // buttons).
    void setForeground(ColorRule rule);
    // A frame the whole of which takes clicks and hover (e.g. 40 by 40).
    void setFrameSize(const QSizeF& size);

    QColor foreground() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ButtonLabel& syncedLabel() const;

    mutable ButtonLabel label_;  // its text is always the button's text()
    KeyboardFocus focus_;
    ColorRule foreground_;
    QSizeF frame_;
};

// The platform's small indeterminate progress indicator: spokes turning while it is shown (still
// under Reduce Motion), in the secondary colour.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(double side = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double side_;
    QVariantAnimation* turn_;
};

// The platform's indeterminate linear progress bar: a segment sweeping along a slim track in the
// colour of the environment accent, while it is shown, on the track from the moment it shows (a
// still, filled track under Reduce Motion).
class ActivityBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ActivityBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* sweep_;
};

// ---------------------------------------------------------------------------------------------
// Text and symbols in the detail views

// A text label with a font in pixels, a colour rule that follows the palette, and truncation:
// one line cut with an ellipsis, or at most N wrapped lines (0: as many as needed).
class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString& text = {}, QFont font = systemFont(13), ColorRule color = Colors::primary(),
                       QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return full_; }
    void setColor(ColorRule color);
    void setMaximumLines(int lines);
    // Where a single line is cut (at the end by default; data texts are cut in the middle).
    void setElideMode(Qt::TextElideMode mode);
    // Shows the whole text as tooltip while it is cut.
    void setFullTextToolTip(bool shown);
    // Whether the shown text had to be cut.
    bool isTruncated() const;
    // Mouse selection and copying of the text.
    void setSelectable(bool selectable);
    // Extra space between wrapped lines, in pixels (0: the font's own line spacing).
    void setLineSpacing(double pixels);

    // The colour the text is drawn in: its rule's, made readable on what the label stands on.
    QColor shownColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    void relayout();
    QString shownText(int width) const;
    // Whether the text is drawn from a document (it can be selected), which then breaks a run too
    // long for a line anywhere.
    bool wrapsInDocument() const;

    QString full_;
    QString shown_;  // the text as shown, cut where it had to be
    ColorRule color_;
    int maximumLines_ = 1;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    bool fullTextToolTip_ = false;
    double lineSpacing_ = 0;
    bool applying_ = false;
};

// One line of text whose digits all take the same width, so figures side by side or changing
// keep their places.
class TabularText : public QWidget {
    Q_OBJECT
public:
    explicit TabularText(const QString& text = {}, QFont font = systemFont(13), ColorRule color = Colors::primary(),
                         QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(ColorRule color);
    void setAlignment(Qt::Alignment alignment);
    QColor shownColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColorRule color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// The platform's hairline separator between sections, horizontal or vertical, in the separator
// colour unless given another.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    // The separator colour of the appearance.
    static QColor color(const QPalette& palette);
    void setColor(ColorRule color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    ColorRule color_;
};

// A symbol in a frame, in a colour rule (the environment accent's ink by default).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(const QString& symbol = {}, double fontPixels = 13, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    void setFontPixels(double pixels, QFont::Weight weight = QFont::Normal);
    void setColor(ColorRule color);
    void setFrameSize(const QSizeF& size);
    QColor shownColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double pixels_;
    QFont::Weight weight_ = QFont::Normal;
    ColorRule color_;
    QSizeF frame_;
};

// A symbol followed by text on one line (the platform's label), both in one colour rule.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QString& text, QFont font, ColorRule color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setText(const QString& text);
    void setColor(ColorRule color);
    void setLabelFont(const QFont& font);
    SymbolView* symbolView() const { return symbol_; }
    TextLabel* textLabel() const { return text_; }

private:
    SymbolView* symbol_;
    TextLabel* text_;
};

// ---------------------------------------------------------------------------------------------
// Shared small controls

// The gear that opens a backup's settings: "gearshape" at 15 in a 40 by 40 frame, borderless,
// with the subtle hover background.
class SettingsGear : public BorderlessButton {
    Q_OBJECT
public:
    explicit SettingsGear(std::function<void()> action = {}, QWidget* parent = nullptr);
};

// The theme being edited, shared by the tiles that show the choices (a two-way binding).
class ThemeSelection : public QObject {
    Q_OBJECT
public:
    explicit ThemeSelection(AccentTheme value = AccentTheme::blue, QObject* parent = nullptr);
    AccentTheme value() const { return value_; }
    void setValue(AccentTheme value);

signals:
    void changed(AccentTheme value);

private:
    AccentTheme value_;
};

// A selectable tile for one accent theme: a swatch (with a check mark while selected) and the
// theme's name on a tinted rounded rectangle. Clicking it selects its theme.
class ThemeTile : public QAbstractButton {
    Q_OBJECT
public:
    ThemeTile(AccentTheme theme, ThemeSelection* selection, QWidget* parent = nullptr);
    AccentTheme theme() const { return theme_; }
    bool isSelected() const;
    bool isHovered() const { return hovered_; }
    // The swatch circle in widget coordinates.
    QRectF swatchRect() const;
    // The title as drawn now: whole, or cut with an ellipsis where even drawn tighter it does not fit.
    QString shownTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double titleWidth() const;

    AccentTheme theme_;
    KeyboardFocus focus_;
    QPointer<ThemeSelection> selection_;
    bool hovered_ = false;
};

// A disclosure section whose whole header row is one quiet styled button: a chevron that
// points down while expanded, the title, and empty space that takes clicks too. The content
// shows below it only while expanded, indented 34 so it starts where the title starts.
class DisclosureSection : public QWidget {
    Q_OBJECT
public:
    explicit DisclosureSection(const QString& title, QWidget* content = nullptr, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    TavoButton* header() const { return header_; }
    // No theme: the environment accent.
    void setTheme(std::optional<AccentTheme> theme);

signals:
    // After every change of the expanded state (the caller owns it).
    void expandedChanged(bool expanded);

private:
    void refresh();

    TavoButton* header_;
    QWidget* holder_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};
// The style's name in the shared vocabulary.
using WholeRowDisclosureStyle = DisclosureSection;

// Switches off the item view's own selection highlight so its rows draw their selection
// themselves. Place one (an invisible, empty widget) inside a row widget of the view; each time
// it is created or shown it applies itself on a later turn of the event loop.
class SidebarSelectionAppearance : public QWidget {
    Q_OBJECT
public:
    explicit SidebarSelectionAppearance(QWidget* parent = nullptr);
    // From `widget` up through its parents, the first item view gets a transparent selection
    // highlight and keeps its text colour; nothing when there is none.
    static void apply(QWidget* widget);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void schedule();
};

// The part of the screen a window of `widget` may fill, inside the frame the window manager puts
// around it: the screen's available area (panels left out) less room for a title bar and borders.
QRect availableClientArea(const QWidget* widget);

// Scroll bars in the manner of the platform's overlay bars: a slim rounded thumb in the primary
// colour at a low opacity, no track and no arrows; they follow the area's palette.
void useQuietScrollBars(QAbstractScrollArea* area);
// A scroll area for a page that scrolls only up and down when it is taller than its room: no
// frame, a viewport that paints nothing, quiet bars, and no Tab stop of its own (Tab goes to the
// controls inside, and the keys scroll it from there). `content` fills its width.
QScrollArea* verticalScrollPage(QWidget* content, QWidget* parent = nullptr);

// Gives a message box the windows' look: the title in semibold over the message at reading size
// on a comfortable width, both plain text (a name or message in them is never read as markup),
// and the icon beside them. The buttons stay the caller's.
void styleAlert(QMessageBox& box, const QString& title, const QString& message, const QPixmap& icon);
// Changes the message of a box styled so (its informativeText() too); the box fits it.
void setAlertMessage(QMessageBox& box, const QString& message);

// ---------------------------------------------------------------------------------------------
// Detail tiles

// One storage figure: an upper-case title, the byte figure (rounded, tabular digits) and a detail.
class StorageMetric : public QWidget {
    Q_OBJECT
public:
    StorageMetric(const QString& title, std::int64_t bytes, const QString& detail, QWidget* parent = nullptr);
    void setBytes(std::int64_t bytes);
    QString figure() const;

private:
    TabularText* figure_;
};

// A run's e-mail delivery state: the tone's symbol and colour and the long or short text.
class EmailStatusLine : public SymbolLabel {
    Q_OBJECT
public:
    EmailStatusLine(const RunEmailStatus& status, bool compact, QWidget* parent = nullptr);
    void setStatus(const RunEmailStatus& status);
    static QString symbolFor(RunEmailStatus::Tone tone);
    static ColorRule colorFor(RunEmailStatus::Tone tone);

private:
    bool compact_;
    std::optional<RunEmailStatus::Tone> tone_;  // shown now; a list's rows change it often
};

// One labelled fact: title, value (a plain label, or a link that opens the Drive page through
// the controller's opener, in the ink of its accent) and a detail of at most two lines.
class InfoCell : public QWidget {
    Q_OBJECT
public:
    InfoCell(AppStore& store, const QString& title, const QString& value, const QString& detail, const QString& icon,
             const std::optional<std::string>& link, QWidget* parent = nullptr);

    // The link control, or nothing when the cell has no link.
    BorderlessButton* linkButton() const { return link_; }
    SymbolLabel* valueLabel() const { return value_; }
    TextLabel* detailLabel() const { return detail_; }

private:
    BorderlessButton* link_ = nullptr;
    SymbolLabel* value_ = nullptr;
    TextLabel* detail_;
};

// ---------------------------------------------------------------------------------------------
// Grouped forms and their controls

// One row of a grouped form: a label on the leading side and a control on the trailing side,
// or one widget that fills the row.
class FormRow : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* control, QWidget* parent = nullptr);
    explicit FormRow(QWidget* content, QWidget* parent = nullptr);

    // Nothing for a row that one widget fills.
    TextLabel* label() const { return label_; }
    QWidget* control() const { return control_; }

private:
    TextLabel* label_ = nullptr;
    QWidget* control_;
};

// A section of a grouped form: its rows in a continuous rounded box, separated by hairlines,
// with an optional header above and footer below. Hidden rows take neither room nor hairline.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    FormRow* addRow(const QString& label, QWidget* control);
    FormRow* addRow(QWidget* content);
    void setFooter(const QString& text);
    TextLabel* headerLabel() const { return header_; }
    TextLabel* footerLabel() const { return footer_; }
    // The box around the rows, in this widget's coordinates.
    QRect boxRect() const;

    // The fill and outline of the box over a window of this palette.
    static QColor boxFill(const QPalette& palette);
    static QColor boxBorder(const QPalette& palette);

private:
    class Box;
    FormRow* add(FormRow* row);

    TextLabel* header_;
    Box* box_;
    TextLabel* footer_;
};

// A segmented control: equal segments side by side on a rounded track, the selected one raised.
// Clicks and the arrow keys choose a segment; -1 selects none.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& segments, QWidget* parent = nullptr);

    QStringList segments() const { return segments_; }
    int selectedIndex() const { return selected_; }
    // Shows the index without announcing it (the owner's state changed).
    void setSelectedIndex(int index);
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int segmentAt(const QPoint& position) const;
    void choose(int index);

    QStringList segments_;
    int selected_ = -1;
    int hovered_ = -1;
    KeyboardFocus focus_;
};

// An on/off switch in the accent colour. A click flips it and emits toggled(); an owner that
// mirrors another state sets it back with setChecked() when the change did not happen.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    // Where the knob is drawn, from 0 (off) to 1 (on); moves over 0.14 s after a change.
    double knobPosition() const;
    QRectF trackRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void moveKnob(bool checked);

    QVariantAnimation* knob_;
    KeyboardFocus focus_;
};

// The platform's pop-up picker: the chosen item's text and an accent-filled mark with up and
// down chevrons. Clicks open its list and the arrow keys step through it; the wheel passes to
// the form around it, so scrolling never changes a choice.
class PopUpPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpPicker(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool hovered_ = false;
    KeyboardFocus focus_;
};

// A single-line text field: a rounded field on the control background, outlined in the accent
// while it has focus.
class FormTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit FormTextField(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The application's style: Fusion, whose pop-up menus, and the pop-up picker's list of choices,
// are drawn in the kit's look (a rounded raised panel, rows highlighted in the accent of the
// widget they belong to, texts that read). The shell sets it for the process.
QStyle* kitStyle();
// The panel of a pop-up menu and its outline over a window of this palette.
QColor menuPanel(const QPalette& palette);
QColor menuBorder(const QPalette& palette);

// A menu whose actions may be destructive (action->setProperty("destructive", true)): those are
// written in the destructive red.
class ActionMenu : public QMenu {
    Q_OBJECT
public:
    explicit ActionMenu(QWidget* parent = nullptr);
    static void markDestructive(QAction* action);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

}  // namespace dorovuzeze
