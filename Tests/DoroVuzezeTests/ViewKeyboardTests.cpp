// The keyboard: Tab goes through the window and the sheets as they read, every stop shows a mark
// that stands out at 3 : 1, and Return and Space activate the focused button. Keys go through
// the windows' handles, as a person types them.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListView>
#include <QScrollArea>

#include "AppTestSupport.hpp"
#include "ContentView.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "SetupViews.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

const GoogleAccount ann{"sub-ann", "ann@example.com", "Ann", true};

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
// the focus widget after each press, and whether each showed a mark of 3 : 1 when it had focus.
struct TabWalk {
    std::vector<QWidget*> stops;
    std::vector<std::string> unmarked;
};

TabWalk walkTabs(QWidget* window, const std::function<QImage(QWidget*)>& picture) {
    TabWalk walk;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 60; ++i) {
        QWidget* before = QApplication::focusWidget();
        const QImage beforeFocused = before ? picture(before) : QImage();
        keyThroughWindow(window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // The first stop had its focus from the window, before any key: it shows its mark from now on.
        if (before && before != now && i > 0) {
            // The one left behind, now without focus, against how it looked with it.
            if (markContrast(picture(before), beforeFocused) < 2.95) walk.unmarked.push_back(nameOf(before));
        }
        if (!now || now == start) break;
        walk.stops.push_back(now);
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
    SyncUnit unit = makeUnit("Team Photos", ann.id, disk);
    const auto made = backUp(unit, disk, {{{"a.txt", "alpha"}}, {{"a.txt", "beta"}}, {{"a.txt", "gamma"}}});
    AppConfiguration configuration;
    configuration.accounts = {ann};
    configuration.units = {unit};
    RunRecord run = makeRun(unit, RunOutcome::succeeded, false, false);
    run.snapshotID = made.back().id;
    configuration.runs = {run};
    env.writeConfiguration(configuration);
    storeGoogleToken(ann.id, "token-ann", GoogleScopes::drive);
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
    const std::vector<QWidget*> reading{view->sidebar()->settingsButton(), pane->settingsGear(), pane->backUpButton(),
                                        pane->exploreButton(), pane->originCell()->linkButton(),
                                        list->rowAt(0)->menuButton(), list->rowAt(1)->menuButton(),
                                        list->rowAt(2)->menuButton(), pane->history()->header(), pane->removeButton(),
                                        view->sidebar()->newUnitButton()};
    EXPECT_TRUE(increasing(positions(walk.stops, reading))) << describe(walk.stops);
    EXPECT_TRUE(walk.unmarked.empty()) << describe(walk.unmarked);
    // Nothing that shows no mark of its own takes a stop: the scrolling pane itself among them.
    for (QWidget* stop : walk.stops) EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << nameOf(stop);
}

TEST(Keyboard, TheSidebarMarksItsCurrentRowOnceTheKeyboardIsUsedAndTheArrowsChooseABackup) {
    AppTestEnvironment env;
    AppConfiguration configuration;
    configuration.accounts = {ann};
    configuration.units = {makeUnit("Family Photos", ann.id, env.folder / "A"), makeUnit("Receipts", ann.id, env.folder / "B")};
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
    configuration.accounts = {ann};
    env.writeConfiguration(configuration);
    storeGoogleToken(ann.id, "token-ann", GoogleScopes::drive);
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
    const std::vector<QWidget*> reading{rows, sheet->findChild<TavoButton*>("choose"), sheet->findChild<QLineEdit*>("name"),
                                        cancel, close};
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
