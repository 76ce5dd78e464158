// Accent colours, the shared palette in light and dark appearance, fonts in pixels, tabular
// digits, continuous corners, the symbol images and byte text.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include "Kit/Accent.hpp"
#include "Kit/ByteText.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"
#include "System/Formatting.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::viewtest;

namespace {

// One expected row, with components from 0 to 1. The whiteOn flag chooses what onColor is compared
// with: white when it is true, the row's own ink when it is false.
struct ThemeColours {
    AccentTheme theme;
    std::array<double, 3> color;
    std::array<double, 3> ink;
    bool whiteOn;
};

// Exact within the colour type's 16 bits a component.
void expectRgb(const QColor& actual, const std::array<double, 3>& expected) {
    // QColor rounds each component to the nearest 65535th, so a stored value is off by at most
    // half such a step, about 0.0000076. The extra 1e-7 leaves room for floating-point error in
    // the conversion back.
    constexpr double step = 0.5 / 65535 + 1e-7;
    EXPECT_NEAR(actual.redF(), expected[0], step);
    EXPECT_NEAR(actual.greenF(), expected[1], step);
    EXPECT_NEAR(actual.blueF(), expected[2], step);
    EXPECT_EQ(actual.alpha(), 255);
}

// A widget painted with one colour, as a tile or divider would be.
class Swatch : public QWidget {
public:
    // Takes a function instead of a finished colour, so the colour is worked out from the widget's
    // current palette at each paint. A palette set after construction still counts.
    explicit Swatch(std::function<QColor(const QPalette&)> colour) : colour_(std::move(colour)) {
        // At this size the pixel (20, 10) is the centre, well clear of the corners of radius 4, so
        // a test that reads it gets the plain blended colour.
        setFixedSize(40, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        fillContinuous(painter, QRectF(rect()), 4, colour_(palette()));
    }

private:
    std::function<QColor(const QPalette&)> colour_;
};

}  // namespace

TEST(AccentColours, EveryThemeYieldsItsColourInkAndOnColourExactly) {
    const std::vector<ThemeColours> table{
        {AccentTheme::blue, {0.14, 0.39, 0.92}, {0.14, 0.39, 0.92}, true},
        {AccentTheme::sage, {0.02, 0.51, 0.34}, {0.02, 0.51, 0.34}, true},
        {AccentTheme::teal, {0.00, 0.50, 0.54}, {0.00, 0.50, 0.54}, true},
        {AccentTheme::indigo, {0.33, 0.32, 0.88}, {0.33, 0.32, 0.88}, true},
        {AccentTheme::violet, {0.59, 0.24, 0.81}, {0.59, 0.24, 0.81}, true},
        {AccentTheme::coral, {0.82, 0.20, 0.26}, {0.82, 0.20, 0.26}, true},
        {AccentTheme::sunshine, {0.98, 0.72, 0.16}, {0.28, 0.19, 0.02}, false},
        {AccentTheme::graphite, {0.36, 0.42, 0.51}, {0.36, 0.42, 0.51}, true},
    };
    // Compares counts, so a theme added to accentThemes without a row here fails at once instead
    // of going untested.
    ASSERT_EQ(table.size(), accentThemes.size());
    for (const auto& row : table) {
        SCOPED_TRACE(title(row.theme));
        expectRgb(color(row.theme), row.color);
        expectRgb(ink(row.theme), row.ink);
        if (row.whiteOn)
            EXPECT_EQ(onColor(row.theme), QColor(Qt::white));
        else
            expectRgb(onColor(row.theme), row.ink);
    }
    // Teal checks the precision itself. Its green of 0.50 is 32767.5 of 65535 and is stored as
    // 32768; a colour that had passed through 8 bits would be 128 of 255, which widens to 32896.
    EXPECT_EQ(color(AccentTheme::teal).red(), 0);
    EXPECT_EQ(color(AccentTheme::teal).rgba64().green(), 32768);
}

TEST(AccentColours, SunshineInkStaysReadableOnADarkWindow) {
    // Ink depends on the palette for sunshine: dark brown on a light window, the yellow accent
    // itself on a dark one. The loop below holds the other themes to one ink in both appearances.
    expectRgb(ink(AccentTheme::sunshine, appearance(false)), {0.28, 0.19, 0.02});
    expectRgb(ink(AccentTheme::sunshine, appearance(true)), {0.98, 0.72, 0.16});
    for (const AccentTheme theme : accentThemes) {
        if (theme != AccentTheme::sunshine) {
            EXPECT_EQ(ink(theme, appearance(true)), ink(theme));
        }
    }
    // onColor takes no palette, because text on the accent fill has the same background whatever
    // the window looks like.
    expectRgb(onColor(AccentTheme::sunshine), {0.28, 0.19, 0.02});
}

TEST(SharedPalette, AlertAndSuccessAreFixedAndTheDestructiveRedIsTheAlertRed) {
    expectRgb(Style::alert(), {0.8, 0.13, 0.19});
    expectRgb(Style::success(), {0.1, 0.55, 0.3});
    EXPECT_EQ(Style::destructive(), Style::alert());
}

TEST(SharedPalette, SecondaryAndBorderAreThePaletteTextAtTheirOpacitiesInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = appearance(dark);
        const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_EQ(isDark(palette), dark);
        // rgb() leaves the real alpha out, so the base colour and the opacity are checked
        // separately.
        EXPECT_EQ(Style::secondary(palette).rgb(), text.rgb());
        EXPECT_NEAR(Style::secondary(palette).alphaF(), 0.52, 1e-4);
        EXPECT_EQ(Style::border(palette).rgb(), text.rgb());
        EXPECT_NEAR(Style::border(palette).alphaF(), 0.07, 1e-4);

        // On screen, over the window colour of that appearance.
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        auto* secondary = new Swatch([](const QPalette& p) { return Style::secondary(p); });
        auto* border = new Swatch([](const QPalette& p) { return Style::border(p); });
        layout->addWidget(secondary);
        layout->addWidget(border);
        Host host(row, dark);
        const QColor window = appearance(dark).color(QPalette::Window);
        // Checks the painted result as well as the returned colour: the translucent text colour
        // has to blend with the window behind it. Black at 0.07, for example, leaves 93 % of each
        // window channel. The tolerance of 1 absorbs 8-bit rounding.
        EXPECT_COLOR_NEAR(grab(secondary).pixelColor(20, 10), over(window, faded(text, 0.52)), 1);
        EXPECT_COLOR_NEAR(grab(border).pixelColor(20, 10), over(window, faded(text, 0.07)), 1);
    }
}

TEST(SharedPalette, WidgetsTakeTheAccentOfTheirNearestAncestorAndBlueWithoutOne) {
    QWidget window;
    auto* pane = new QWidget(&window);
    auto* inner = new QWidget(pane);
    // With no accent set on the widget or on its ancestors, the lookup ends at blue.
    EXPECT_EQ(environmentAccent(inner), AccentTheme::blue);
    setEnvironmentAccent(&window, AccentTheme::coral);
    EXPECT_EQ(environmentAccent(inner), AccentTheme::coral);
    setEnvironmentAccent(pane, AccentTheme::teal);
    EXPECT_EQ(environmentAccent(inner), AccentTheme::teal);
    // An accent applies downwards only: the teal set on the pane reaches inner but leaves the
    // window at coral. This also shows that a widget's own accent counts for itself.
    EXPECT_EQ(environmentAccent(&window), AccentTheme::coral);
}

TEST(Fonts, SizesAreInPixelsFractionsIncluded) {
    // The value 10.5 matters most here. QFont::setPixelSize takes an integer, so a fractional size
    // has to be kept in another way and read back through the pixelSize helper.
    for (const double pixels : {9.0, 10.5, 13.0, 23.0}) {
        const QFont font = systemFont(pixels, QFont::Medium);
        EXPECT_NEAR(pixelSize(font), pixels, 0.01);
        EXPECT_EQ(font.weight(), QFont::Medium);
    }
    EXPECT_EQ(systemFont(13).family(), QGuiApplication::font().family());
    const QString rounded = roundedFontFamily();
    // A system without a rounded family reports an empty name, and the rounded design then has to
    // fall back to the application font's family.
    EXPECT_EQ(systemFont(23, QFont::Medium, FontDesign::rounded).family(),
              rounded.isEmpty() ? QGuiApplication::font().family() : rounded);
    EXPECT_DOUBLE_EQ(tracked(systemFont(9), 1.5).letterSpacing(), 1.5);
}

TEST(Fonts, TabularDigitsGiveEveryFigureOfALengthTheSameWidth) {
    const QFont font = systemFont(23, QFont::Medium, FontDesign::rounded);
    // Both strings have the same length and the same point, space and unit, so a difference in
    // width could come only from the digits. In many fonts a 1 is narrower than an 8.
    EXPECT_DOUBLE_EQ(tabularTextWidth(font, "111.11 GB"), tabularTextWidth(font, "888.88 GB"));
    EXPECT_DOUBLE_EQ(tabularTextWidth(font, "1"), tabularTextWidth(font, "0"));
    // The shared digit width may not be less than the digit's natural advance, or neighbouring
    // figures would crowd each other.
    EXPECT_GE(tabularTextWidth(font, "1"), QFontMetricsF(font).horizontalAdvance("1"));
}

TEST(ContinuousCorners, TheShapeFillsItsRectangleButNotItsCornersAndStaysWellFormedWhenTooRound) {
    const QRectF rect(0, 0, 120, 32);
    const QPainterPath path = continuousRoundedRect(rect, 9);
    EXPECT_TRUE(path.contains(rect.center()));
    // This point and the next lie half a pixel inside the middle of the top and left edges, so the
    // shape has to reach its rectangle there.
    EXPECT_TRUE(path.contains(QPointF(60, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(0.5, 16)));
    for (const QPointF corner : {QPointF(0.6, 0.6), QPointF(119.4, 0.6), QPointF(0.6, 31.4), QPointF(119.4, 31.4)})
        EXPECT_FALSE(path.contains(corner));
    EXPECT_NEAR(path.boundingRect().width(), 120, 0.01);
    EXPECT_NEAR(path.boundingRect().height(), 32, 0.01);
    // The corner reaches 1.6 radii along each edge: where a circular corner's straight edge has
    // already begun (10 from the end), the continuous one is still curving away from it.
    QPainterPath circular;
    circular.addRoundedRect(rect, 9, 9);
    EXPECT_TRUE(circular.contains(QPointF(10, 0.01)));
    EXPECT_FALSE(path.contains(QPointF(10, 0.01)));
    // With radius 9 the corner ends 1.6 × 9 = 14.4 along the edge, so 14.6 is just past it and on
    // the straight part. The next point mirrors it from the right: 120 - 14.6 = 105.4.
    EXPECT_TRUE(path.contains(QPointF(14.6, 0.01)));
    EXPECT_TRUE(path.contains(QPointF(105.4, 0.01)));

    // Radius 30 cannot fit a height of 10, where a half circle has radius 5. The corners have to
    // be limited so that the outline neither crosses itself nor leaves the rectangle.
    const QPainterPath pill = continuousRoundedRect(QRectF(0, 0, 40, 10), 30);
    EXPECT_TRUE(pill.contains(QPointF(20, 5)));
    EXPECT_FALSE(pill.contains(QPointF(0.5, 0.5)));
    EXPECT_NEAR(pill.boundingRect().height(), 10, 0.01);
}

TEST(ContinuousCorners, AStrokeInsideStaysWithinTheShape) {
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle's top edge is at y = 5, so a stroke of 2 kept inside covers rows 5 and 6. One
    // centred on the edge would cover rows 4 and 5, which the checks of rows 4 and 7 rule out.
    // Column 30 is the middle, away from the corners.
    strokeInside(painter, QRectF(10, 5, 40, 20), 9, Qt::black, 2);
    painter.end();
    EXPECT_EQ(image.pixelColor(30, 5), QColor(Qt::black));  // the stroke's outer row
    EXPECT_EQ(image.pixelColor(30, 6), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(30, 4), QColor(Qt::white));  // nothing outside the shape
    EXPECT_EQ(image.pixelColor(30, 7), QColor(Qt::white));
}

TEST(Symbols, EveryNameTheViewsUseDrawsATintedImage) {
    const QStringList used{"arrow.clockwise",
                           "arrow.right",
                           "arrow.triangle.2.circlepath",
                           "arrow.triangle.2.circlepath.cloud",
                           "arrow.up.right",
                           "checkmark",
                           "checkmark.circle.fill",
                           "checkmark.shield",
                           "chevron.left",
                           "chevron.right",
                           "clock",
                           "clock.arrow.circlepath",
                           "clock.arrow.trianglehead.counterclockwise.rotate.90",
                           "cloud.checkmark",
                           "cloud.fill",
                           "doc.text",
                           "eject",
                           "ellipsis",
                           "envelope",
                           "envelope.badge",
                           "envelope.badge.shield.half.filled",
                           "envelope.slash",
                           "exclamationmark.circle",
                           "exclamationmark.triangle.fill",
                           "externaldrive",
                           "externaldrive.badge.exclamationmark",
                           "folder",
                           "folder.fill",
                           "gearshape",
                           "info.circle",
                           "lock",
                           "person.2.crop.square.stack",
                           "person.2.crop.square.stack.fill",
                           "person.crop.circle.badge.plus",
                           "plus",
                           "xmark"};
    const QColor tint = color(AccentTheme::violet);
    for (const QString& name : used) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(Symbols::has(name));
        for (const SymbolWeight weight : {SymbolWeight::light, SymbolWeight::regular, SymbolWeight::semibold}) {
            // ARGB32 holds colour that is not multiplied by alpha, so a partly covered edge pixel
            // can be compared with the tint directly.
            const QImage image =
                Symbols::pixmap(name, 48, tint, weight).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(48, 48));
            int opaque = 0;
            int offTint = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() == 255) ++opaque;
                    // Faint pixels are skipped because dividing a small premultiplied value by its
                    // alpha loses too much precision. At alpha 128 one stored level is already
                    // worth about 2, which is the tolerance.
                    if (pixel.alpha() >= 128 && distance(pixel, tint) > 2) ++offTint;
                }
            EXPECT_GT(opaque, 20);
            EXPECT_EQ(offTint, 0);
        }
    }
    // Together with the has() checks above, equal counts mean the list and the kit's names match.
    // A symbol added to the kit has to be added to the list too.
    EXPECT_EQ(Symbols::names().size(), used.size());
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 24, tint).isNull());
}

TEST(Symbols, HeavierWeightsDrawThickerStrokesAndTheCacheKeepsSizesAndColoursApart) {
    // Sums the alpha of all pixels as a measure of the painted area, so a thicker stroke gives a
    // larger number even where the change is less than a pixel.
    auto coverage = [](SymbolWeight weight) {
        const QImage image = Symbols::pixmap("gearshape", 48, Qt::black, weight).toImage();
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).alphaF();
        return sum;
    };
    EXPECT_LT(coverage(SymbolWeight::light), coverage(SymbolWeight::regular));
    EXPECT_LT(coverage(SymbolWeight::regular), coverage(SymbolWeight::semibold));
    EXPECT_NE(Symbols::pixmap("plus", 20, Qt::red).toImage(), Symbols::pixmap("plus", 20, Qt::blue).toImage());
    // The last argument is the device pixel ratio: 20 at a ratio of 2 gives 40 real pixels a side,
    // which is what QPixmap::size() reports.
    EXPECT_EQ(Symbols::pixmap("plus", 20, Qt::red, SymbolWeight::regular, 2).size(), QSize(40, 40));
    EXPECT_EQ(symbolWeight(QFont::Light), SymbolWeight::light);
    EXPECT_EQ(symbolWeight(QFont::Medium), SymbolWeight::regular);
    EXPECT_EQ(symbolWeight(QFont::Bold), SymbolWeight::semibold);
}

TEST(ByteText, ZeroIsZeroBytesAndEverythingElseTheFileStyle) {
    EXPECT_EQ(byteText(0), "0 B");
    EXPECT_EQ(byteText(1), formatByteCount(1));
    EXPECT_EQ(byteText(1'500'000), formatByteCount(1'500'000));
    EXPECT_EQ(byteText(-2'000), formatByteCount(-2'000));
    // The comparisons above trust the formatter for their expected text. This one shows
    // independently that a non-zero count does not end up in the zero case.
    EXPECT_NE(byteText(1'500'000), "0 B");
}
