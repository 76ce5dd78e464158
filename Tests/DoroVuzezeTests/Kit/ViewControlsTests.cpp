// The shared small controls: theme tiles, the settings gear, the whole-row disclosure section
// and the list whose rows draw their own selection.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>

#include "Kit/Accent.hpp"
#include "Kit/ActivityBar.hpp"
#include "Kit/Colors.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/Motion.hpp"
#include "Kit/QuietScrollBars.hpp"
#include "Kit/SettingsGear.hpp"
#include "Kit/SidebarSelectionAppearance.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/ThemeSelection.hpp"
#include "Kit/ThemeTile.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::viewtest;

namespace {

// Whether any pixel of the swatch's inner disc differs from the theme colour.
bool swatchShowsAMark(const QImage& image, const QRectF& swatch, const QColor& fill) {
    // Pixel centres lie half a pixel in from their corner, hence the 0.5. The searched disc is 2
    // pixels smaller in radius than the swatch, because the antialiased rim blends with the
    // background and would pass for a mark: a swatch 22 wide is searched up to 22 / 2 - 2 = 9
    // pixels from its centre.
    const QPointF centre = swatch.center();
    for (int y = static_cast<int>(swatch.top()); y <= static_cast<int>(swatch.bottom()); ++y)
        for (int x = static_cast<int>(swatch.left()); x <= static_cast<int>(swatch.right()); ++x)
            if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) < swatch.width() / 2 - 2 &&
                distance(image.pixelColor(x, y), fill) > 3)
                return true;
    return false;
}

}  // namespace

// The selection starts at teal, which neither tile stands for, so the first grab has to show a
// bare swatch. Selecting through the shared ThemeSelection, and not by a click, shows that a tile
// redraws for a change made elsewhere.
TEST(ThemeTile, ShowsItsCheckMarkInItsOnColourOnlyWhileSelected) {
    for (const AccentTheme theme : {AccentTheme::blue, AccentTheme::sunshine}) {
        SCOPED_TRACE(title(theme));
        ThemeSelection selection(AccentTheme::teal);
        auto* tile = new ThemeTile(theme, &selection);
        Host host(tile, false, QSize(150, 46));
        EXPECT_FALSE(swatchShowsAMark(grab(tile), tile->swatchRect(), color(theme)));
        selection.setValue(theme);
        const QImage selected = grab(tile);
        EXPECT_TRUE(swatchShowsAMark(selected, tile->swatchRect(), color(theme)));
        // The swatch is inset by 6 on each side, which leaves its middle, where the mark is. The
        // pixel there that differs most from the theme colour is taken as the mark's solid ink,
        // since its antialiased edges are mixtures of both colours.
        EXPECT_COLOR_NEAR(extremePixel(selected, tile->swatchRect().adjusted(6, 6, -6, -6).toRect(), color(theme)),
                          onColor(theme), 10);
    }
}

TEST(ThemeTile, FillAndBorderFollowSelectionAndHover) {
    ThemeSelection selection(AccentTheme::blue);
    auto* tile = new ThemeTile(AccentTheme::coral, &selection);
    Host host(tile, false, QSize(150, 46));
    const QColor window = host.window().palette().color(QPalette::Window);
    const QColor coral = color(AccentTheme::coral);
    // Three pixels of the 150 by 46 tile tell its state: (140, 23) is plain fill near the right
    // end, (75, 0) the border at the top and (75, 1) the row beneath. The border is translucent
    // and lies over the fill, so its colour is composed on `inside` and not on the window. With a
    // one-pixel border the second row must already be fill.
    auto expect = [&](double fill, double border, bool twoPixels) {
        const QImage image = grab(tile);
        const QColor inside = over(window, faded(coral, fill));
        EXPECT_COLOR_NEAR(image.pixelColor(140, 23), inside, 1);
        EXPECT_COLOR_NEAR(image.pixelColor(75, 0), over(inside, faded(coral, border)), 1);
        EXPECT_COLOR_NEAR(image.pixelColor(75, 1), twoPixels ? over(inside, faded(coral, border)) : inside, 1);
    };
    // The pointer may still rest where something earlier left it, so it is moved away before the
    // idle look is measured.
    host.leave();
    expect(0.025, 0.12, false);
    host.hover(tile, QPoint(75, 23));
    EXPECT_TRUE(tile->isHovered());
    expect(0.08, 0.45, false);
    // The click leaves the pointer on the tile, so the next check sees it selected and hovered at
    // once. Leaving must then change nothing: selection outranks hover.
    host.click(tile, QPoint(75, 23));
    EXPECT_EQ(selection.value(), AccentTheme::coral);
    expect(0.13, 0.8, true);  // also while hovered
    host.leave();
    expect(0.13, 0.8, true);
}

TEST(ThemeTile, ClickingSelectsItsThemeOnceAndNamesItselfForAssistiveTechnology) {
    ThemeSelection selection(AccentTheme::blue);
    auto* tile = new ThemeTile(AccentTheme::sage, &selection);
    Host host(tile, false, QSize(150, 46));
    QSignalSpy changes(&selection, &ThemeSelection::changed);
    EXPECT_EQ(tile->accessibleName(), "Mint accent");
    EXPECT_EQ(tile->toolTip(), "Use Mint");
    // Qt keeps and owns this interface, so the test does not delete it. The same pointer is read
    // before and after the click, so its state has to follow the tile.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tile);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Mint accent");
    EXPECT_FALSE(accessible->state().selected);

    host.click(tile, QPoint(140, 23));  // the empty end of the tile takes clicks too
    EXPECT_EQ(selection.value(), AccentTheme::sage);
    EXPECT_TRUE(accessible->state().selected);
    // A second click on the selected tile neither deselects it nor reports a change, so the two
    // clicks add up to one signal.
    host.click(tile, QPoint(40, 23));
    EXPECT_EQ(selection.value(), AccentTheme::sage);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(tile->isSelected());
}

TEST(SettingsGear, IsAFortyPixelGearWithItsNameThatRunsItsActionAndHoversSubtly) {
    int runs = 0;
    // The action holds `runs` by reference, so the counter is declared before the gear and its
    // host and outlives both.
    auto* gear = new SettingsGear([&] { ++runs; });
    Host host(gear);
    EXPECT_EQ(gear->size(), QSize(40, 40));
    EXPECT_EQ(gear->toolTip(), "Backup settings");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(gear)->text(QAccessible::Name), "Backup settings");
    const QColor window = host.window().palette().color(QPalette::Window);
    // The pixel (4, 20) lies beside the 20 by 20 square in which the glyph is looked for, so it
    // shows the background alone. Under the pointer that is black at 7.5 % over the window: a
    // white window would go from 255 to about 236.
    EXPECT_COLOR_NEAR(grab(gear).pixelColor(4, 20), window, 1);
    host.hover(gear, QPoint(20, 20));
    EXPECT_COLOR_NEAR(grab(gear).pixelColor(4, 20), over(window, faded(Qt::black, 0.075)), 1);
    // The gear itself in the accent colour.
    EXPECT_TRUE(contains(grab(gear), QRect(10, 10, 20, 20), color(AccentTheme::blue), 6));
    // This point is close to the lower right corner, well off the glyph: the whole 40 by 40 square
    // takes the click.
    host.click(gear, QPoint(37, 37));
    EXPECT_EQ(runs, 1);
}

TEST(DisclosureSection, TheWholeHeaderRowTogglesAndTheContentStartsUnderTheTitle) {
    auto* content = new QWidget;
    content->setFixedSize(200, 40);
    auto* section = new DisclosureSection(QStringLiteral("Developer connection"), content);
    section->setFixedWidth(420);
    Host host(section);
    // The spy is in place before the first click, so a signal sent while the section was being
    // built is not counted.
    QSignalSpy changes(section, &DisclosureSection::expandedChanged);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(section->header());

    EXPECT_FALSE(section->isExpanded());
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(header->text(QAccessible::Value), "Collapsed");
    EXPECT_EQ(header->text(QAccessible::Description), "Toggle this section");
    EXPECT_EQ(section->header()->label().symbolDegrees, 0);
    // Collapsed, the section is exactly as tall as its header, so the hidden content leaves no
    // gap. The header itself has room for 24 pixels plus the padding of 8 above and 8 below.
    EXPECT_EQ(section->height(), section->header()->height());
    EXPECT_GE(section->header()->height(), 24 + 16);

    // This click lands 20 pixels from the right end, far from the title. The closing click further
    // down lands at x = 6, inside the left padding and before the chevron. Together they cover
    // both ends of the row.
    host.click(section->header(), QPoint(section->header()->width() - 20, section->header()->height() / 2));
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(header->text(QAccessible::Value), "Expanded");
    EXPECT_EQ(section->header()->label().symbolDegrees, 90);
    // mapTo() needs an ancestor, so this also relies on the section having taken the content in as
    // a descendant.
    const QPoint origin = content->mapTo(section, QPoint(0, 0));
    EXPECT_EQ(origin.x(), 34);
    EXPECT_EQ(origin.y(), section->header()->height() + 10);
    // The title starts where the content does: 12 padding, a 12-wide chevron, 10 spacing.
    const QRectF title =
        section->header()->label().textRect(QRectF(section->header()->rect()).adjusted(12, 8, -12, -8));
    EXPECT_NEAR(title.left(), 34, 0.5);

    host.click(section->header(), QPoint(6, section->header()->height() / 2));
    EXPECT_FALSE(section->isExpanded());
    EXPECT_FALSE(content->isVisible());
}

TEST(DisclosureSection, TheHeaderIsAQuietButtonInTheSurroundingAccent) {
    // With motion reduced, the colour can be read straight after hovering, without waiting for a
    // fade. The setting outlives the test and is put back on its last line. An ASSERT added in
    // between would return early and leave it on for the tests that follow.
    setReduceMotion(true);
    auto* section = new DisclosureSection(QStringLiteral("Recent activity & email delivery"));
    section->setFixedWidth(360);
    Host host(section);
    // The accent is set on the window and not on the section, so the header has to pick it up from
    // its surroundings.
    setEnvironmentAccent(&host.window(), AccentTheme::indigo);
    const QColor window = host.window().palette().color(QPalette::Window);
    TavoButton* header = section->header();
    EXPECT_EQ(header->emphasis(), ButtonEmphasis::quiet);
    EXPECT_COLOR_NEAR(grab(header).pixelColor(header->width() - 8, header->height() / 2), window, 1);
    host.hover(header, QPoint(header->width() - 8, header->height() / 2));
    EXPECT_COLOR_NEAR(grab(header).pixelColor(header->width() - 8, header->height() / 2),
                      over(window, faded(color(AccentTheme::indigo), 0.13)), 2);
    setReduceMotion(false);
}

TEST(SidebarSelectionAppearance, SwitchesOffTheListsOwnHighlightFromInsideARow) {
    auto* list = new QListWidget;
    list->setFixedSize(220, 120);
    for (const char* name : {"Family Photos", "Work", "Music"}) list->addItem(QString::fromUtf8(name));
    Host host(list);
    list->setCurrentRow(1);
    // Losing the focus does not deselect the row, so what remains to be measured is the
    // selection's own colour.
    list->clearFocus();  // the selection highlight alone, without a keyboard focus frame
    QApplication::processEvents();
    const QRect row = list->visualItemRect(list->item(1));
    // The probe is 4 pixels in from the right end of row 1, past its short text. It is mapped from
    // the viewport to the list because the grab is of the whole list, frame included.
    const QPoint probe = list->viewport()->mapTo(list, QPoint(row.right() - 4, row.center().y()));
    const QColor base = list->palette().color(QPalette::Base);
    const QColor highlighted = grab(list).pixelColor(probe);
    ASSERT_GT(distance(highlighted, base), 20);  // the platform highlight is there to begin with

    auto* holder = new QWidget;
    // The holder is not in any list yet when the appearance is made. It gets there through
    // setItemWidget(), so the list has to be found after that. The holder goes into row 0 while
    // the probe is in row 1, so one row's appearance must change the highlight of the whole list.
    new SidebarSelectionAppearance(holder);
    list->setItemWidget(list->item(0), holder);
    QApplication::processEvents();
    EXPECT_COLOR_NEAR(grab(list).pixelColor(probe), base, 2);
}

TEST(SidebarSelectionAppearance, OutsideAnyListItDoesNothing) {
    QWidget plain;
    const QPalette before = plain.palette();
    auto* appearance = new SidebarSelectionAppearance(&plain);
    // apply() is called directly as well, and the events are processed, so work put off by the
    // constructor has had its chance to touch the palette before it is compared.
    SidebarSelectionAppearance::apply(appearance);
    QApplication::processEvents();
    EXPECT_EQ(plain.palette(), before);
}

TEST(QuietScrollBars, ASlimThumbWithoutTrackThatFollowsTheAppearance) {
    auto* list = new QListWidget;
    // Sixty rows are far more than 120 pixels can show, so the vertical bar is needed and its
    // thumb is much shorter than the bar.
    for (int i = 0; i < 60; ++i) list->addItem(QString("Row %1").arg(i));
    list->setFrameShape(QFrame::NoFrame);
    useQuietScrollBars(list);
    useQuietScrollBars(list);  // once is enough
    Host host(list, false, QSize(200, 120));
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 10);
    const QString light = bar->styleSheet();

    // The thumb: the primary colour at a low opacity; no track and no arrows.
    const QImage image = grab(list);
    // Beside the list's viewport lies the window.
    const QColor base = host.window().palette().color(QPalette::Window);
    // x = 5 is the middle of the 10-pixel bar. The list is not scrolled, so the thumb is at the
    // top and covers y = 10. The second probe, 3 pixels above the lower end, is where an arrow
    // would be and the thumb does not reach.
    const QPoint thumb = bar->mapTo(list, QPoint(5, 10));
    EXPECT_COLOR_NEAR(image.pixelColor(thumb), composite(base, withOpacity(QColor(Qt::black), 0.22)), 6);
    const QPoint end = bar->mapTo(list, QPoint(5, bar->height() - 3));
    EXPECT_COLOR_NEAR(image.pixelColor(end), base, 3) << "no track, no arrow";

    // The bar's colours come from its style sheet, so a text that differs from the light one shows
    // that it was made anew for the dark palette.
    host.window().setPalette(appearance(true));
    list->setPalette(appearance(true));
    QApplication::processEvents();
    EXPECT_NE(bar->styleSheet(), light);
}

TEST(ActivityBar, ItsSegmentIsOnTheTrackFromTheMomentItShows) {
    auto* holder = new QWidget;
    setEnvironmentAccent(holder, AccentTheme::violet);
    auto* layout = new QVBoxLayout(holder);
    auto* bar = new ActivityBar;
    bar->setFixedWidth(300);
    layout->addWidget(bar);
    // A child hidden explicitly stays hidden when its parent is shown, so the first show() in the
    // loop is the bar's first appearance.
    bar->hide();
    Host host(holder);
    // Shown again and drawn at once, before its sweep has moved: the accent is on the track.
    for (int time = 0; time < 3; ++time) {
        bar->show();
        // The grab follows show() with no event processing between, so no timer can have moved the
        // segment. Three rounds also cover starting again after a hide.
        const QImage shown = grab(bar);
        EXPECT_TRUE(contains(shown, shown.rect(), color(AccentTheme::violet), 6));
        bar->hide();
    }
}

// A label left alone paints only when asked: a wrapped, selectable one once paid for its own
// repaint on every paint, so a window showing one never came to rest.
TEST(TextLabel, AWrappedSelectableLabelComesToRestOnceShown) {
    for (const bool selectable : {false, true}) {
        SCOPED_TRACE(selectable ? "selectable" : "plain");
        QWidget window;
        auto* label =
            new TextLabel(QStringLiteral("/media/ann/Backups/a-very-long-folder-name-without-any-blanks-in-it"),
                          systemFont(13), Colors::primary(), &window);
        label->setMaximumLines(0);
        label->setSelectable(selectable);
        label->setGeometry(0, 0, 160, 80);
        window.resize(200, 100);
        window.show();
        // The paints that come with showing the window are over after this wait and are not
        // counted.
        QTest::qWait(200);
        // The filter returns false, so the label still gets each paint event. The counter is
        // declared after the window and is destroyed first; Qt then drops it from the label's
        // filters.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        label->installEventFilter(&counter);
        QTest::qWait(300);
        // One stray paint is tolerated. A label that asks for a repaint whenever it paints would
        // collect many in 300 ms.
        EXPECT_LE(counter.paints, 1);
    }
}
