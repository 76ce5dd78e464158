// Every text reaches 4.5 : 1 against what is behind it (3 : 1 from 18 px), and every focus mark
// 3 : 1, in light and dark appearance and in every accent theme. The kit's colour rules are
// checked as a table of their own colours; the views are walked as shown, each text's colour
// against the surface the kit says it stands on, and that surface against the pixels drawn.
#include <gtest/gtest.h>

#include <map>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/FormSection.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/SymbolLabel.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ThemeTile.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "ViewStateTour.hpp"
#include "ViewTestSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/MountBanner.hpp"
#include "Window/Sidebar.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

std::string str(const QString& text) { return text.toStdString(); }

// HexArgb puts the alpha first, as in #80ff0000, so a translucent colour can be told from an
// opaque one in a failure message.
std::string nameOf(const QColor& color) { return str(color.name(QColor::HexArgb)); }

// The colour that covers most of a row of pixels: what a text stands on.
QColor commonColour(const QImage& image, const QRect& area) {
    // Only the top row of `area` is counted. A caller that wants another row passes a rectangle
    // one pixel high, as `painted` does for the middle row, while `text` passes the whole label
    // and so reads the row along its upper edge.
    std::map<QRgb, int> counts;
    // Clipping keeps `pixel` inside the image. If nothing is left, the loop does not run and the
    // result is opaque black, so callers turn away areas that are too small before they ask.
    const QRect bounded = area.intersected(image.rect());
    for (int x = bounded.left(); x <= bounded.right(); ++x) ++counts[image.pixel(x, bounded.top())];
    QRgb best = 0;
    // Starting at -1 lets the first colour win at once. The comparison is strict and the map is
    // ordered by value, so of two colours with equal counts the smaller QRgb is kept: with 40
    // pixels each of ff101010 and ffffffff the answer is ff101010.
    int most = -1;
    for (const auto& [rgb, count] : counts)
        if (count > most) most = count, best = rgb;
    // `fromRgb` drops the alpha of the pixel, so the colour can be used as an opaque background in
    // the ratios.
    return QColor::fromRgb(best);
}

// Walks what a window shows and collects every text that does not read.
class ContrastCheck {
public:
    // `where` is put before every fault, which is how a message from a loop over themes and
    // appearances can be traced to its view.
    explicit ContrastCheck(QString where) : where_(std::move(where)) {}

    void walk(QWidget* window) {
        // Pending layout and paint events have to run first, or the picture and the widget
        // geometry read below could belong to different moments.
        QApplication::processEvents();
        // One picture serves the whole walk. Widget coordinates mapped to the window are used
        // directly as pixel positions in it, so it has to hold one pixel for each logical unit.
        const QImage shown = grab(window);
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            // `findChildren` also returns dialogs and popups that have this window as parent. They
            // are windows of their own and not in the picture, so they are skipped along with
            // hidden widgets. A widget merely scrolled out of sight still counts as visible here.
            if (!widget->isVisible() || widget->window() != window) continue;
            // The `else` below keeps a TextLabel from being measured a second time as a plain
            // QLabel.
            if (auto* label = qobject_cast<TextLabel*>(widget)) text(shown, window, label);
            // Qt's own labels (an alert's title and message), measured in the pixels drawn.
            else if (auto* plain = qobject_cast<QLabel*>(widget); plain && !plain->text().trimmed().isEmpty())
                painted(shown, window, plain, plain->contentsRect(), plain->text(),
                        Contrast::minimumFor(plain->font()));
            // `this->` is needed because the local variable hides the method of the same name.
            if (auto* button = qobject_cast<TavoButton*>(widget)) this->button(shown, window, button);
            // Texts the kit paints itself, measured in the pixels drawn.
            auto* push = qobject_cast<QPushButton*>(widget);
            // A TavoButton is left out because `button` has already judged it from its look. What
            // is measured here gets no minimum of its own and so has to meet the stricter one for
            // small text, with the class name standing in for the text in a fault.
            if ((push && !qobject_cast<TavoButton*>(widget) && !push->text().isEmpty()) ||
                qobject_cast<PopUpPicker*>(widget) || qobject_cast<SegmentedControl*>(widget) ||
                qobject_cast<ThemeTile*>(widget))
                painted(shown, window, widget, widget->rect(), QString::fromLatin1(widget->metaObject()->className()));
            if (auto* list = qobject_cast<QListView*>(widget)) {
                // Row rectangles are in viewport coordinates, which is why the viewport and not
                // the list is handed on. Rows scrolled out of it have no visible part and drop out
                // in `painted`.
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    // The lower line of a sidebar row (its schedule or stopped state), right of its tile.
                    const QRect rect = list->visualRect(list->model()->index(row, 0));
                    // For a row 200 wide and 48 high this leaves a strip 200 - 52 - 8 = 140 wide
                    // and 48 - 24 - 8 = 16 high. A row of 26 would leave 13 - 8 = 5, which
                    // `painted` passes over as too low.
                    painted(shown, window, list->viewport(), rect.adjusted(52, rect.height() / 2, -8, -8),
                            list->model()->index(row, 0).data().toString());
                }
            }
        }
    }

    const QStringList& faults() const { return faults_; }
    // Counts texts examined, whether they passed or not, so that a caller can tell a clean walk
    // from one that found nothing to look at.
    int texts() const { return texts_; }

private:
    void fault(const QString& what) { faults_ << where_ + ": " + what; }

    // The part of `widget` the window shows, in the window's coordinates.
    static QRect shownRect(QWidget* window, QWidget* widget) {
        // The visible region is already clipped by the parents, such as a scroll area. A widget
        // entirely out of sight gives a null rectangle, which callers recognise by its size.
        const QRegion visible = widget->visibleRegion();
        if (visible.isEmpty()) return {};
        const QRect local = visible.boundingRect();
        return QRect(widget->mapTo(window, local.topLeft()), local.size());
    }

    void text(const QImage& shown, QWidget* window, TextLabel* label) {
        if (label->fullText().trimmed().isEmpty()) return;
        // Counted before the pixel checks, so a label that is scrolled away is still judged by its
        // computed colours and only the checks against the picture are skipped.
        ++texts_;
        const QColor behind = backdrop(label);
        // The label's colour may be translucent, and a contrast ratio only has meaning between the
        // colours that end up on screen, so it is laid over the backdrop first.
        const QColor colour = composite(behind, label->shownColor());
        const double minimum = Contrast::minimumFor(label->font());
        const double ratio = Contrast::ratio(colour, behind);
        // The 0.01 absorbs rounding to whole colour steps: against 4.5 a ratio of 4.495 passes and
        // 4.48 is a fault.
        if (ratio < minimum - 0.01)
            fault(QStringLiteral("\"%1\" reads at %2 : 1 (%3 on %4)")
                      .arg(label->fullText().left(60))
                      .arg(ratio, 0, 'f', 2)
                      .arg(colour.name(), behind.name()));
        // What the kit takes the label to stand on is what is drawn there.
        const QRect area = shownRect(window, label);
        // The background is read from the top row of the area, which lies above the glyphs only
        // while the label's real upper edge is in view. With its top 5 pixels scrolled away, that
        // row would run through the letters, so the label is left to the computed check above.
        if (area.width() < 4 || area.height() < 4 || area.top() != label->mapTo(window, QPoint(0, 0)).y()) return;
        const QColor drawn = commonColour(shown, area);
        // A small distance is allowed for rounding when translucent layers are blended. A larger
        // one means that the ratio above was computed against the wrong surface, even if it
        // passed.
        if (distance(drawn, behind) > 3)
            fault(QStringLiteral("\"%1\" stands on %2, not on %3 as the kit takes it")
                      .arg(label->fullText().left(60), drawn.name(), behind.name()));
        // This catches a label whose colour is right on paper but which is painted differently.
        // Thin antialiased strokes may never reach the full text colour, so nine tenths of the
        // minimum is enough: 4.05 for 4.5, and 2.7 for 3.
        const QColor ink = extremePixel(shown, area, drawn);
        if (Contrast::ratio(ink, drawn) < minimum * 0.9)
            fault(QStringLiteral("\"%1\" is drawn at %2 : 1")
                      .arg(label->fullText().left(60))
                      .arg(Contrast::ratio(ink, drawn), 0, 'f', 2));
    }

    // The most contrasting pixel of `area` of the widget against the colour most of its middle
    // row shows: a text drawn there reads (antialiasing keeps a little of it from the glyphs).
    void painted(const QImage& shown, QWidget* window, QWidget* widget, const QRect& area, const QString& what,
                 double minimum = Contrast::text) {
        // `area` is in the widget's own coordinates, as is the visible region. Only after both are
        // intersected is the result mapped to the window.
        const QRect visible = widget->visibleRegion().boundingRect().intersected(area);
        if (visible.width() < 8 || visible.height() < 6) return;
        ++texts_;
        const QRect inWindow(widget->mapTo(window, visible.topLeft()), visible.size());
        // The middle row is taken because these widgets paint their own fill and edges, so the top
        // row could show a border. The background still wins the count as long as the glyphs cover
        // less of that row than it does.
        const QColor behind = commonColour(shown, QRect(inWindow.left(), inWindow.center().y(), inWindow.width(), 1));
        const QColor ink = extremePixel(shown, inWindow, behind);
        if (Contrast::ratio(ink, behind) < minimum * 0.9)
            fault(QStringLiteral("%1 is drawn at %2 : 1 (%3 on %4)")
                      .arg(what.left(60))
                      .arg(Contrast::ratio(ink, behind), 0, 'f', 2)
                      .arg(ink.name(), behind.name()));
    }

    void button(const QImage& shown, QWidget* window, TavoButton* button) {
        if (button->text().isEmpty()) return;
        ++texts_;
        const TavoButton::Look look = button->targetLook();
        const QColor behind = backdrop(button);
        // The order follows the layers: the fill over what is behind the button, the overlay over
        // the fill, and then the whole mixed with the background by the opacity. Changing the
        // order gives another colour as soon as one layer is translucent.
        const QColor surface = mix(behind, composite(composite(behind, look.fill), look.overlay), look.opacity);
        const double ratio = Contrast::ratio(look.text, surface);
        // Button labels are held to the limit for small text whatever the size of their font.
        if (ratio < Contrast::text - 0.01)
            fault(QStringLiteral("button \"%1\" reads at %2 : 1").arg(button->text()).arg(ratio, 0, 'f', 2));
        const QRect area = shownRect(window, button);
        // The sample point below is counted from the left edge and the middle of the whole button,
        // so a button that is partly clipped is not sampled.
        if (area.size() != button->size()) return;
        // Six pixels in at half height is past the edge and away from the corners, so the pixel
        // should show the bare fill.
        const QColor fill = shown.pixelColor(area.left() + 6, area.center().y());
        if (distance(fill, surface) > 3)
            fault(
                QStringLiteral("button \"%1\" is filled %2, not %3").arg(button->text(), fill.name(), surface.name()));
    }

    QString where_;
    QStringList faults_;
    int texts_ = 0;
};

// A unit in every theme, one whose account is disconnected, a failed run with its message.
class ViewContrast : public ::testing::Test {
protected:
    void SetUp() override {
        // `copy_file` throws if the target exists. This works because the fixture, and `env` with
        // it, is built anew for each test.
        fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
        env.environment.rcloneCandidates = {};  // the missing-rclone notice in the settings
        AppConfiguration configuration;
        GoogleAccount sender = bob();
        sender.canSendEmail = true;
        configuration.accounts = {ann(), sender};
        // One unit for each theme, so that a walk over the units is also a walk over the themes.
        // Each has a failed run with both messages set, which gives the history its longest and
        // most coloured texts.
        for (const AccentTheme theme : accentThemes) {
            SyncUnit unit = makeUnit(title(theme) + " Photos", "sub-ann", env.folder / ("Disk " + title(theme)));
            unit.theme = theme;
            configuration.units.push_back(unit);
            RunRecord failed = makeRun(unit, RunOutcome::failed, true, false);
            failed.detail = "rclone could not download this batch. Check connectivity and try again.";
            failed.emailError = "The Gmail account needs to be reconnected.";
            configuration.runs.push_back(failed);
        }
        configuration.units.push_back(makeUnit("Old Laptop", "sub-bob", env.folder / "Disk Old"));
        env.writeConfiguration(configuration);
        // Only the first account gets a token. The second stays in the configuration without one,
        // which makes "Old Laptop" the unit with the disconnected account. Configuration and token
        // are both written before the store is made from them.
        storeToken(ann(), driveScope());
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
    }

    void settleViews() {
        // Events run before and after the store settles: the first rounds let views start their
        // work, and the last lets them show what the store came to. A failed assertion here leaves
        // only this helper, and the calling test goes on.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        ASSERT_TRUE(settle(*store));
        QApplication::processEvents();
    }

    void expectReadable(const ContrastCheck& check) {
        EXPECT_TRUE(check.faults().empty()) << str(check.faults().join('\n'));
        // At least six texts must have been examined, otherwise an empty or unfinished view would
        // pass for want of faults.
        EXPECT_GT(check.texts(), 5);
    }

    // Declared before the store so that it is destroyed after it: the store never outlives the
    // environment it was made from.
    AppTestEnvironment env;
    std::unique_ptr<AppStore> store;
};

}  // namespace

TEST(ContrastRules, EveryTextColourOfTheKitReadsOnEverySurfaceOfTheKitInEveryThemeAndAppearance) {
    for (const bool dark : {false, true}) {
        const QPalette palette = appearance(dark);
        const QColor window = palette.color(QPalette::Window);
        for (const AccentTheme theme : accentThemes) {
            SCOPED_TRACE(title(theme) + (dark ? " dark" : " light"));
            const QColor accent = color(theme);
            // The surfaces the kit paints text on, from its own colours.
            const std::vector<std::pair<const char*, QColor>> surfaces{
                {"window", window},
                {"sidebar", Sidebar::background(palette)},
                {"selected row", composite(Sidebar::background(palette), Sidebar::selectionFill(palette))},
                {"form box", composite(window, FormSection::boxFill(palette))},
                {"mount banner", composite(window, MountBanner::fill(palette))},
                {"accent card", composite(window, withOpacity(accent, 0.055))},
                {"accent disc", composite(window, withOpacity(accent, 0.1))},
                {"control", palette.color(QPalette::Base)},
            };
            // These keep their alpha and are blended over each surface when used, whereas the
            // surfaces above are blended beforehand because a ratio needs an opaque background.
            const std::vector<std::pair<const char*, QColor>> colours{
                {"primary", hierarchical(palette, Hierarchy::primary)},
                {"secondary", hierarchical(palette, Hierarchy::secondary)},
                {"tertiary", hierarchical(palette, Hierarchy::tertiary)},
                {"Style.secondary", Style::secondary(palette)},
                {"alert", Style::alert()},
                {"success", Style::success()},
                {"orange", systemOrange(palette)},
                {"red", systemRed(palette)},
                {"ink", ink(theme, palette)},
                {"e-mail off", EmailStatusLine::colorFor(RunEmailStatus::Tone::off)(palette)},
            };
            for (const auto& [surfaceName, surface] : surfaces) {
                for (const auto& [colourName, colour] : colours) {
                    // Both limits are tried for each pair, which makes 8 surfaces x 10 colours x 2
                    // limits = 160 checks per theme and appearance.
                    for (const double minimum : {Contrast::text, Contrast::largeText}) {
                        const QColor text = readable(colour, surface, minimum);
                        const double ratio = Contrast::ratio(composite(surface, text), surface);
                        EXPECT_GE(ratio, minimum - 0.01) << colourName << " on " << surfaceName;
                        // A colour that reads already is kept as it is.
                        if (Contrast::ratio(composite(surface, colour), surface) >= minimum) {
                            // Suppose a colour stands at 3.2 on a surface: for large text it must
                            // come back untouched, for small text it must change. No tolerance is
                            // used in the condition, so a colour at 4.495 may be adjusted without
                            // failing.
                            EXPECT_EQ(text, colour) << colourName << " on " << surfaceName;
                        }
                    }
                }
                // The focus ring in the theme beside that surface.
                EXPECT_GE(Contrast::ratio(composite(surface, focusRing(accent, surface)), surface),
                          Contrast::focusRing - 0.01)
                    << "ring on " << surfaceName;
            }
        }
    }
}

TEST(ContrastRules, EveryButtonLabelReadsOnItsFillInEveryEmphasisStateThemeAndAppearance) {
    for (const bool dark : {false, true}) {
        const QPalette palette = appearance(dark);
        const QColor window = palette.color(QPalette::Window);
        for (const AccentTheme theme : accentThemes) {
            for (const ButtonEmphasis emphasis : {ButtonEmphasis::primary, ButtonEmphasis::secondary,
                                                  ButtonEmphasis::quiet, ButtonEmphasis::destructive}) {
                // Buttons stand on the plain window or on a card tinted with the accent, the same
                // 0.055 tint as "accent card" in the surface table.
                for (const QColor behind : {window, composite(window, withOpacity(color(theme), 0.055))}) {
                    // State 0 is the plain button, 3 is focused and 4 is disabled. At most one
                    // flag is set at a time, and the numbers do not follow the order of the
                    // arguments: state 3 is passed before state 2. Disabled labels have to read as
                    // well.
                    for (int state = 0; state < 5; ++state) {
                        const bool enabled = state != 4;
                        const TavoButton::Look look = TavoButton::lookFor(emphasis, theme, palette, enabled, state == 1,
                                                                          state == 3, state == 2, false, behind);
                        // The same layering as in `ContrastCheck::button`. The two have to stay in
                        // step, or the table and the views would be judged by different surfaces.
                        const QColor surface =
                            mix(behind, composite(composite(behind, look.fill), look.overlay), look.opacity);
                        SCOPED_TRACE(title(theme) + (dark ? " dark" : " light") + " emphasis " +
                                     std::to_string(static_cast<int>(emphasis)) + " state " + std::to_string(state));
                        EXPECT_GE(Contrast::ratio(look.text, surface), Contrast::text - 0.01)
                            << nameOf(look.text) << " on " << nameOf(surface);
                        if (state == 3) {
                            // Focused: the ring beside what it marks, and inside a filled button.
                            const bool filled =
                                emphasis == ButtonEmphasis::primary || emphasis == ButtonEmphasis::destructive;
                            // The border of a filled button is seen against what lies around it,
                            // that of the others against their own surface.
                            EXPECT_GE(Contrast::ratio(composite(filled ? behind : surface, look.border),
                                                      filled ? behind : surface),
                                      Contrast::focusRing - 0.01);
                            if (filled) {
                                EXPECT_GE(Contrast::ratio(composite(surface, look.ring), surface),
                                          Contrast::focusRing - 0.01);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(ViewContrast, TheWindowReadsInEveryThemeAndAppearance) {
    for (const bool dark : {false, true}) {
        // Declared before the host so that the appearance is still in force while the window is
        // torn down.
        const ScopedAppearance whole(dark);
        auto* view = new ContentView(*store);
        WindowHost host(view, {1060, 740}, dark);
        for (const SyncUnit& unit : store->configuration().units) {
            UnitDetailView* pane = showUnitWithHistory(*store, *view, unit.id);
            ASSERT_NE(pane, nullptr);
            // Both messages are set once the unit's pane is open, and `settleViews` then gives the
            // window time to take them up before it is grabbed.
            store->setDestinationIssue(
                "The backup destination is unavailable or its identity changed. Reconnect the "
                "original disk or NAS share.");
            store->setMountIssue("This snapshot is no longer mounted. Recovery will clean it up safely.");
            settleViews();
            // The pane at its top, and scrolled to its end.
            for (const bool end : {false, true}) {
                // The first pass does not scroll and relies on the pane opening at its top. The
                // second brings the remove button into view, so that labels lower down also get
                // their pixel checks.
                if (end) pane->scrollArea()->ensureWidgetVisible(pane->removeButton());
                settleViews();
                ContrastCheck check(
                    QString::fromStdString(unit.name + (dark ? " dark" : " light") + (end ? " end" : "")));
                check.walk(&host.window());
                expectReadable(check);
            }
        }
        store->setSelectedUnitID(std::nullopt);
        settleViews();
        ContrastCheck welcome(dark ? "welcome dark" : "welcome light");
        welcome.walk(&host.window());
        expectReadable(welcome);
    }
}

TEST_F(ViewContrast, TheSheetsReadInLightAndDark) {
    // Summaries are off: the backup sheet shows its dimmed caption and its link.
    for (const bool dark : {false, true}) {
        const ScopedAppearance whole(dark);
        SheetHost host(dark);
        auto* newUnit = host.open(new NewUnitView(*store, &host.window()));
        newUnit->setPalette(appearance(dark));
        settleViews();
        ContrastCheck sheet(dark ? "new backup dark" : "new backup light");
        // The walk keeps only widgets whose `window()` is the one it is given, so the sheet itself
        // has to be passed and not the host's window.
        sheet.walk(newUnit);
        expectReadable(sheet);
        newUnit->reject();

        for (const int tab : {0, 1, 2}) {
            // Chosen before the view is built, so that it opens on this tab.
            store->setSettingsTab(tab);
            auto* settings = host.open(new PreferencesView(*store, &host.window()));
            settings->setPalette(appearance(dark));
            // The content of a closed section is hidden and the walk would skip it without a
            // fault, so every section is opened before the views settle.
            for (auto* section : settings->findChildren<DisclosureSection*>()) section->setExpanded(true);
            settleViews();
            ContrastCheck check(QStringLiteral("settings %1 %2").arg(tab).arg(dark ? "dark" : "light"));
            check.walk(settings);
            expectReadable(check);
            settings->reject();
        }
        for (const SyncUnit& unit : store->configuration().units) {
            auto* options = host.open(new UnitSettingsView(*store, unit, &host.window()));
            options->setPalette(appearance(dark));
            settleViews();
            ContrastCheck check(QString::fromStdString("backup settings " + unit.name + (dark ? " dark" : " light")));
            check.walk(options);
            expectReadable(check);
            options->reject();
        }
    }
}

// Where something is amiss (paused backups, a destination gone, alerts that say where files are
// or what to import, settings without a client or a login entry, the quit question after the
// run, a backup being created), in light and dark, in the theme with the faintest colour.
TEST(ContrastTour, EveryPlaceMetWhenSomethingIsAmissReadsInLightAndDark) {
    for (const bool dark : {false, true}) {
        StateTour tour(dark, "Photos", AccentTheme::sunshine);
        int place = 0;
        tour.all([&](QWidget& shown, const std::string& where) {
            ContrastCheck check(QString::fromStdString(where + (dark ? " dark" : " light")));
            check.walk(&shown);
            EXPECT_TRUE(check.faults().empty()) << str(check.faults().join('\n'));
            // Two texts are enough here, unlike in `expectReadable`, since an alert may show
            // little more than a title and a message.
            EXPECT_GE(check.texts(), 2) << where;
            ++place;
            // Saved whether or not the checks passed, since an EXPECT does not stop the callback.
            // The third place in dark is written to Tour-3-Dark.png.
            shown.grab().save(QString::fromStdString(
                (artifacts() / ("Tour-" + std::to_string(place) + (dark ? "-Dark" : "") + ".png")).string()));
        });
        // Guards against a tour that skips places without notice. A place added to the tour or
        // taken from it has to be counted here too.
        EXPECT_EQ(place, 9);
    }
}

// Symbols and fills are drawn in their own colours, the text beside them in one that reads: a
// secondary symbol stays at the appearance's secondary level while its label is made readable.
TEST(ContrastRules, SymbolsAndFillsKeepTheirColoursWhileTheTextBesideThemReads) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = appearance(dark);
        const std::vector<std::pair<const char*, QColor>> colours{
            {"secondary", hierarchical(palette, Hierarchy::secondary)},
            {"tertiary", hierarchical(palette, Hierarchy::tertiary)},
            {"orange", systemOrange(palette)},
            {"alert", Style::alert()},
            {"sunshine", color(AccentTheme::sunshine)},
        };
        auto* root = new QWidget;
        auto* layout = new QVBoxLayout(root);
        std::vector<SymbolLabel*> labels;
        for (const auto& [name, colour] : colours) {
            // Each label gets its colour unadjusted. `labels` is filled in the order of `colours`,
            // and the loop below pairs them by index.
            labels.push_back(new SymbolLabel(QStringLiteral("externaldrive"), QString::fromLatin1(name), systemFont(13),
                                             Colors::fixed(colour)));
            layout->addWidget(labels.back());
        }
        Host host(root, dark);
        const QColor window = palette.color(QPalette::Window);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const auto& [name, colour] = colours[i];
            SCOPED_TRACE(name);
            SymbolView* symbol = labels[i]->symbolView();
            EXPECT_EQ(symbol->shownColor(), colour);
            // The symbol's most covered pixel is its own colour over the window.
            const QImage picture = grab(symbol);
            // The tolerance is wide because a thin symbol may have no pixel that is covered
            // completely.
            EXPECT_COLOR_NEAR(extremePixel(picture, picture.rect(), window), composite(window, colour), 12);
            TextLabel* text = labels[i]->textLabel();
            EXPECT_GE(Contrast::ratio(composite(window, text->shownColor()), window), Contrast::text - 0.01);
        }
        // The light secondary text is drawn a step past the least that reads, so that a caption
        // dimmed to half of it stays lighter (the dark one reads as it is).
        const QColor secondary = hierarchical(palette, Hierarchy::secondary);
        const double text = Contrast::ratio(composite(window, readable(secondaryText(palette), window)), window);
        const double dimmed = Contrast::ratio(composite(window, readable(withOpacity(secondary, 0.5), window)), window);
        EXPECT_GE(dimmed, Contrast::text - 0.01);
        // If the dimmed caption comes out at 4.5, the normal secondary text must be above 5.0,
        // otherwise the two could no longer be told apart.
        EXPECT_GT(text, dimmed + 0.5);
        if (dark) {
            EXPECT_EQ(textColor(secondary, palette), secondary);
        }
        for (const Hierarchy level : {Hierarchy::primary, Hierarchy::tertiary, Hierarchy::quaternary}) {
            // Only the secondary level may be shifted by `textColor`; the other levels pass
            // through unchanged in both appearances.
            EXPECT_EQ(textColor(hierarchical(palette, level), palette), hierarchical(palette, level));
        }
    }
}
