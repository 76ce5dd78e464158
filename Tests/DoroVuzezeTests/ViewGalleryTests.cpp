// Renders every control of the style kit, in every theme and in light and dark appearance,
// into one picture per theme under the build folder's Artifacts, for a person to look at. The
// assertions probe a few pixels of each picture, never the picture as a whole.
#include <gtest/gtest.h>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/HoverSurfaces.hpp"
#include "Kit/Motion.hpp"
#include "Kit/SettingsGear.hpp"
#include "Kit/Shapes.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ThemeSelection.hpp"
#include "Kit/ThemeTile.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/DriveLink.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Model/SyncUnit.hpp"
#include "ViewTestSupport.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/InfoCell.hpp"
#include "Window/StorageMetric.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// The order is that of the columns in buttonGrid, which casts a column number to a Pose; a change
// here needs the same change in its captions.
enum class Pose { rest, hovered, pressed, focused, disabled };

TextLabel* caption(const QString& text, QWidget* parent) {
    return new TextLabel(text, tracked(systemFont(10, QFont::DemiBold), 1.8), Colors::secondary(), parent);
}

// Delivers the enter event directly and at once, so a hover look needs no real pointer. Nothing
// here sends a leave event afterwards, and so several widgets can look hovered in the same
// picture.
void enter(QWidget* widget) {
    QEnterEvent event(QPointF(widget->rect().center()), QPointF(widget->rect().center()), QPointF());
    QApplication::sendEvent(widget, &event);
}

// What buildPanel hands to render and to the test. The other pointers are to widgets inside
// `root`, so they are valid only as long as it lives.
struct Panel {
    QWidget* root;
    std::vector<QWidget*> focused;  // drawn focused one at a time
    TavoButton* primaryAtRest = nullptr;
};

// A row of controls, 12 apart.
QHBoxLayout* row(QWidget*& widget) {
    // The new widget goes out through the reference and has no parent yet; the caller has to place
    // it in a layout. The returned layout belongs to that widget.
    widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

QWidget* section(const QString& title, QWidget* body, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(caption(title, box));
    body->setParent(box);
    layout->addWidget(body);
    return box;
}

// Fills a grid of four emphases by five poses. Row 0 and column 0 hold the captions, so the button
// for r and c sits at r + 1, c + 1: the disabled destructive one, r 3 and c 4, is in row 4, column
// 5. The buttons that need more than a fixed look are noted in `panel`.
QWidget* buttonGrid(Panel& panel, AccentTheme theme) {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(14);
    layout->setVerticalSpacing(10);
    const std::array<QString, 5> poses{"Rest", "Hover", "Pressed", "Focused", "Disabled"};
    for (int c = 0; c < 5; ++c)
        layout->addWidget(new TextLabel(poses[static_cast<std::size_t>(c)], systemFont(11), Colors::tertiary()), 0,
                          c + 1);
    const std::array<std::pair<ButtonEmphasis, QString>, 4> rows{{{ButtonEmphasis::primary, "Back up now"},
                                                                  {ButtonEmphasis::secondary, "Explore"},
                                                                  {ButtonEmphasis::quiet, "Cancel"},
                                                                  {ButtonEmphasis::destructive, "Reconnect"}}};
    const std::array<QString, 4> names{"primary", "secondary", "quiet", "destructive"};
    for (int r = 0; r < 4; ++r) {
        layout->addWidget(new TextLabel(names[static_cast<std::size_t>(r)], systemFont(11), Colors::secondary()), r + 1,
                          0);
        for (int c = 0; c < 5; ++c) {
            auto* button = new TavoButton(rows[static_cast<std::size_t>(r)].second,
                                          rows[static_cast<std::size_t>(r)].first, theme);
            layout->addWidget(button, r + 1, c + 1, Qt::AlignLeft);
            switch (static_cast<Pose>(c)) {
                case Pose::rest:
                    // Only the primary row is kept, as the test later probes this one button for
                    // the theme's colours.
                    if (r == 0) panel.primaryAtRest = button;
                    break;
                case Pose::hovered: enter(button); break;
                case Pose::pressed:
                    // A press by pointer happens on a hovered button, so the pressed look is set
                    // on top of the hover.
                    enter(button);
                    button->setDown(true);
                    break;
                // Only one widget of a window can have the focus at a time. These four are
                // therefore left at rest here, and render() draws each of them focused in turn.
                case Pose::focused: panel.focused.push_back(button); break;
                case Pose::disabled: button->setEnabled(false); break;
            }
        }
    }
    return grid;
}

// Shows the label's variants in two rows: a leading symbol, a trailing symbol, a busy button that
// is disabled as well, and buttons of a symbol alone. The stretch that ends each row keeps the
// buttons at the left, at their own widths.
QWidget* labelRow(AccentTheme theme) {
    QWidget* first = nullptr;
    QWidget* second = nullptr;
    QHBoxLayout* layout = row(first);
    QHBoxLayout* secondLayout = row(second);
    auto* backUp = new TavoButton(QStringLiteral("Back up now"), ButtonEmphasis::primary, theme);
    backUp->setSymbol(QStringLiteral("arrow.clockwise"));
    backUp->setLabelPadding(QMarginsF(8, 3, 8, 3));
    auto* explore = new TavoButton(QStringLiteral("Explore snapshot"), ButtonEmphasis::secondary, theme);
    explore->setSymbol(QStringLiteral("folder"));
    explore->setLabelPadding(QMarginsF(0, 3, 0, 3));
    auto* connect = new TavoButton(QStringLiteral("Create your first backup"), ButtonEmphasis::primary, theme);
    connect->setTrailingSymbol(QStringLiteral("arrow.right"));
    connect->label().spacing = 10;
    connect->setLabelPadding(QMarginsF(12, 7, 12, 7));
    auto* waiting = new TavoButton(QStringLiteral("Waiting for Google…"), ButtonEmphasis::primary, theme);
    waiting->label().spacing = 10;
    waiting->setBusy(true);
    waiting->setLabelPadding(QMarginsF(12, 7, 12, 7));
    waiting->setEnabled(false);
    auto* plus = new TavoButton(QString(), ButtonEmphasis::quiet, theme);
    plus->setSymbol(QStringLiteral("plus"));
    // This writes straight into the button's label, so labelChanged() has to follow for the button
    // to take the new minimum size into account.
    plus->label().minimumSize = QSizeF(0, 18);
    plus->labelChanged();
    plus->setToolTip(QStringLiteral("New backup"));
    auto* close = new TavoButton(QString(), ButtonEmphasis::quiet, theme);
    close->setSymbol(QStringLiteral("xmark"));
    close->label().minimumSize = QSizeF(16, 24);
    close->labelChanged();
    enter(close);
    auto* eject = new TavoButton(QString(), ButtonEmphasis::secondary, theme);
    eject->setSymbol(QStringLiteral("eject"));
    for (QWidget* w : std::initializer_list<QWidget*>{backUp, explore, plus, close, eject})
        layout->addWidget(w, 0, Qt::AlignVCenter);
    for (QWidget* w : std::initializer_list<QWidget*>{connect, waiting})
        secondLayout->addWidget(w, 0, Qt::AlignVCenter);
    layout->addStretch();
    secondLayout->addStretch();
    auto* both = new QWidget;
    auto* rows = new QVBoxLayout(both);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(first);
    rows->addWidget(second);
    return both;
}

QWidget* borderlessRow(AccentTheme theme) {
    QWidget* widget = nullptr;
    QHBoxLayout* layout = row(widget);
    auto* gear = new SettingsGear;
    auto* gearHovered = new SettingsGear;
    enter(gearHovered);
    layout->addWidget(gear);
    layout->addWidget(gearHovered);
    // The three menu buttons differ only by pose: 0 is at rest, 1 hovered, 2 disabled. Each menu
    // is made as a child of its button and goes with it.
    for (int i = 0; i < 3; ++i) {
        auto* menu = new BorderlessButton;
        menu->setSymbol(QStringLiteral("ellipsis"));
        menu->setFrameSize(QSizeF(44, 40));
        menu->setMenu(new QMenu(menu));
        menu->setForeground(Colors::secondary());
        MenuHoverSurface::apply(menu, theme);
        if (i == 1) enter(menu);
        if (i == 2) menu->setEnabled(false);
        layout->addWidget(menu);
    }
    auto footer = [&](const QString& text, ColorRule rule, bool hovered) {
        auto* button = new BorderlessButton(text);
        button->label().padding = QMarginsF(6, 5, 6, 5);
        button->labelChanged();
        // An empty rule leaves the button's own foreground in place, as the "Save" button shows.
        if (rule) button->setForeground(rule);
        SubtleNativeHover::apply(button);
        if (hovered) enter(button);
        layout->addWidget(button);
    };
    footer(QStringLiteral("Cancel"), Colors::primary(), false);
    footer(QStringLiteral("Cancel"), Colors::primary(), true);
    footer(QStringLiteral("Save"), {}, true);
    // The red is passed as a rule and not as a fixed colour, so it is worked out from the palette
    // it is given and can differ between light and dark.
    footer(
        QStringLiteral("Remove backup…"), [](const QPalette& p) { return systemRed(p); }, false);
    layout->addStretch();
    return widget;
}

QWidget* themeGrid(AccentTheme selected, QObject* owner) {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // One selection is shared by all the tiles, which is how they agree on the chosen theme. It is
    // handed `owner`, the panel's root in buildPanel, and not the grid.
    auto* selection = new ThemeSelection(selected, owner);
    int i = 0;
    for (const AccentTheme theme : accentThemes) {
        auto* tile = new ThemeTile(theme, selection);
        // Four tiles to a row: tile 5 goes to row 1, column 1.
        layout->addWidget(tile, i / 4, i % 4);
        // Hovers one tile three places after the selected one, wrapping at 8: for a selected value
        // of 6 it is tile (6 + 3) % 8 = 1. The first test keeps the hover off the selected tile.
        // The 8 has to follow the number of themes.
        if (theme != selected && i == (static_cast<int>(selected) + 3) % 8) enter(tile);
        ++i;
    }
    return grid;
}

// Sample texts for each tone, first the full sentence and then the short form. The switch has no
// default, so a compiler that checks enum switches can point out a tone added later; the empty
// status after it is for a value outside the four.
RunEmailStatus emailStatus(RunEmailStatus::Tone tone) {
    switch (tone) {
        case RunEmailStatus::Tone::sent: return {"Email summary sent 9:41 AM", "Emailed 9:41 AM", tone};
        case RunEmailStatus::Tone::pending: return {"Waiting for the daily summary", "In the daily summary", tone};
        case RunEmailStatus::Tone::problem:
            return {"Email summary failed: The Gmail account needs to be reconnected.", "Email failed", tone};
        case RunEmailStatus::Tone::off: return {"No email — summaries are off for this backup", "No email", tone};
    }
    return {};
}

// Shows both states of a section: the first is closed and has no content, the second is expanded
// over one status line for each tone.
QWidget* disclosures() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new DisclosureSection(QStringLiteral("Developer connection")));
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    for (const auto tone : {RunEmailStatus::Tone::sent, RunEmailStatus::Tone::pending, RunEmailStatus::Tone::problem,
                            RunEmailStatus::Tone::off})
        lines->addWidget(new EmailStatusLine(emailStatus(tone), false));
    auto* open = new DisclosureSection(QStringLiteral("Recent activity & email delivery"), content);
    open->setExpanded(true);
    layout->addWidget(open);
    return box;
}

// Two storage figures on a tinted card, one very large and one of zero bytes, so the picture shows
// how both ends of the range are written.
class StorageCard : public QWidget {
public:
    explicit StorageCard(AccentTheme theme) : theme_(theme) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(24);
        layout->addWidget(new StorageMetric(QStringLiteral("TOTAL BACKUP DATA"), 18'734'221'902,
                                            QStringLiteral("All retained versions · deduplicated")));
        auto* divider = new QFrame;
        divider->setFixedWidth(1);
        divider->setStyleSheet(QStringLiteral("background: rgba(128,128,128,70);"));
        layout->addWidget(divider);
        layout->addWidget(
            new StorageMetric(QStringLiteral("LATEST SNAPSHOT"), 0, QStringLiteral("Full size when restored")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A widget paints before its children do, so this faint fill, 4 per cent of the theme's
        // colour, lies behind the figures and the divider.
        fillContinuous(painter, QRectF(rect()), 14, withOpacity(color(theme_), 0.04));
    }

private:
    AccentTheme theme_;
};

QWidget* infoCells(AppStore& store) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(20);
    // In the store's accent, as the detail pane shows them.
    setEnvironmentAccent(row, store.accent());
    // Holds the store by reference and is passed on to each cell, so the store must outlive the
    // row. The test makes the store before the panel's host, which is therefore destroyed first.
    const auto open = [&store](const std::string& address) { store.openWebPage(address); };
    // Only the origin cell gets a link; the other two are given none, so the row shows a cell with
    // a link beside cells without.
    const auto link = DriveLink::folder(DriveLocation{"1AbCdEfGh", "Family Photos", std::nullopt}, "ann@example.com");
    layout->addWidget(new InfoCell("ORIGIN", "Family Photos", "Folder in My Drive", "folder", link, open), 1,
                      Qt::AlignTop);
    layout->addWidget(
        new InfoCell("DESTINATION", "Backups", "/media/ann/Archive Disk/Backups", "externaldrive", std::nullopt, open),
        1, Qt::AlignTop);
    layout->addWidget(
        new InfoCell("SCHEDULE", "Daily at 09:00", "Next snapshot in 3 hours 12 minutes", "clock", std::nullopt, open),
        1, Qt::AlignTop);
    return row;
}

QWidget* emailLines() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(24);
    layout->setVerticalSpacing(6);
    int r = 0;
    for (const auto tone : {RunEmailStatus::Tone::sent, RunEmailStatus::Tone::pending, RunEmailStatus::Tone::problem,
                            RunEmailStatus::Tone::off}) {
        // Each tone takes one row, with the two forms of the line side by side for comparison.
        layout->addWidget(new EmailStatusLine(emailStatus(tone), false), r, 0);
        layout->addWidget(new EmailStatusLine(emailStatus(tone), true), r, 1);
        ++r;
    }
    return grid;
}

class SymbolSheet : public QWidget {
public:
    // Adding 8 before dividing by 9 rounds the row count up: 20 names give 28 / 9 = 3 rows, 186
    // high. The 9 columns and the height of 62 are used again in paintEvent, and the last row
    // would be cut off or leave a gap if they differed.
    SymbolSheet() { setFixedHeight(((Symbols::names().size() + 8) / 9) * 62); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QStringList names = Symbols::names();
        const double cell = width() / 9.0;
        // Looked up when painting, not in the constructor: only then does the sheet stand inside
        // the panel whose accent buildPanel has set.
        const QColor symbolColor = ink(environmentAccent(this));
        painter.setFont(systemFont(8));
        for (int i = 0; i < names.size(); ++i) {
            // Symbol 10 falls in column 1 of row 1, so its box starts one cell from the left and
            // 62 down. The symbol takes the upper part of the box, from 4 to 30, and its name the
            // part from 32 to 60.
            const QRectF box((i % 9) * cell, (i / 9) * 62, cell, 62);
            Symbols::draw(painter, QRectF(box.left(), box.top() + 4, cell, 26), names[i], Symbols::side(17),
                          symbolColor);
            painter.setPen(hierarchical(palette(), Hierarchy::tertiary));
            QString shown = names[i];
            // Names of up to 24 characters stay whole; one of 25 becomes its first 22 and an
            // ellipsis.
            if (shown.size() > 24) shown = shown.left(22) + "…";
            painter.drawText(QRectF(box.left() + 2, box.top() + 32, cell - 4, 28),
                             Qt::AlignHCenter | Qt::TextWrapAnywhere, shown);
        }
    }
};

// Builds one half of a theme's picture. Palette and accent are set on the root, from where the
// sections below it take them. The caller takes over the root, which has no parent.
Panel buildPanel(AccentTheme theme, bool dark, AppStore& store) {
    Panel panel;
    panel.root = new QWidget;
    panel.root->setPalette(appearance(dark));
    panel.root->setAutoFillBackground(true);
    // With the side margins of 32 this leaves 856 for each section, so a cell of the symbol sheet
    // is about 95 wide.
    panel.root->setFixedWidth(920);
    setEnvironmentAccent(panel.root, theme);
    auto* layout = new QVBoxLayout(panel.root);
    layout->setContentsMargins(32, 28, 32, 32);
    layout->setSpacing(26);
    const QString heading = QString::fromStdString(title(theme)) + (dark ? " · Dark" : " · Light");
    layout->addWidget(
        new TextLabel(heading, tracked(systemFont(24, QFont::Medium, FontDesign::rounded), -0.35), Colors::primary()));
    layout->addWidget(section("BUTTONS", buttonGrid(panel, theme), panel.root));
    layout->addWidget(section("LABELS", labelRow(theme), panel.root));
    layout->addWidget(section("BORDERLESS AND HOVER SURFACES", borderlessRow(theme), panel.root));
    layout->addWidget(section("ACCENT", themeGrid(theme, panel.root), panel.root));
    layout->addWidget(section("DISCLOSURE", disclosures(), panel.root));
    layout->addWidget(section("STORAGE", new StorageCard(theme), panel.root));
    layout->addWidget(section("INFORMATION", infoCells(store), panel.root));
    layout->addWidget(section("EMAIL STATUS", emailLines(), panel.root));
    layout->addWidget(section("SYMBOLS", new SymbolSheet, panel.root));
    layout->addStretch();
    return panel;
}

// Takes the whole panel once with the collected buttons unfocused, then pastes a picture of each
// one, taken while it has the focus, over its place in that image. The result shows four focused
// buttons together, which no live window could.
QImage render(Panel& panel) {
    QImage image = grab(panel.root);
    QPainter painter(&image);
    // Focus as the keyboard gives it: a key pressed first, which shows focus marks.
    QTest::keyClick(panel.root, Qt::Key_F20);
    for (QWidget* widget : panel.focused) {
        // Dropping the focus first makes the next call a real change of focus, even for a widget
        // that already had it.
        widget->clearFocus();
        widget->setFocus(Qt::TabFocusReason);
        // The button's top left corner in the root's coordinates, where the first picture shows it
        // unfocused.
        painter.drawImage(widget->mapTo(panel.root, QPoint(0, 0)), grab(widget));
    }
    return image;
}

}  // namespace

// Each theme gets an environment and a store of its own, with one unit in that theme. A light and
// a dark panel are rendered in turn, probed, and joined side by side in one file named after the
// theme.
TEST(ViewGallery, RendersEveryControlInEveryThemeForAPersonToLookAt) {
    setReduceMotion(true);  // every look at once, without its fade
    for (const AccentTheme theme : accentThemes) {
        AppTestEnvironment env;
        AppConfiguration configuration;
        SyncUnit unit = makeUnit("Family Photos", "sub-ann", env.folder / "Disk");
        unit.theme = theme;
        configuration.units.push_back(unit);
        env.writeConfiguration(configuration);
        auto store = env.makeStore();
        // The information cells are drawn in the store's accent, so with another accent here the
        // picture would mix two themes.
        ASSERT_EQ(store->accent(), theme);

        std::array<QImage, 2> halves;
        for (const bool dark : {false, true}) {
            Panel panel = buildPanel(theme, dark, *store);
            // The host is told light for both halves; the dark look comes from the palette
            // buildPanel puts on the root. The host lasts for one pass, so all use of the panel's
            // widgets has to stay inside the loop.
            Host host(panel.root, false);
            halves[dark ? 1 : 0] = render(panel);
            // The resting primary button is filled with the theme's colour, its label in onColor.
            const QImage button = grab(panel.primaryAtRest);
            // At x 6 and half height the probe is left of the label and clear of the rounded
            // corners, so it meets the plain fill.
            EXPECT_COLOR_NEAR(button.pixelColor(6, button.height() / 2), color(theme), 2);
            // The inset leaves out the button's edge, so a match in the label's colour has to come
            // from inside, where the label is drawn.
            EXPECT_TRUE(contains(button, button.rect().adjusted(12, 8, -12, -8), onColor(theme), 2));
        }
        // The widths add up and the taller half sets the height; black fills whatever a shorter
        // half leaves uncovered.
        QImage picture(halves[0].width() + halves[1].width(), std::max(halves[0].height(), halves[1].height()),
                       QImage::Format_ARGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.drawImage(0, 0, halves[0]);
        painter.drawImage(halves[0].width(), 0, halves[1]);
        // Painting has to end before the image is saved and its pixels are read.
        painter.end();
        const auto file = artifacts() / ("Appearance-" + title(theme) + ".png");
        ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
        // Both probes lie 4 pixels inside the corner of a half, within the panel's margin, where
        // there is only background. It is a flat colour, so no tolerance is given. With a light
        // half 920 wide, the dark one is probed at x 924.
        EXPECT_COLOR_NEAR(picture.pixelColor(4, 4), QColor(236, 236, 236), 0);
        EXPECT_COLOR_NEAR(picture.pixelColor(halves[0].width() + 4, 4), QColor(30, 30, 30), 0);
    }
    setReduceMotion(false);
}
