// The keyboard: Tab goes through the window and the sheets as they read, every stop shows a mark
// that stands out at 3 : 1, and Return and Space activate the focused button. Keys go through
// the windows' handles, as a person types them.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include "AppTestSupport.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/SettingsGear.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/ThemeSelection.hpp"
#include "Kit/ThemeTile.hpp"
#include "Kit/ToggleSwitch.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Errors.hpp"
#include "ViewStateTour.hpp"
#include "ViewTestSupport.hpp"
#include "Window/ContentView.hpp"
#include "Window/InfoCell.hpp"
#include "Window/Sidebar.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/SnapshotRow.hpp"
#include "Window/UnitDetailView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

std::string nameOf(QWidget* widget) {
    if (!widget) return "(none)";
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        return button->text().toStdString();
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName().toStdString();
    return widget->metaObject()->className();
}

// How much a widget's look changes where it marks its focus: the most contrast between a pixel
// as drawn unfocused and the same pixel drawn focused.
double markContrast(const QImage& unfocused, const QImage& focused) {
    double most = 1;
    if (unfocused.size() != focused.size()) return most;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            most = std::max(most, Contrast::ratio(unfocused.pixelColor(x, y), focused.pixelColor(x, y)));
    return most;
}

// Presses Tab in the widget's window until focus comes back to where it started (or 60 times);
// the focus widget after each press, where it stood in the window then, and whether each showed
// a mark of 3 : 1 when it had focus (the first one too, once focus came back to it).
struct TabWalk {
    QWidget* start = nullptr;
    std::vector<QWidget*> stops;
    std::vector<QRect> places;  // of the start, then of each stop, in the window
    std::vector<std::string> unmarked;
};

TabWalk walkTabs(QWidget* window, const std::function<QImage(QWidget*)>& picture) {
    TabWalk walk;
    walk.start = QApplication::focusWidget();
    const auto place = [window](QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    if (walk.start) walk.places.push_back(place(walk.start));
    bool returned = false;
    for (int i = 0; i < 60; ++i) {
        QWidget* before = QApplication::focusWidget();
        const QImage beforeFocused = before ? picture(before) : QImage();
        keyThroughWindow(window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // The first stop had its focus from the window, before any key: its mark counts once the
        // keyboard brought focus back to it.
        if (before && before != now && (i > 0 || returned)) {
            // The one left behind, now without focus, against how it looked with it.
            if (markContrast(picture(before), beforeFocused) < 2.95) walk.unmarked.push_back(nameOf(before));
        }
        if (!now || returned) break;
        if (now == walk.start) {
            returned = true;
            continue;
        }
        walk.stops.push_back(now);
        walk.places.push_back(place(now));
    }
    return walk;
}

// The position of each wanted stop among the stops, in the order wanted; -1 where missing.
std::vector<int> positions(const std::vector<QWidget*>& stops, const std::vector<QWidget*>& wanted) {
    std::vector<int> found;
    for (QWidget* widget : wanted) {
        const auto at = std::find(stops.begin(), stops.end(), widget);
        found.push_back(at == stops.end() ? -1 : static_cast<int>(at - stops.begin()));
    }
    return found;
}

bool increasing(const std::vector<int>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] < 0 || (i > 0 && values[i] <= values[i - 1])) return false;
    return true;
}

std::string describe(const std::vector<QWidget*>& stops) {
    std::string text;
    for (QWidget* stop : stops) text += nameOf(stop) + " | ";
    return text;
}

std::string describe(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + " | ";
    return text;
}

// Whether the walk goes through its stops as they read, from wherever it started: the sidebar
// before the detail column, then top to bottom, and along a line from leading to trailing. Says
// where not in `why`.
bool readsInOrder(const TabWalk& walk, std::string& why) {
    std::vector<QWidget*> cycle{walk.start};
    cycle.insert(cycle.end(), walk.stops.begin(), walk.stops.end());
    if (!walk.start || cycle.size() != walk.places.size()) return true;
    const auto column = [](QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (qobject_cast<Sidebar*>(w)) return 0;
        return 1;
    };
    // The reading position of each stop: its column, then its line, then where on the line.
    const auto before = [&](std::size_t a, std::size_t b) {
        if (column(cycle[a]) != column(cycle[b])) return column(cycle[a]) < column(cycle[b]);
        const QRect& x = walk.places[a];
        const QRect& y = walk.places[b];
        const bool sameLine = (y.center().y() >= x.top() && y.center().y() <= x.bottom()) ||
                              (x.center().y() >= y.top() && x.center().y() <= y.bottom());
        return sameLine ? x.left() < y.left() : x.center().y() < y.center().y();
    };
    std::size_t first = 0;
    for (std::size_t i = 1; i < cycle.size(); ++i)
        if (before(i, first)) first = i;
    for (std::size_t step = 1; step < cycle.size(); ++step) {
        const std::size_t a = (first + step - 1) % cycle.size();
        const std::size_t b = (first + step) % cycle.size();
        if (!before(a, b)) {
            why = nameOf(cycle[b]) + " comes after " + nameOf(cycle[a]);
            return false;
        }
    }
    return true;
}

// The widget as drawn once its change of look has settled.
QImage pictureOf(QWidget* widget) {
    settleAnimations(widget->window());
    return grab(widget);
}

}  // namespace

TEST(Keyboard, TabGoesThroughTheDetailPaneAsItReadsAndEveryStopShowsItsMark) {
    AppTestEnvironment env;
    const fs::path disk = env.folder / "Disk";
    fs::create_directories(disk);
    SyncUnit unit = makeUnit("Team Photos", ann().id, disk);
    const auto made = backUp(unit, disk, {{{"a.txt", "alpha"}}, {{"a.txt", "beta"}}, {{"a.txt", "gamma"}}});
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    configuration.units = {unit};
    RunRecord run = makeRun(unit, RunOutcome::succeeded, false, false);
    run.snapshotID = made.back().id;
    configuration.runs = {run};
    env.writeConfiguration(configuration);
    storeToken(ann(), driveScope());
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    store->setSelectedUnitID(unit.id);
    auto* view = new ContentView(*store);
    WindowHost host(view, {1060, 740});
    ASSERT_TRUE(waitUntil([&] { return store->snapshots().size() == 3; }));
    QApplication::processEvents();
    auto* pane = qobject_cast<UnitDetailView*>(view->detail());
    ASSERT_NE(pane, nullptr);
    // The keyboard starts in the list of backups.
    EXPECT_EQ(QApplication::focusWidget(), view->sidebar()->list());

    const TabWalk walk = walkTabs(&host.window(), pictureOf);
    SnapshotListView* list = pane->snapshotList();
    ASSERT_NE(list->rowAt(2), nullptr);
    const std::vector<QWidget*> reading{view->sidebar()->settingsButton(),
                                        pane->settingsGear(),
                                        pane->backUpButton(),
                                        pane->exploreButton(),
                                        pane->originCell()->linkButton(),
                                        list->rowAt(0)->menuButton(),
                                        list->rowAt(1)->menuButton(),
                                        list->rowAt(2)->menuButton(),
                                        pane->history()->header(),
                                        pane->removeButton(),
                                        view->sidebar()->newUnitButton()};
    EXPECT_TRUE(increasing(positions(walk.stops, reading))) << describe(walk.stops);
    EXPECT_TRUE(walk.unmarked.empty()) << describe(walk.unmarked);
    // Nothing that shows no mark of its own takes a stop: the scrolling pane itself among them.
    for (QWidget* stop : walk.stops) EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << nameOf(stop);
}

TEST(Keyboard, TheSidebarMarksItsCurrentRowOnceTheKeyboardIsUsedAndTheArrowsChooseABackup) {
    AppTestEnvironment env;
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    configuration.units = {makeUnit("Family Photos", ann().id, env.folder / "A"),
                           makeUnit("Receipts", ann().id, env.folder / "B")};
    env.writeConfiguration(configuration);
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    store->setSelectedUnitID(configuration.units[0].id);
    auto* view = new ContentView(*store);
    WindowHost host(view, {1060, 740});
    QListView* list = view->sidebar()->list();
    QApplication::processEvents();

    // Focus given by the window, then a click on the row: no mark yet.
    host.click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    ASSERT_TRUE(list->hasFocus());
    EXPECT_FALSE(view->sidebar()->listFocusShown());
    const QImage quiet = grab(list->viewport());
    // A key: the row shows where the keyboard is, and the arrow chose the next backup.
    keyThroughWindow(list, Qt::Key_Down);
    EXPECT_TRUE(view->sidebar()->listFocusShown());
    EXPECT_EQ(store->selectedUnitID(), configuration.units[1].id);
    keyThroughWindow(list, Qt::Key_Up);
    EXPECT_EQ(store->selectedUnitID(), configuration.units[0].id);
    QApplication::processEvents();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    EXPECT_GE(markContrast(quiet.copy(row), grab(list->viewport()).copy(row)), 2.95);
}

TEST(Keyboard, ReturnAndSpaceActivateTheFocusedButtonOfEveryKindNotTheDefaultOne) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* defaultButton = new TavoButton(QStringLiteral("Create backup"), ButtonEmphasis::primary);
    defaultButton->setDefault(true);
    ThemeSelection selection;
    auto* styled = new TavoButton(QStringLiteral("Choose…"));
    auto* borderless = new BorderlessButton(QStringLiteral("Cancel"));
    auto* tile = new ThemeTile(AccentTheme::teal, &selection);
    auto* toggle = new ToggleSwitch;
    const std::vector<QAbstractButton*> buttons{styled, borderless, tile, toggle};
    for (QAbstractButton* button : buttons) layout->addWidget(button);
    layout->addWidget(defaultButton);
    auto* field = new FormTextField;
    layout->addWidget(field);
    int defaults = 0;
    QObject::connect(defaultButton, &QAbstractButton::clicked, [&] { ++defaults; });
    dialog.resize(300, 300);
    showActive(dialog);

    for (QAbstractButton* button : buttons) {
        SCOPED_TRACE(nameOf(button));
        int clicks = 0;
        const auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        button->setFocus(Qt::TabFocusReason);
        keyThroughWindow(button, Qt::Key_Return);
        EXPECT_EQ(clicks, 1);
        keyThroughWindow(button, Qt::Key_Enter);
        EXPECT_EQ(clicks, 2);
        keyThroughWindow(button, Qt::Key_Space);
        EXPECT_EQ(clicks, 3);
        QObject::disconnect(connection);
    }
    EXPECT_EQ(selection.value(), AccentTheme::teal);
    EXPECT_EQ(defaults, 0);
    // Return where no button has focus is the default button's.
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus());
    keyThroughWindow(field, Qt::Key_Return);
    EXPECT_EQ(defaults, 1);
}

TEST(Keyboard, TheNewBackupSheetTakesTabThroughItsDriveRowsAndReturnOnCancelCloses) {
    FakeGoogleServer google;
    FakeDrive& drive = FakeDrive::of(google);
    drive.addSharedDrive("team-1", "Team Drive");
    drive.add(FakeDrive::folder("photos", "Photos", "root"));
    AppTestEnvironment env;
    env.environment.endpoints = google.endpoints();
    env.writeBundledClient();
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    env.writeConfiguration(configuration);
    storeToken(ann(), driveScope());
    auto store = env.makeStore();
    ASSERT_TRUE(settle(*store));
    SheetHost host;
    auto* sheet = host.open(new NewUnitView(*store, &host.window()));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && sheet->roots().size() == 2; }));
    QApplication::processEvents();
    auto* picker = sheet->findChild<QComboBox*>("accountPicker");
    // The keyboard starts at the first choice.
    EXPECT_EQ(QApplication::focusWidget(), picker);

    const TabWalk walk = walkTabs(sheet, pictureOf);
    auto* rows = sheet->findChild<DriveLocationList*>("driveList");
    auto* cancel = sheet->findChild<BorderlessButton*>("cancel");
    auto* close = sheet->findChild<TavoButton*>("close");
    const std::vector<QWidget*> reading{rows, sheet->findChild<TavoButton*>("choose"),
                                        sheet->findChild<QLineEdit*>("name"), cancel, close};
    EXPECT_TRUE(increasing(positions(walk.stops, reading))) << describe(walk.stops);
    EXPECT_TRUE(walk.unmarked.empty()) << describe(walk.unmarked);

    // On a row, Return opens the location; on Cancel, it closes the sheet.
    rows->setFocus(Qt::TabFocusReason);
    keyThroughWindow(rows, Qt::Key_Return);
    EXPECT_EQ(sheet->stack().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    // The list of its folders kept the keyboard and shows where it is: on its first row.
    QApplication::processEvents();
    ASSERT_EQ(sheet->folders().size(), 1u);
    EXPECT_TRUE(rows->hasFocus());
    EXPECT_EQ(rows->currentIndex().row(), 0);
    const QImage marked = grab(rows->viewport());
    rows->clearFocus();
    EXPECT_GE(markContrast(grab(rows->viewport()), marked), 2.95);
    cancel->setFocus(Qt::TabFocusReason);
    keyThroughWindow(cancel, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    delete sheet;
    EXPECT_TRUE(settle(*store));
}

// Where something is amiss (paused backups, a destination gone, the alerts, the settings of a
// build without a client, the quit question after the run, a backup being created), Tab goes
// through every place as it reads, each stop marked; in an alert, Return activates the button
// that has the focus, not the default one.
TEST(KeyboardTour, EveryPlaceMetWhenSomethingIsAmissTakesTabAsItReadsWithEveryStopMarked) {
    StateTour tour(false);
    int places = 0;
    tour.all([&](QWidget& shown, const std::string& where) {
        SCOPED_TRACE(where);
        ++places;
        // A window that gives focus to nothing gives it to its first stop at the first Tab.
        if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != &shown)
            keyThroughWindow(&shown, Qt::Key_Tab);
        QWidget* start = QApplication::focusWidget();
        ASSERT_NE(start, nullptr);
        ASSERT_EQ(start->window(), &shown);
        const TabWalk walk = walkTabs(&shown, pictureOf);
        EXPECT_TRUE(walk.unmarked.empty()) << describe(walk.unmarked);
        std::string why;
        EXPECT_TRUE(readsInOrder(walk, why)) << why << ": " << describe(walk.stops);
        for (QWidget* stop : walk.stops) {
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << nameOf(stop);
            EXPECT_EQ(stop->window(), &shown) << nameOf(stop);
        }
        // The only stop shows its mark too, once the keyboard is used.
        if (walk.stops.empty()) {
            start->setFocus(Qt::TabFocusReason);
            const QImage focused = pictureOf(start);
            start->clearFocus();
            EXPECT_GE(markContrast(pictureOf(start), focused), 2.95) << nameOf(start);
        }
        auto* box = qobject_cast<QMessageBox*>(&shown);
        if (!box) return;
        // Return on the last button that is not the default one (or on the only one).
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_FALSE(buttons.isEmpty());
        QAbstractButton* target = buttons.size() == 1 ? buttons.front() : nullptr;
        for (QAbstractButton* button : buttons)
            if (button != box->defaultButton()) target = button;
        ASSERT_NE(target, nullptr);
        for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i) keyThroughWindow(box, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), target);
        int clicks = 0;
        QObject::connect(target, &QAbstractButton::clicked, [&] { ++clicks; });
        const QPointer<QMessageBox> open(box);
        keyThroughWindow(target, Qt::Key_Return);
        EXPECT_EQ(clicks, 1) << nameOf(target);
        EXPECT_TRUE(!open || !open->isVisible());
    });
    EXPECT_EQ(places, 9);
}
