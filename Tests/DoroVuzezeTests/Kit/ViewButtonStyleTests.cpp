// The button style: fill, press overlay, border and label colour of every emphasis in every
// state, the disabled opacity, the press shrink, the fade and the hover surfaces.
#include <gtest/gtest.h>

#include <QMenu>

#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/Motion.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::viewtest;

namespace {

enum class State { rest, hovered, pressed, focused, disabled };

// These words become parts of the parameterised test names, where GoogleTest accepts letters,
// digits and underscores, so they must stay free of spaces and punctuation.
std::string name(State state) {
    switch (state) {
        case State::rest: return "Rest";
        case State::hovered: return "Hovered";
        case State::pressed: return "Pressed";
        case State::focused: return "Focused";
        case State::disabled: return "Disabled";
    }
    return "";
}

std::string name(ButtonEmphasis emphasis) {
    switch (emphasis) {
        case ButtonEmphasis::primary: return "Primary";
        case ButtonEmphasis::secondary: return "Secondary";
        case ButtonEmphasis::quiet: return "Quiet";
        case ButtonEmphasis::destructive: return "Destructive";
    }
    return "";
}

// The button's layers for one state, written out from the style's rules.
struct Layers {
    // Each colour carries its own alpha. They stack in this order: the overlay over the fill, then
    // the border over both, while the label replaces what lies beneath it.
    QColor fill, overlay, border, label;
    double borderWidth = 1;
    // Applies to the finished stack as a whole, not to the separate layers.
    double opacity = 1;
    bool filled = false;  // primary and destructive
};

// The primary argument is the palette's text colour, black in light and white in dark. Secondary
// and quiet labels use it until the button becomes active.
Layers expectedLayers(ButtonEmphasis emphasis, AccentTheme theme, State state, const QColor& primary) {
    const QColor accent = color(theme);
    const QColor red = srgb(0.8, 0.13, 0.19);
    // Hover, press and focus share one active look for the fill and label; they differ in the
    // overlay and the border. A disabled button counts as inactive and keeps the resting fill.
    const bool active = state == State::hovered || state == State::pressed || state == State::focused;
    Layers layers;
    switch (emphasis) {
        case ButtonEmphasis::primary:
            layers.fill = accent;
            layers.label = onColor(theme);
            break;
        case ButtonEmphasis::secondary:
            layers.fill = faded(accent, active ? 0.13 : 0.055);
            layers.label = active ? ink(theme) : primary;
            break;
        case ButtonEmphasis::quiet:
            layers.fill = faded(accent, active ? 0.13 : 0);
            layers.label = active ? ink(theme) : primary;
            break;
        case ButtonEmphasis::destructive:
            layers.fill = red;
            layers.label = Qt::white;
            break;
    }
    // The solid fills show activity by darkening under black, 0.08 when hovered or focused and
    // 0.16 when pressed. The tinted emphases raise the alpha of their fill instead and get an
    // overlay of zero.
    const bool darkens = emphasis == ButtonEmphasis::primary || emphasis == ButtonEmphasis::destructive;
    layers.filled = darkens;
    layers.overlay = faded(Qt::black, darkens && active ? (state == State::pressed ? 0.16 : 0.08) : 0);
    const QColor stroke = emphasis == ButtonEmphasis::destructive ? red : accent;
    double border = 0;
    // Focus has to be tested first, because a focused button is active as well and would otherwise
    // get the hover border of 0.38. A resting or disabled secondary button falls through to 0.16,
    // and the other emphases then have no visible border.
    if (state == State::focused)
        border = 0.85;
    else if (active)
        border = 0.38;
    else if (emphasis == ButtonEmphasis::secondary)
        border = 0.16;
    layers.border = faded(stroke, border);
    layers.borderWidth = state == State::focused ? 2 : 1;
    layers.opacity = state == State::disabled ? 0.42 : 1;
    return layers;
}

// What the screen shows where the given layers lie over the window colour.
QColor onScreen(const QColor& window, const Layers& layers, bool border, bool label) {
    // The layers are first combined on a transparent ground, and the result is faded once and laid
    // over the window. Fading each layer separately would let the fill show through the border.
    // For a disabled blue button on a white window, red is 36 × 0.42 + 255 × 0.58, about 163.
    QColor surface = over(over(QColor(0, 0, 0, 0), layers.fill), layers.overlay);
    if (border) surface = over(surface, layers.border);
    if (label) surface = layers.label;
    return over(window, faded(surface, layers.opacity));
}

// The label's text on screen: the rule's colour where it reads at 4.5 : 1 on the surface, else
// the kit's readable colour; a disabled button's text is faded with it, but never below 4.5 : 1.
QColor textOnScreen(const QColor& window, const Layers& layers) {
    const Layers whole = [&] {
        Layers copy = layers;
        copy.opacity = 1;
        return copy;
    }();
    const QColor surface = onScreen(window, layers, false, false);
    // A disabled label skips the ratio test below, since dimmedText is given both the opacity and
    // the surface and settles the faded colour itself.
    if (layers.opacity < 1) return dimmedText(layers.label, window, surface, layers.opacity);
    const QColor rule = onScreen(window, whole, false, true);
    if (Contrast::ratio(rule, surface) >= Contrast::text) return rule;
    return readable(layers.label, surface);
}

// The focus ring over the button's surface: the rule's border where it reaches 3 : 1 beside what
// it marks (the window beside a filled button, else the button's own surface), else the kit's.
QColor ringOnScreen(const QColor& window, const Layers& layers) {
    const QColor surface = onScreen(window, layers, false, false);
    // A filled button's ring is told apart from the window around it, while a tinted button's ring
    // has to stand out from its own pale surface.
    const QColor beside = layers.filled ? window : surface;
    QColor ring = layers.border;
    // The border is translucent, so it is blended with its neighbour before its ratio is measured.
    // The replacement is asked for with the opaque colour, because the three-argument QColor drops
    // the alpha.
    if (Contrast::ratio(over(beside, ring), beside) < Contrast::focusRing)
        ring = focusRing(QColor(layers.border.red(), layers.border.green(), layers.border.blue()), beside);
    return over(surface, ring);
}

// Turns animation off so that a grab taken straight after a state change shows the final look. The
// setting is shared by the whole process, so TearDown restores it for the tests that follow, even
// after a failed assertion.
class ReducedMotion : public ::testing::Test {
protected:
    void SetUp() override { setReduceMotion(true); }
    void TearDown() override { setReduceMotion(false); }
};

using StyleCase = std::tuple<AccentTheme, ButtonEmphasis, State>;

// Repeats the setup of the fixture above because TEST_P needs a fixture derived from
// TestWithParam.
class ButtonStyleColours : public ::testing::TestWithParam<StyleCase> {
protected:
    void SetUp() override { setReduceMotion(true); }
    void TearDown() override { setReduceMotion(false); }
};

// Drives the button into the state through the window and returns what it shows.
QImage showIn(Host& host, TavoButton* button, State state, bool& active) {
    const QPoint centre = button->rect().center();
    switch (state) {
        case State::rest: host.leave(); break;
        case State::hovered: host.hover(button, centre); break;
        case State::pressed: host.press(button, centre); break;
        case State::focused:
            // Focus from the keyboard: Tab through the window.
            host.leave();
            // Starts from no focus, so that the Tab below moves focus onto the button instead of
            // away from it. The key is sent to the window, which makes the focus arrive with the
            // keyboard's reason.
            button->clearFocus();
            QTest::keyClick(host.handle(), Qt::Key_Tab);
            QApplication::processEvents();
            break;
        case State::disabled:
            button->setEnabled(false);
            host.hover(button, centre);  // ignored while disabled
            break;
    }
    // The image and the active flag are both taken while the pointer or focus is still in place.
    // The mouse button is released only afterwards, so that a press does not outlast its case.
    QImage image = grab(button);
    active = button->isActive();
    if (state == State::pressed) host.release(button, centre);
    return image;
}

}  // namespace

TEST_P(ButtonStyleColours, FillBorderAndLabelFollowTheRules) {
    const auto [theme, emphasis, state] = GetParam();
    auto* button = new TavoButton(QStringLiteral("Back up now"), emphasis, theme);
    Host host(button);
    bool active = false;
    const QImage image = showIn(host, button, state, active);

    const QColor window = host.window().palette().color(QPalette::Window);
    const Layers layers = expectedLayers(emphasis, theme, state, QColor(Qt::black));
    const int middle = image.height() / 2;

    // The fill, in the padding beside the label; the border along the top edge.
    const QColor surface = onScreen(window, layers, false, false);
    // Samples six pixels in from the left, and the next check mirrors it from the right, since
    // width - 7 is the sixth pixel before the last column. Both lie beyond the border and before
    // the label.
    EXPECT_COLOR_NEAR(image.pixelColor(6, middle), surface, 2);
    EXPECT_COLOR_NEAR(image.pixelColor(image.width() - 7, middle), surface, 2);
    const QColor border =
        state == State::focused ? ringOnScreen(window, layers) : onScreen(window, layers, true, false);
    EXPECT_COLOR_NEAR(image.pixelColor(image.width() / 2, 0), border, 2);
    // The second row tells the widths apart: a focus ring of 2 still covers it, while a border of
    // 1 leaves the plain surface there.
    EXPECT_COLOR_NEAR(image.pixelColor(image.width() / 2, 1), layers.borderWidth >= 2 ? border : surface, 2);
    if (state == State::focused) {
        // The ring reaches 3 : 1 beside what it marks; a filled button is marked inside as well.
        EXPECT_GE(Contrast::ratio(image.pixelColor(image.width() / 2, 0), layers.filled ? window : surface), 2.95);
        if (layers.filled) {
            // Row 3 lies inside the two rows of the ring. A filled button has to show a further
            // mark there that contrasts with its fill. The limit is 2.95 instead of 3 to allow for
            // rounding to 8 bits.
            EXPECT_GE(Contrast::ratio(image.pixelColor(image.width() / 2, 3), surface), 2.95);
        }
    }

    // The label: its most covered pixel is its text colour, which reads on the surface.
    const QRect labelArea = image.rect().adjusted(12, 8, -12, -8);
    const QColor label = extremePixel(image, labelArea, surface);
    EXPECT_COLOR_NEAR(label, textOnScreen(window, layers), 2);
    // Slightly under 4.5, because the measured pixels are rounded and a thin stroke may not cover
    // a pixel completely.
    EXPECT_GE(Contrast::ratio(label, image.pixelColor(6, middle)), 4.4);
    EXPECT_EQ(active, state == State::hovered || state == State::pressed || state == State::focused);
}

// Two themes, four emphases and five states give 40 cases. Blue stands for the themes with white
// text on the accent, and sunshine is the one with dark text.
INSTANTIATE_TEST_SUITE_P(BlueAndSunshine, ButtonStyleColours,
                         ::testing::Combine(::testing::Values(AccentTheme::blue, AccentTheme::sunshine),
                                            ::testing::Values(ButtonEmphasis::primary, ButtonEmphasis::secondary,
                                                              ButtonEmphasis::quiet, ButtonEmphasis::destructive),
                                            ::testing::Values(State::rest, State::hovered, State::pressed,
                                                              State::focused, State::disabled)),
                         [](const ::testing::TestParamInfo<StyleCase>& info) {
                             // GoogleTest requires the joined names to be unique. Theme, emphasis
                             // and state together identify one case, with an ending such as
                             // PrimaryRest.
                             return QString::fromStdString(title(std::get<0>(info.param))).toStdString() +
                                    name(std::get<1>(info.param)) + name(std::get<2>(info.param));
                         });

TEST_F(ReducedMotion, TheSecondaryAndQuietLabelsTakeThePaletteTextColourInTheDark) {
    for (const auto emphasis : {ButtonEmphasis::secondary, ButtonEmphasis::quiet}) {
        auto* button = new TavoButton(QStringLiteral("Explore snapshot"), emphasis, AccentTheme::coral);
        Host host(button, true);
        const QImage image = grab(button);
        // The dark window colour is written out here, so the test also pins that value. Over it,
        // the secondary fill of coral at 0.055 gives about (40, 31, 32), while the resting quiet
        // fill leaves 30 in each channel.
        const QColor window(30, 30, 30);
        const Layers layers = expectedLayers(emphasis, AccentTheme::coral, State::rest, Qt::white);
        const QColor fill = onScreen(window, layers, false, false);
        EXPECT_COLOR_NEAR(image.pixelColor(6, image.height() / 2), fill, 2);
        // The tolerance is wider than for fills, because light text on a dark ground may not reach
        // full white in any single pixel.
        EXPECT_COLOR_NEAR(extremePixel(image, image.rect().adjusted(12, 8, -12, -8), fill), QColor(Qt::white), 12);
    }
}

TEST_F(ReducedMotion, WithoutAThemeOfItsOwnAButtonTakesTheNearestAccentAndFollowsItsChanges) {
    auto* holder = new QWidget;
    auto* button = new TavoButton(QStringLiteral("Cancel snapshot"), ButtonEmphasis::primary, holder);
    button->move(0, 0);
    // The holder has no layout, so it is given the button's preferred size by hand.
    holder->setFixedSize(button->sizeHint());
    Host host(holder);
    EXPECT_EQ(button->theme(), AccentTheme::blue);
    EXPECT_COLOR_NEAR(grab(button).pixelColor(6, button->height() / 2), color(AccentTheme::blue), 1);

    // The accent is set on the window above the holder and the button itself is not told. Both its
    // theme and its next painting have to follow.
    setEnvironmentAccent(&host.window(), AccentTheme::violet);
    EXPECT_EQ(button->theme(), AccentTheme::violet);
    EXPECT_COLOR_NEAR(grab(button).pixelColor(6, button->height() / 2), color(AccentTheme::violet), 1);
    // A theme set on the button itself wins over the violet it would inherit.
    button->setTheme(AccentTheme::teal);
    EXPECT_COLOR_NEAR(grab(button).pixelColor(6, button->height() / 2), color(AccentTheme::teal), 1);
}

TEST(ButtonStyle, PressingShrinksTheButtonUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        setReduceMotion(reduced);
        auto* button = new TavoButton(QStringLiteral("Back up now"), ButtonEmphasis::primary, AccentTheme::blue);
        Host host(button);
        const QColor window = host.window().palette().color(QPalette::Window);
        const QPoint centre = button->rect().center();
        host.press(button, centre);
        // The shrink is animated, so the picture is taken once it has ended; the wait gives up
        // after two seconds. With reduced motion there is nothing to wait for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isAnimating(); }, 2000));
        const QImage pressed = grab(button);
        // 98 % of the width leaves more than a pixel of window at each side.
        if (reduced) {
            EXPECT_EQ(button->targetLook().scale, 1.0);
            EXPECT_EQ(distance(pressed.pixelColor(0, pressed.height() / 2), window) > 40, true);
        } else {
            // The look being aimed for is compared here, and the pixel below shows that it was
            // reached. On a button 120 wide, 98 % leaves 1.2 pixels free at each side, so column 0
            // shows the window.
            EXPECT_DOUBLE_EQ(button->targetLook().scale, 0.98);
            EXPECT_COLOR_NEAR(pressed.pixelColor(0, pressed.height() / 2), window, 2);
        }
        host.release(button, centre);
        EXPECT_EQ(button->targetLook().scale, 1.0);
        EXPECT_GT(distance(grab(button).pixelColor(0, button->height() / 2), window), 40);
    }
    // The last round leaves reduced motion on, and the setting would carry over into later tests.
    setReduceMotion(false);
}

TEST(ButtonStyle, BecomingActiveFadesOverAShortEaseOutUnlessMotionIsReduced) {
    auto* button = new TavoButton(QStringLiteral("Explore snapshot"), ButtonEmphasis::secondary, AccentTheme::blue);
    Host host(button);
    const QColor window = host.window().palette().color(QPalette::Window);
    const QColor rest = onScreen(
        window, expectedLayers(ButtonEmphasis::secondary, AccentTheme::blue, State::rest, Qt::black), false, false);
    const QColor active = onScreen(
        window, expectedLayers(ButtonEmphasis::secondary, AccentTheme::blue, State::hovered, Qt::black), false, false);

    host.hover(button, button->rect().center());
    EXPECT_TRUE(button->isAnimating());
    // Straight after the hover the fill must still be visibly short of its final colour. A jump to
    // the end would pass the check after the wait but fail here.
    EXPECT_GT(distance(grab(button).pixelColor(6, button->height() / 2), active), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isAnimating(); }, 2000));
    EXPECT_COLOR_NEAR(grab(button).pixelColor(6, button->height() / 2), active, 2);

    // Switched on halfway through to show the other path: leaving now has to reach the resting
    // colour at once, with no animation running.
    setReduceMotion(true);
    host.leave();
    EXPECT_FALSE(button->isAnimating());
    EXPECT_COLOR_NEAR(grab(button).pixelColor(6, button->height() / 2), rest, 2);
    setReduceMotion(false);
}

TEST(ButtonStyle, IsNeverAnAutomaticDefaultAndTakesFocusFromTheKeyboardOnly) {
    TavoButton button(QStringLiteral("Save"));
    // In a QDialog, an automatic default button can be triggered by Return without having been
    // chosen on purpose.
    EXPECT_FALSE(button.autoDefault());
    EXPECT_FALSE(button.isDefault());
    // With TabFocus a mouse click does not move focus to the button, so clicking leaves no focus
    // ring behind.
    EXPECT_EQ(button.focusPolicy(), Qt::TabFocus);
}

TEST(ButtonStyle, TheWholeRoundedRectangleTakesClicksButNotTheCutCorners) {
    auto* button = new TavoButton(QString(), ButtonEmphasis::quiet, AccentTheme::blue);
    button->setSymbol(QStringLiteral("plus"));
    Host host(button);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    // At rest the quiet fill has an alpha of zero, so this shows that the clickable area follows
    // the button's shape and not what is painted.
    host.click(button, QPoint(3, button->height() / 2));  // transparent padding of a resting quiet button
    EXPECT_EQ(clicks, 1);
    host.click(button, QPoint(0, 0));  // outside the rounded corner
    EXPECT_EQ(clicks, 1);
}

TEST(ButtonStyle, LabelsCarryTheirSymbolsAndABusySpinnerAndGrowTheButton) {
    TavoButton plain(QStringLiteral("Connect Google account"), ButtonEmphasis::primary);
    const QSize base = plain.sizeHint();
    // The height is the content plus 8 above and 8 below, rounded up to whole pixels: a content
    // height of 16.25 gives 32.25 and so 33.
    EXPECT_EQ(base.height(), static_cast<int>(std::ceil(plain.label().contentSize().height() + 16)));
    TavoButton arrow(QStringLiteral("Connect Google account"), ButtonEmphasis::primary);
    arrow.setTrailingSymbol(QStringLiteral("arrow.right"));
    EXPECT_GT(arrow.sizeHint().width(), base.width() + 12);
    TavoButton busy(QStringLiteral("Connect Google account"), ButtonEmphasis::primary);
    busy.setBusy(true);
    EXPECT_GT(busy.sizeHint().width(), base.width() + 12);
    busy.setLabelPadding(QMarginsF(12, 7, 12, 7));
    // Label padding is added to the button's own insets instead of replacing them: 7 above and 7
    // below give 14 more. The equality also shows that the spinner does not make the button
    // taller.
    EXPECT_EQ(busy.sizeHint().height(), base.height() + 14);
    // The label follows the button's text however it is set.
    static_cast<QAbstractButton&>(plain).setText(QStringLiteral("Waiting for Google…"));
    EXPECT_EQ(plain.label().text, QStringLiteral("Waiting for Google…"));
    EXPECT_LT(plain.sizeHint().width(), base.width());
}

TEST(BorderlessButton, ItsLabelTakesTheAccentsInkSoSunshineStaysReadableOnALightWindow) {
    for (const bool dark : {false, true}) {
        for (const AccentTheme theme : {AccentTheme::blue, AccentTheme::sunshine}) {
            QWidget root;
            root.setPalette(appearance(dark));
            setEnvironmentAccent(&root, theme);
            auto* button = new BorderlessButton(QStringLiteral("Save"), &root);
            button->setPalette(appearance(dark));
            // For blue the ink equals the accent, and on a dark window sunshine's ink is the
            // accent as well. Sunshine on a light window is therefore the one combination that
            // differs.
            const QColor expected = theme == AccentTheme::sunshine && !dark ? ink(theme) : color(theme);
            EXPECT_EQ(button->foreground(), expected) << (dark ? "dark " : "light ") << title(theme);
        }
    }
}

TEST(HoverSurfaces, TheSubtleBackgroundShowsOnlyWhileHoveredAndEnabled) {
    auto* button = new BorderlessButton(QStringLiteral("Cancel"));
    button->label().padding = QMarginsF(6, 5, 6, 5);
    // The padding is changed directly on the label, so the button has to be told before its size
    // is used.
    button->labelChanged();
    SubtleNativeHover::apply(button);
    Host host(button);
    const QColor window = host.window().palette().color(QPalette::Window);
    // Lies within the left padding of 6, so the sample is background and never text.
    const QPoint corner(3, button->height() / 2);
    EXPECT_COLOR_NEAR(grab(button).pixelColor(corner), window, 1);
    host.hover(button, button->rect().center());
    EXPECT_COLOR_NEAR(grab(button).pixelColor(corner), over(window, faded(Qt::black, 0.075)), 1);
    // The pointer stays over the button, so the background has to disappear because of the
    // disabling alone.
    button->setEnabled(false);
    EXPECT_COLOR_NEAR(grab(button).pixelColor(corner), window, 1);
}

TEST(HoverSurfaces, TheMenuSurfaceAlwaysShowsAFaintTintAndBorderAndBrightensOnHover) {
    auto* button = new BorderlessButton;
    button->setSymbol(QStringLiteral("ellipsis"));
    button->setFrameSize(QSizeF(44, 40));
    button->setMenu(new QMenu(button));
    MenuHoverSurface::apply(button, AccentTheme::sage);
    Host host(button);
    const QColor window = host.window().palette().color(QPalette::Window);
    const QColor sage = color(AccentTheme::sage);
    // The border is blended over the already tinted fill, not over the bare window. The samples
    // are the area left of the centred symbol and the middle of the top edge of the 44 by 40
    // frame.
    auto expect = [&](double fill, double border) {
        const QImage image = grab(button);
        EXPECT_COLOR_NEAR(image.pixelColor(6, 20), over(window, faded(sage, fill)), 1);
        EXPECT_COLOR_NEAR(image.pixelColor(22, 0), over(over(window, faded(sage, fill)), faded(sage, border)), 1);
    };
    expect(0.04, 0.10);
    host.hover(button, QPoint(22, 20));
    expect(0.13, 0.35);
    button->setEnabled(false);
    // Unlike the subtle background, this surface returns to its resting tint and border when
    // disabled instead of vanishing, even with the pointer still above it.
    expect(0.04, 0.10);
}
