// The pop-up menus and the pop-up picker's list in the kit's look: a rounded raised panel, rows
// taller than Fusion's, the row under the pointer in the accent of the widget the menu belongs
// to, and every text readable on what it lies on, in light and dark appearance.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QMenu>
#include <QProxyStyle>

#include "Kit/Accent.hpp"
#include "Kit/ActionMenu.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Menus.hpp"
#include "Kit/PopUpPicker.hpp"
#include "ViewTestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::viewtest;

namespace {

// The whole application in one appearance, pop-ups included, for the life of the object.
class Appearance {
public:
    explicit Appearance(bool dark) : saved_(QApplication::palette()) { QApplication::setPalette(appearance(dark)); }
    ~Appearance() { QApplication::setPalette(saved_); }

private:
    QPalette saved_;
};

// A menu popped up under a button of the theme, with its rows laid out.
QMenu* popUp(QMenu* menu, QWidget* under) {
    menu->popup(under->mapToGlobal(QPoint(0, under->height())));
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(menu);
    QApplication::processEvents();
    return menu;
}

// The pointer over an action of the open menu, coming from the menu's corner.
void hover(QMenu* menu, QAction* action) {
    QTest::mouseMove(menu->windowHandle(), QPoint(1, 1));
    QTest::mouseMove(menu->windowHandle(), menu->actionGeometry(action).center());
    QApplication::processEvents();
}

// The most contrasting pixel of a row's text against the row's fill.
double textContrast(const QImage& image, const QRect& row) {
    const QColor fill = image.pixelColor(row.left() + 7, row.center().y());
    return Contrast::ratio(extremePixel(image, row.adjusted(8, 2, -8, -2), fill), fill);
}

}  // namespace

TEST(MenuLook, TheApplicationDrawsItsMenusInTheKitsLookOverFusion) {
    auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
}

TEST(MenuLook, ARowMenuIsARoundedPanelWithItsRowInTheAccentAndEveryTextReadable) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance shown(dark);
        auto* root = new QWidget;
        setEnvironmentAccent(root, AccentTheme::coral);
        auto* layout = new QVBoxLayout(root);
        auto* button = new BorderlessButton(QStringLiteral("Snapshot actions"));
        layout->addWidget(button);
        Host host(root, dark);
        auto* menu = new ActionMenu(button);
        QAction* mount = menu->addAction(QStringLiteral("Mount read-only in the file manager"));
        QAction* restore = menu->addAction(QStringLiteral("Restore to a folder…"));
        menu->addSeparator();
        QAction* disconnect = menu->addAction(QStringLiteral("Disconnect"));
        ActionMenu::markDestructive(disconnect);
        QAction* waiting = menu->addAction(QStringLiteral("1 summary waits to be sent"));
        waiting->setEnabled(false);
        popUp(menu, button);
        hover(menu, restore);
        const QImage image = grab(menu);
        saveArtifact(menu, dark ? "Menu-Row-Dark" : "Menu-Row");

        // A panel with its corners cut: the window itself is rounded.
        EXPECT_FALSE(menu->mask().isEmpty());
        EXPECT_FALSE(menu->mask().contains(QPoint(0, 0)));
        EXPECT_TRUE(menu->mask().contains(menu->rect().center()));
        const QColor panel = menuPanel(menu->palette());
        EXPECT_COLOR_NEAR(
            image.pixelColor(menu->actionGeometry(mount).left() + 2, menu->actionGeometry(mount).center().y()), panel,
            2);
        // Rows taller than Fusion's, the one under the pointer filled with the accent, its text on it.
        EXPECT_GE(menu->actionGeometry(mount).height(), 26);
        const QRect hovered = menu->actionGeometry(restore);
        EXPECT_COLOR_NEAR(image.pixelColor(hovered.left() + 8, hovered.center().y()), color(AccentTheme::coral), 2);
        EXPECT_GE(textContrast(image, hovered), Contrast::text * 0.9);
        // The others: plain, destructive red and disabled, each readable on the panel.
        for (QAction* action : {mount, disconnect, waiting}) {
            SCOPED_TRACE(action->text().toStdString());
            const QRect row = menu->actionGeometry(action);
            EXPECT_COLOR_NEAR(image.pixelColor(row.left() + 7, row.center().y()), panel, 2);
            EXPECT_GE(textContrast(image, row), Contrast::text * 0.9);
        }
        // The destructive one is red.
        const QRect red = menu->actionGeometry(disconnect);
        const QColor ink = extremePixel(image, red.adjusted(8, 2, -8, -2), panel);
        EXPECT_GT(ink.redF(), ink.greenF() + 0.2);
        menu->close();
    }
}

TEST(MenuLook, ThePickersChoicesOpenAsAMenuInTheKitsLookWithTheChosenOneChecked) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance shown(dark);
        auto* root = new QWidget;
        setEnvironmentAccent(root, AccentTheme::teal);
        auto* layout = new QVBoxLayout(root);
        auto* picker = new PopUpPicker;
        for (const char* choice : {"Forever", "30 days", "90 days", "1 year"})
            picker->addItem(QString::fromUtf8(choice));
        picker->setCurrentIndex(2);
        layout->addWidget(picker);
        Host host(root, dark, QSize(200, 40));
        picker->showPopup();
        QWidget* popup = picker->view()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QApplication::processEvents();
        EXPECT_TRUE(QApplication::style()->styleHint(QStyle::SH_ComboBox_Popup, nullptr, picker));
        EXPECT_FALSE(popup->mask().isEmpty());
        const QImage image = grab(popup);
        saveArtifact(popup, dark ? "Menu-Picker-Dark" : "Menu-Picker");
        // The chosen one is the highlighted row, in the accent, with its text readable on it.
        const QRect chosen(picker->view()
                               ->visualRect(picker->model()->index(2, 0))
                               .translated(picker->view()->viewport()->mapTo(popup, QPoint(0, 0))));
        EXPECT_COLOR_NEAR(image.pixelColor(chosen.left() + 8, chosen.center().y()), color(AccentTheme::teal), 2);
        EXPECT_GE(textContrast(image, chosen), Contrast::text * 0.9);
        const QRect other(picker->view()
                              ->visualRect(picker->model()->index(0, 0))
                              .translated(picker->view()->viewport()->mapTo(popup, QPoint(0, 0))));
        EXPECT_COLOR_NEAR(image.pixelColor(other.left() + 7, other.center().y()), menuPanel(popup->palette()), 3);
        EXPECT_GE(textContrast(image, other), Contrast::text * 0.9);
        picker->hidePopup();
    }
}
