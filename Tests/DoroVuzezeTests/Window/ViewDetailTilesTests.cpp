// The detail tiles: storage figures, e-mail status lines and information cells with their
// Drive link.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Fonts.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/DriveLink.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Formatting.hpp"
#include "ViewTestSupport.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/InfoCell.hpp"
#include "Window/StorageMetric.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

TEST(StorageMetric, ShowsZeroAsZeroBytesAndEveryOtherCountInTheFileStyle) {
    StorageMetric metric("TOTAL BACKUP DATA", 0, "All retained versions · deduplicated");
    EXPECT_EQ(metric.figure(), "0 B");
    // Past zero there is no fixed text to compare with: the expected string comes from
    // formatByteCount, so the figure must follow that formatter, negative counts included. The
    // same tile is reused, which also checks that setBytes refreshes a figure already set.
    for (const std::int64_t bytes :
         {std::int64_t{1}, std::int64_t{999}, std::int64_t{18'734'221'902}, std::int64_t{-5'000}}) {
        metric.setBytes(bytes);
        EXPECT_EQ(metric.figure().toStdString(), formatByteCount(bytes));
    }
}

TEST(StorageMetric, DrawsItsFigureInThePrimaryColourWithEqualWidthDigits) {
    auto* first = new StorageMetric("LATEST SNAPSHOT", 111'110'000, "Full size when restored");
    Host host(first);
    EXPECT_COLOR_NEAR(extremePixel(grab(first), first->rect(), QColor(236, 236, 236)), QColor(Qt::black), 8);
    StorageMetric second("LATEST SNAPSHOT", 888'880'000, "Full size when restored");
    EXPECT_EQ(first->figure().size(), second.figure().size());
    EXPECT_EQ(first->sizeHint().height(), second.sizeHint().height());
}

TEST(EmailStatusLine, EachToneHasItsSymbolAndColour) {
    const QPalette light = appearance(false);
    // One expected row per tone. The colour may be translucent, as the faded blacks are, so it has
    // to be laid over the window colour before it can be compared with drawn pixels.
    struct Row {
        RunEmailStatus::Tone tone;
        const char* symbol;
        QColor colour;
    };
    const std::vector<Row> rows{
        {RunEmailStatus::Tone::sent, "envelope.badge.shield.half.filled", srgb(0.1, 0.55, 0.3)},
        {RunEmailStatus::Tone::pending, "envelope", faded(Qt::black, 0.52)},
        {RunEmailStatus::Tone::problem, "envelope.badge", srgb(0.8, 0.13, 0.19)},
        {RunEmailStatus::Tone::off, "envelope.slash", faded(Qt::black, 0.38)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(EmailStatusLine::symbolFor(row.tone), row.symbol);
        // colorFor returns a function of the palette, so the colour is settled only when it is
        // called, here with the light one.
        EXPECT_EQ(EmailStatusLine::colorFor(row.tone)(light).rgba(), row.colour.rgba());

        auto* line = new EmailStatusLine({"Email summary failed: the server said no", "Email failed", row.tone}, false);
        Host host(line);
        const QColor window = light.color(QPalette::Window);
        const QImage image = grab(line->textLabel());
        // The symbol keeps the tone's colour; the text is that colour where it reads, else the
        // nearest that reads at 4.5 : 1.
        const QColor text = over(window, readable(row.colour, window));
        EXPECT_COLOR_NEAR(extremePixel(image, image.rect(), window), text, 10);
        EXPECT_GE(Contrast::ratio(text, window), Contrast::text);
        // Only a tone that already reads must come through unchanged. On a window of 236 grey, the
        // problem red has a ratio of about 4.6 and stays, while black at 0.52 becomes 113 grey,
        // about 4.1, and has to be adjusted. The tolerance of 1 leaves room for rounding.
        if (Contrast::ratio(over(window, row.colour), window) >= Contrast::text) {
            EXPECT_COLOR_NEAR(text, over(window, row.colour), 1);
        }
        EXPECT_EQ(line->symbolView()->symbol(), row.symbol);
        // Comparing rgba() includes the alpha, so the symbol must hold the tone's own translucent
        // colour, not the adjusted text colour or a flattened one.
        EXPECT_EQ(line->symbolView()->shownColor().rgba(), row.colour.rgba());
    }
}

TEST(EmailStatusLine, CompactLinesShowTheShortTextSmallerAndLongTextsStayOnOneLine) {
    const RunEmailStatus status{"Email summary failed: The Gmail account needs to be reconnected before the next run.",
                                "Email failed", RunEmailStatus::Tone::problem};
    EmailStatusLine compact(status, true);
    EmailStatusLine full(status, false);
    EXPECT_EQ(compact.textLabel()->fullText(), "Email failed");
    EXPECT_EQ(full.textLabel()->fullText().toStdString(), status.text);
    EXPECT_NEAR(pixelSize(compact.textLabel()->font()), 10.5, 0.01);
    EXPECT_NEAR(pixelSize(full.textLabel()->font()), 11, 0.01);

    // The two lines above have no width imposed on them. This one is held to 160 pixels before it
    // is hosted, so the long text cannot fit; text() is then what is displayed, while fullText()
    // keeps the whole.
    auto* narrow = new EmailStatusLine(status, false);
    narrow->setFixedWidth(160);
    Host host(narrow);
    EXPECT_TRUE(narrow->textLabel()->isTruncated());
    EXPECT_TRUE(narrow->textLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_FALSE(narrow->textLabel()->text().contains('\n'));
}

namespace {

// Gives a test a store built on a configuration with a single backup of the chosen theme. Members
// are destroyed in reverse order, so env must stay declared before store: the store goes first,
// while its environment still exists.
struct CellFixture {
    AppTestEnvironment env;
    std::unique_ptr<AppStore> store;

    explicit CellFixture(AccentTheme theme) {
        AppConfiguration configuration;
        SyncUnit unit = makeUnit("Family Photos", "sub-ann", env.folder / "Disk");
        unit.theme = theme;
        configuration.units.push_back(unit);
        // The configuration has to be written before the store is made, because the store takes
        // its accent from the unit saved here.
        env.writeConfiguration(configuration);
        store = env.makeStore();
    }

    // A cell as the detail pane makes it: in the backup's accent, its link opened by the store.
    InfoCell* cell(const QString& title, const QString& value, const QString& detail, const QString& icon,
                   const std::optional<std::string>& link) {
        auto* made = new InfoCell(title, value, detail, icon, link,
                                  [this](const std::string& address) { store->openWebPage(address); });
        setEnvironmentAccent(made, store->accent());
        return made;
    }
};

bool anyToolTip(QWidget* root, const QString& text) {
    if (root->toolTip() == text) return true;
    // findChildren searches all levels below root but leaves out root itself, hence the separate
    // check first.
    for (QWidget* child : root->findChildren<QWidget*>())
        if (child->toolTip() == text) return true;
    return false;
}

}  // namespace

TEST(InfoCell, AnInvalidDriveIdGivesAPlainLabelAndNoLink) {
    CellFixture fixture(AccentTheme::blue);
    // The slashes, dots and query characters make this id unfit for an address. The result is no
    // link at all, not an escaped one, and the cell then falls back to its plain label.
    const auto link = DriveLink::folder(DriveLocation{"abc/../../evil?x=1", "Photos", std::nullopt}, "ann@example.com");
    ASSERT_FALSE(link.has_value());
    auto* cell = fixture.cell("ORIGIN", "Photos", "Folder in My Drive", "folder", link);
    Host host(cell);
    EXPECT_EQ(cell->linkButton(), nullptr);
    ASSERT_NE(cell->valueLabel(), nullptr);
    EXPECT_EQ(cell->valueLabel()->textLabel()->fullText(), "Photos");
    EXPECT_FALSE(anyToolTip(cell, "Open in Google Drive"));
    // The plain value is in the default text colour, not the accent.
    const QImage value = grab(cell->valueLabel()->textLabel());
    EXPECT_COLOR_NEAR(extremePixel(value, value.rect(), QColor(236, 236, 236)), QColor(Qt::black), 10);
}

TEST(InfoCell, ADriveLinkIsUnderlinedInTheAccentInkAndOpensThroughTheOpener) {
    CellFixture fixture(AccentTheme::sunshine);
    // Confirms that the theme went through the saved configuration into the store; the ink checks
    // below would mean little otherwise.
    ASSERT_EQ(fixture.store->accent(), AccentTheme::sunshine);
    const auto link = DriveLink::folder(DriveLocation{"1AbCdEfGh", "Photos", std::nullopt}, "ann@example.com");
    ASSERT_TRUE(link.has_value());
    auto* cell = fixture.cell("ORIGIN", "Photos", "Folder in My Drive", "folder", link);
    Host host(cell);
    BorderlessButton* button = cell->linkButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(cell->valueLabel(), nullptr);
    EXPECT_EQ(button->toolTip(), "Open in Google Drive");
    EXPECT_TRUE(button->label().underline);
    EXPECT_EQ(button->label().trailing.symbol, "arrow.up.right");
    EXPECT_EQ(button->foreground(), ink(AccentTheme::sunshine));
    const QImage image = grab(button);
    EXPECT_TRUE(contains(image, image.rect(), ink(AccentTheme::sunshine), 6));

    host.click(button, button->rect().center());
    // The click runs from the button through the cell's callback to the store's openWebPage and
    // ends in the environment's opener, which records the address. Comparing the whole list also
    // proves that it was opened exactly once.
    EXPECT_EQ(fixture.env.opener->urls(), std::vector<std::string>{*link});
}

TEST(InfoCell, ALongDetailIsCutToTwoLinesAndReadableWholeAsATooltip) {
    CellFixture fixture(AccentTheme::blue);
    const QString detail =
        "/media/ann/Archive Disk/Backups/Very/Long/Folder/Names/That/Go/On/And/On/For/Quite/A/While/"
        "Until/They/Need/More/Than/Two/Lines/To/Show/Everything";
    auto* cell = fixture.cell("DESTINATION", "Backups", detail, "externaldrive", std::nullopt);
    cell->setFixedWidth(180);
    Host host(cell);
    TextLabel* label = cell->detailLabel();
    EXPECT_TRUE(label->isTruncated());
    // The displayed text carries its own line breaks, so one break means two lines.
    EXPECT_EQ(label->text().count('\n'), 1);
    EXPECT_EQ(label->toolTip(), detail);
    // Two line spacings plus 2 pixels of slack, rounded up because widget heights are whole: a
    // spacing of 13.5 allows 29.
    EXPECT_LE(label->height(), static_cast<int>(std::ceil(QFontMetricsF(label->font()).lineSpacing() * 2 + 2)));
}

TEST(TextLabel, ExtraLineSpacingSpreadsTheLinesAndKeepsTheTextVerbatim) {
    const QString text =
        "Files named <b>bold</b> & “quoted” are shown as they are, and a paragraph this long wraps "
        "onto several lines at a narrow width.";
    auto* label = new TextLabel(text, systemFont(15), Colors::secondary());
    // Zero lifts the line limit, so the whole text wraps and the heights below count every line.
    label->setMaximumLines(0);
    // Measured before the extra spacing is set, as the baseline for the comparison.
    const int plain = label->heightForWidth(220);
    label->setLineSpacing(6);
    const int spaced = label->heightForWidth(220);
    const QFontMetricsF metrics(label->font());
    // The first line takes the font's height and each further one a line spacing. With both at 18,
    // a plain height of 72 gives 54 / 18 + 1 = 4 lines.
    const int lines = static_cast<int>(std::lround((plain - metrics.height()) / metrics.lineSpacing())) + 1;
    ASSERT_GE(lines, 3);
    // Each line as the font spaces it (in whole pixels), 6 more between them.
    EXPECT_GE(spaced - plain, (lines - 1) * 6);
    // Four lines have three gaps, so the growth must lie between 18 and 23; the surplus allows for
    // rounding on each line.
    EXPECT_LE(spaced - plain, (lines - 1) * 6 + lines + 1);
    EXPECT_LE(label->minimumSizeHint().height(), std::ceil(metrics.height()) + 1) << "heightForWidth gives the rest";

    label->setFixedWidth(220);
    Host host(label);
    // The height depends on the width, so the width is fixed first. Processing events then lets
    // the new size take effect before the label is examined.
    label->setFixedHeight(label->heightForWidth(220));
    QApplication::processEvents();
    EXPECT_FALSE(label->isTruncated());
    QTextDocument shown;
    // With extra spacing the label's text is HTML. Parsing it back must return the original
    // characters; an unescaped <b> would vanish as a tag.
    shown.setHtml(label->text());
    EXPECT_EQ(shown.toPlainText(), text) << "markup in the text is shown, not obeyed";
    // Nothing is cut at the bottom: the last line ends just above the label's edge.
    const QImage image = grab(label);
    const QColor background = host.window().palette().color(QPalette::Window);
    int lowest = -1;
    // Rows are scanned downwards, so the last match is the lowest row with ink. The threshold of
    // 40 skips faint edge pixels. For a height of 100, the row must be from 89 to 98, leaving at
    // least one clear row below.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixelColor(x, y), background) > 40) lowest = y;
    EXPECT_GT(lowest, image.height() - 12);
    EXPECT_LT(lowest, image.height() - 1);

    // Runs of spaces stay as typed.
    TextLabel spacedOut("a  b   c", systemFont(13), Colors::primary());
    spacedOut.setMaximumLines(0);
    spacedOut.setLineSpacing(4);
    QTextDocument runs;
    // HTML normally collapses runs of spaces, so the label has to protect them for this round trip
    // to succeed.
    runs.setHtml(spacedOut.text());
    EXPECT_EQ(runs.toPlainText(), "a  b   c");
}
