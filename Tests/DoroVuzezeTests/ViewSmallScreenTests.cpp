// A laptop of 1366 by 768 with a panel: the first window stays within the room the screen leaves
// it, and a sheet taller than the window it is shown over scrolls its middle, its title and its
// buttons staying in view.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/Screens.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/ThemeTile.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/Schedule.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/UnitSettingsView.hpp"
#include "Shell/MainWindow.hpp"
#include "TestWorld.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

TEST(SmallScreen, TheFirstWindowTakesItsSizeWithinTheRoomTheScreenLeavesAndNeverLessThanItsLeast) {
    struct Case {
        const char* screen;
        QRect area;      // the screen's available area inside the window's frame
        QSize size;      // the window's first size
        QPoint topLeft;  // where its top left lands
    };
    const std::vector<Case> cases{
        {"a desktop", QRect(0, 0, 1920, 1200), {1060, 740}, {430, 230}},
        {"a laptop under a panel of 30", QRect(8, 70, 1350, 690), {1060, 690}, {153, 70}},
        {"a laptop with a panel at its side", QRect(56, 40, 1302, 720), {1060, 720}, {177, 40}},
        {"a screen smaller than the window may be", QRect(0, 0, 800, 600), {880, 640}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect placed = MainWindow::firstGeometry(c.area);
        EXPECT_EQ(placed.size(), c.size);
        EXPECT_EQ(placed.topLeft(), c.topLeft);
        if (c.size.width() <= c.area.width() && c.size.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(placed));
        }
    }
}

TEST(SmallScreen, TheMainWindowTakesTheRoomOfItsScreenLessAFrame) {
    AppTestEnvironment env;
    auto store = env.makeStore();
    MainWindow window(*store);
    const QRect available = window.screen()->availableGeometry();
    const QRect inside = availableClientArea(&window);
    EXPECT_TRUE(available.contains(inside));
    EXPECT_LT(inside.height(), available.height());
    EXPECT_EQ(window.geometry(), MainWindow::firstGeometry(inside));
}

namespace {

// A backup whose sheet is at its tallest: a weekly schedule, summaries off.
class SheetsOnASmallWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SyncUnit unit = makeUnit("Family Photos", "sub-ann", env.folder / "Disk");
        unit.schedule.frequency = ScheduleFrequency::weekly;
        AppConfiguration configuration;
        configuration.accounts = {ann()};
        configuration.units = {unit};
        store = TestWorld{configuration}.start(env);
    }

    // The sheet's page scrolls, its first and last controls can be brought into view, and the
    // sheet's own buttons are inside it wherever the page is scrolled.
    static void expectScrollsWithinItsWindow(QDialog* sheet, QScrollArea* body, QWidget* first, QWidget* last,
                                             QWidget* buttons, int windowHeight) {
        EXPECT_LE(sheet->height(), windowHeight);
        EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
        for (QWidget* shown : {first, last}) {
            // Once the page has laid out its rows at the width its scroll bar leaves.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            body->ensureWidgetVisible(shown, 0, 0);
            QApplication::processEvents();
            const QRect inView(shown->mapTo(body->viewport(), QPoint(0, 0)), shown->size());
            EXPECT_TRUE(body->viewport()->rect().contains(inView))
                << inView.y() << "+" << inView.height() << " in " << body->viewport()->height();
            const QRect buttonsInSheet(buttons->mapTo(sheet, QPoint(0, 0)), buttons->size());
            EXPECT_TRUE(sheet->rect().contains(buttonsInSheet));
        }
    }

    AppTestEnvironment env;
    std::unique_ptr<AppStore> store;
};

}  // namespace

TEST_F(SheetsOnASmallWindow, TheBackupsSettingsScrollOverTheSmallestWindowAndFitWholeOverALargeOne) {
    {
        SheetHost large(false, {1060, 900});
        auto* sheet = large.open(new UnitSettingsView(*store, store->configuration().units.front(), &large.window()));
        QApplication::processEvents();
        EXPECT_EQ(sheet->body()->verticalScrollBar()->maximum(), 0);
        EXPECT_GT(sheet->height(), 700);
        delete sheet;
    }
    SheetHost small(false, {880, 640});
    auto* sheet = small.open(new UnitSettingsView(*store, store->configuration().units.front(), &small.window()));
    QApplication::processEvents();
    auto* save = findText<BorderlessButton>(sheet, "Save");
    auto* tile = findNamed<ThemeTile>(sheet, "Slate accent");
    ASSERT_NE(save, nullptr);
    ASSERT_NE(tile, nullptr);
    expectScrollsWithinItsWindow(sheet, sheet->body(), findNamed<FormTextField>(sheet, "Name"), tile, save, 640);
    // A click reaches the last tile once it is scrolled into view.
    clickThroughWindow(tile);
    EXPECT_TRUE(tile->isSelected());
    saveArtifact(sheet, "UnitSettings-SmallestWindow");
    delete sheet;
}

TEST_F(SheetsOnASmallWindow, TheNewBackupSheetScrollsOverAWindowShorterThanIt) {
    SheetHost small(false, {880, 560});
    auto* sheet = small.open(new NewUnitView(*store, &small.window()));
    QApplication::processEvents();
    auto* create = sheet->findChild<TavoButton*>("create");
    ASSERT_NE(create, nullptr);
    expectScrollsWithinItsWindow(sheet, sheet->body(), sheet->findChild<QComboBox*>("accountPicker"),
                                 sheet->findChild<TavoButton*>("choose"), create, 560);
    delete sheet;
}
