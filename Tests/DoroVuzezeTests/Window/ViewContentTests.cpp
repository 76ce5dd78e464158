// The window root over a real controller: the sidebar of backups with their schedules and states,
// the selection and its reset of the snapshot list, the detail column, the mount banner with
// Retry, the error alert, the sheets and the window-wide accent.
#include <gtest/gtest.h>

#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>

#include "AppTestSupport.hpp"
#include "BackupTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/Schedule.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/StorageUsage.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/UUID.hpp"
#include "ViewTestSupport.hpp"
#include "Window/AppMark.hpp"
#include "Window/ContentView.hpp"
#include "Window/MountBanner.hpp"
#include "Window/PausedView.hpp"
#include "Window/Sidebar.hpp"
#include "Window/UnitDetailView.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;
using namespace std::chrono_literals;

namespace {

// A controller started on a stored configuration, with its window root in a main window.
class ViewContent : public ::testing::Test {
protected:
    // Runs before start() makes a store or window, so the mark is already in the resources when
    // the sidebar is built. The first-start test relies on this when it expects the mark to have
    // an image. The copy names no overwrite option, so it needs a resources folder that does not
    // hold the file yet.
    void SetUp() override {
        fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
    }

    // Only describes a backup; nothing is stored until configure() is called. The destination is
    // derived from the name, so "Alpha" goes to "Disk Alpha" in the environment's folder and units
    // with different names never share a disk. Tests that need a reachable disk create that
    // directory themselves.
    SyncUnit unit(const std::string& name, const std::string& account, std::optional<AccentTheme> theme = {},
                  BackupSchedule schedule = {}, std::optional<std::string> sharedDrive = {}) {
        SyncUnit made = makeUnit(name, account, env.folder / ("Disk " + name));
        made.theme = theme;
        made.schedule = schedule;
        made.source.sharedDriveID = sharedDrive;
        return made;
    }

    // Stores the units and connected accounts (those listed in `tokens` have their tokens).
    void configure(const std::vector<SyncUnit>& units, const std::vector<std::string>& tokens) {
        // Has to run before start(), because the store is made on the configuration written here.
        AppConfiguration stored;
        stored.units = units;
        // Adds one account per distinct ID, in order of first use. Units on sub-ann, sub-bob,
        // sub-carl and again sub-ann give three accounts, the fourth unit finding its account
        // already there.
        for (const SyncUnit& u : units) {
            if (std::none_of(stored.accounts.begin(), stored.accounts.end(),
                             [&](const GoogleAccount& a) { return a.id == u.accountID; }))
                stored.accounts.push_back({u.accountID, u.accountID + "@example.com", u.accountID, false});
        }
        env.writeConfiguration(stored);
        // An account that a unit uses but `tokens` leaves out stays in the configuration without a
        // token. Tests get a stopped backup this way, as with sub-carl.
        for (const std::string& account : tokens) storeToken(account, "token-" + account, driveScope());
    }

    // The store is settled before the view is built, so the first layout already shows the loaded
    // units. A test that calls this twice must first reset the host and then the store, since
    // assigning a new store destroys the one the old view still refers to.
    void start(QSize size = {1060, 740}, bool dark = false) {
        store = env.makeStore();
        ASSERT_TRUE(settle(*store));
        view = new ContentView(*store);
        host = std::make_unique<WindowHost>(view, size, dark);
        settleView();
    }

    // Lets the coalesced refreshes and the store's tasks run.
    void settleView() {
        // Runs the refreshes already queued, which may give the store new work. The settle then
        // lets that work end, and the second round of events delivers the refreshes it queued in
        // turn. Without that last round a test could look at rows from before the work finished.
        QApplication::processEvents();
        ASSERT_TRUE(settle(*store));
        QApplication::processEvents();
    }

    QListView* list() const { return view->sidebar()->list(); }
    QModelIndex row(int index) const { return list()->model()->index(index, 0); }
    // Reads one role down the whole list as text. Boolean roles come out as "true" or "false",
    // which is the form the selection test compares.
    QStringList column(int role) const {
        QStringList values;
        for (int i = 0; i < list()->model()->rowCount(); ++i) values << row(i).data(role).toString();
        return values;
    }
    // A row's rectangle in sidebar coordinates.
    QRect rowRect(int index) const {
        // The list reports rectangles in its viewport's coordinates, while the pictures are
        // grabbed from the sidebar. Mapping the corner makes the rectangle usable as pixel
        // positions in those pictures.
        const QRect rect = list()->visualRect(row(index));
        return QRect(list()->viewport()->mapTo(view->sidebar(), rect.topLeft()), rect.size());
    }
    // Uses the rectangle unmapped, because the click is sent to the viewport itself.
    void clickRow(int index) { host->click(list()->viewport(), list()->visualRect(row(index)).center()); }
    // Read from the palette at each call, so it stays right after a test switches the window
    // between light and dark.
    QColor sidebarColor() const { return Sidebar::background(view->sidebar()->palette()); }

    void screenshot(const std::string& name) {
        // Ends running animations first, so that the picture does not show a half-way state.
        settleAnimations(&host->window());
        host->window().grab().save(QString::fromStdString((artifacts() / (name + ".png")).string()));
    }

    // A picture of the window, dimmed, with a sheet or alert over it where it opens.
    void screenshotWith(QWidget* over, const std::string& name, int top) {
        saveScreenshot(host->window(), *over, name, top);
    }

    // Members are destroyed in reverse order: the host with the window goes first, then the store
    // that the view refers to, and last the environment the store was made from. Reordering these
    // declarations would let the view outlive its store.
    AppTestEnvironment env;
    std::unique_ptr<AppStore> store;
    ContentView* view = nullptr;
    std::unique_ptr<WindowHost> host;
};

// Weekdays are numbered so that 2 is Monday: weekly(2, 9, 5) is listed as "Monday at 09:05".
BackupSchedule weekly(int weekday, int hour, int minute) {
    BackupSchedule schedule;
    schedule.frequency = ScheduleFrequency::weekly;
    schedule.weekday = weekday;
    schedule.hour = hour;
    schedule.minute = minute;
    return schedule;
}

}  // namespace

TEST_F(ViewContent, TheSidebarListsTheBackupsInStoredOrderWithTheirScheduleOrTheStoppedState) {
    BackupSchedule manual;
    manual.frequency = ScheduleFrequency::manual;
    // The four rows cover the default schedule, a weekly one, an account without a token and a
    // manual one. Old Laptop has the same default schedule as Family Photos, yet must read as
    // stopped: the missing token outranks the schedule.
    configure({unit("Family Photos", "sub-ann"),
               unit("Team Drive", "sub-bob", AccentTheme::coral, weekly(2, 9, 5), "drive-1"),
               unit("Old Laptop", "sub-carl", AccentTheme::sage), unit("Receipts", "sub-ann", {}, manual)},
              {"sub-ann", "sub-bob"});
    start();

    EXPECT_EQ(column(Qt::DisplayRole), (QStringList{"Family Photos", "Team Drive", "Old Laptop", "Receipts"}));
    EXPECT_EQ(column(SidebarRole::status),
              (QStringList{"Daily at 09:00", "Monday at 09:05", "Stopped · reconnect", "On demand"}));
    EXPECT_FALSE(view->sidebar()->emptyText()->isVisible());
    screenshot("Window-Units");

    // The status line's colour: the secondary label colour, or the alert colour when stopped.
    const QImage image = grab(view->sidebar());
    // Finds the strongest ink of the status line against the given background. Glyph edges are
    // blended with what lies behind them, so the caller must pass the row's real background, which
    // differs for the selected row, and compare with a tolerance.
    auto statusInk = [&](int index, const QColor& background) {
        // The left offset adds up to 55 pixels: 16 to the tile, 28 for the tile and 11 for the gap
        // before the text. Vertically the area starts just below the middle and ends about 8
        // pixels above the row's bottom, which keeps the name above it out of the sample.
        const QRect r = rowRect(index);
        // The lower half of the text column, left of any spinner.
        return extremePixel(image, QRect(r.left() + 6 + 10 + 28 + 11, r.center().y() + 2, 60, r.height() / 2 - 10),
                            background);
    };
    // The first row is selected after the start, so its text stands on the selection fill rather
    // than on the plain sidebar colour.
    const QColor selected = composite(sidebarColor(), withOpacity(QColor(Qt::black), 0.075));
    EXPECT_COLOR_NEAR(statusInk(0, selected), composite(selected, hierarchical(view->palette(), Hierarchy::secondary)),
                      40);
    EXPECT_COLOR_NEAR(statusInk(2, sidebarColor()), Style::alert(), 40);
    // The connected row must be clearly away from the alert colour, further than the tolerance of
    // 40 that counts as a match for the stopped one.
    EXPECT_GT(distance(statusInk(1, sidebarColor()), Style::alert()), 60);

    // Once the account's tokens are back, the schedule shows again.
    storeToken("sub-carl", "token-carl", driveScope());
    // The token was stored behind the store's back, so the store is told to look again before the
    // row is read.
    store->refreshCredentialAvailability();
    settleView();
    EXPECT_EQ(row(2).data(SidebarRole::status).toString(), "Daily at 09:00");
    EXPECT_TRUE(row(2).data(SidebarRole::connected).toBool());
}

TEST_F(ViewContent, RowsDrawTheirOwnSelectionFillAndTheSourceTileInTheUnitsTheme) {
    configure({unit("Family Photos", "sub-ann"), unit("Team Drive", "sub-ann", AccentTheme::coral, {}, "drive-1"),
               unit("Lemons", "sub-ann", AccentTheme::sunshine)},
              {"sub-ann"});
    start();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The same window is switched between appearances, so this also shows that the rows
        // repaint in a changed palette instead of keeping colours from the time they were built.
        host->window().setPalette(appearance(dark));
        QApplication::processEvents();
        const QImage image = grab(view->sidebar());
        const QColor plain = sidebarColor();
        // The fill is a thin layer of the primary text colour, not a fixed black, so it follows
        // the palette into the dark appearance.
        const QColor fill = composite(plain, withOpacity(primaryColor(view->palette()), 0.075));
        const QColor highlight = view->palette().color(QPalette::Highlight);

        // The first unit was made without a theme, so its expected blue is the default.
        const std::array<AccentTheme, 3> themes{AccentTheme::blue, AccentTheme::coral, AccentTheme::sunshine};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QRect r = rowRect(i);
            // Only the first row is selected; the other two are compared with the bare sidebar.
            const QColor behind = i == 0 ? fill : plain;
            // The fill: inside the rounded rectangle, away from tile and texts.
            EXPECT_COLOR_NEAR(image.pixelColor(r.right() - 20, r.top() + 4), behind, 2);
            // Outside it, the list's insets stay the sidebar's.
            EXPECT_COLOR_NEAR(image.pixelColor(r.left() + 2, r.center().y()), plain, 2);
            // Checks that the palette's own highlight is not painted in place of the custom fill.
            if (i == 0) {
                EXPECT_GT(distance(image.pixelColor(r.right() - 20, r.top() + 4), highlight), 30);
            }

            // The tile is a 28-pixel square, 16 pixels in from the row's left edge and centred on
            // its height. Its tint is translucent, so the expected colour is computed over
            // whatever lies behind that row, fill or plain.
            const QRect tile(r.left() + 6 + 10, r.center().y() - 14, 28, 28);
            const QColor tileFill = composite(behind, withOpacity(color(themes[i]), 0.14));
            EXPECT_COLOR_NEAR(image.pixelColor(tile.left() + 2, tile.center().y()), tileFill, 2);
            EXPECT_TRUE(contains(image, tile.adjusted(4, 4, -4, -4), ink(themes[i], view->palette()), 24))
                << "the symbol in the theme's ink";
        }
    }
    // The shared-drive tile differs from the folder tile.
    const QImage image = grab(view->sidebar());
    // Cuts out the same 28 by 28 square the tile was checked in, so both tiles can be compared
    // pixel by pixel from a common origin.
    auto tileImage = [&](int i) {
        const QRect r = rowRect(i);
        return image.copy(QRect(r.left() + 16, r.center().y() - 14, 28, 28));
    };
    const QImage folder = tileImage(2);
    const QImage shared = tileImage(1);
    // The two tiles have different themes, so comparing colours directly would find differences
    // even between equal symbols. Each pixel is instead reduced to symbol or background, judged
    // against the tile's own pixel at (2, 14), and only places where those two shapes disagree are
    // counted.
    int differing = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x)
            if ((distance(folder.pixelColor(x, y), folder.pixelColor(2, 14)) > 40) !=
                (distance(shared.pixelColor(x, y), shared.pixelColor(2, 14)) > 40))
                ++differing;
    // More than 20 of the 784 pixels must disagree, which leaves room for small differences at
    // blended edges.
    EXPECT_GT(differing, 20);
}

TEST_F(ViewContent, ChoosingABackupEmptiesTheSnapshotStateFirstThenListsItInAFreshDetailPane) {
    SyncUnit photos = unit("Family Photos", "sub-ann");
    SyncUnit missing = unit("Gone Disk", "sub-ann");
    // Only the first backup's disk is created. The second one's folder stays absent, and that is
    // what raises the destination issue further down.
    fs::create_directories(photos.destinationPath);
    // Two versions of the same file make two snapshots, so a list left over from this backup can
    // be told from an empty one.
    backUp(photos, photos.destinationPath, {{{"a.txt", "alpha"}}, {{"a.txt", "alpha 2"}}});
    configure({photos, missing}, {"sub-ann"});
    start();
    ASSERT_EQ(store->snapshots().size(), 2u);
    auto* first = qobject_cast<UnitDetailView*>(view->detail());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->unitID(), photos.id);

    // What the list, its figures and its problem were when each was first announced after a click.
    struct Seen {
        // An empty optional means that the signal did not come at all, which is different from an
        // announced count of 0. The last part of the test depends on that difference.
        std::optional<std::size_t> snapshots;
        std::optional<bool> storageKnown;
        std::optional<bool> issue;
    } seen;
    // Keeps the first announcement after each reset and ignores later ones. A list that was first
    // announced with the old two entries and emptied afterwards would therefore be caught as 2.
    QObject::connect(store.get(), &AppStore::snapshotsChanged, view, [&] {
        if (!seen.snapshots) seen.snapshots = store->snapshots().size();
    });
    QObject::connect(store.get(), &AppStore::storageUsageChanged, view, [&] {
        if (!seen.storageKnown) seen.storageKnown = store->storageUsage() != BackupStorageUsage();
    });
    QObject::connect(store.get(), &AppStore::destinationIssueChanged, view, [&] {
        if (!seen.issue) seen.issue = store->destinationIssue().has_value();
    });

    // The expectations that follow run before any further wait, so the selection and the emptied
    // state must already be there when the click returns.
    clickRow(1);
    EXPECT_EQ(store->selectedUnitID(), missing.id);
    EXPECT_EQ(seen.snapshots, 0u);
    EXPECT_EQ(seen.storageKnown, false);
    // The problem is found by the store's own work after the click, so it has to be waited for,
    // unlike the reset.
    ASSERT_TRUE(waitUntil([&] { return store->destinationIssue().has_value(); }));
    settleView();
    auto* second = qobject_cast<UnitDetailView*>(view->detail());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->unitID(), missing.id);
    // The selected role is checked on both rows, so a highlight left behind on the old row would
    // fail as well.
    EXPECT_TRUE(row(1).data(SidebarRole::selected).toBool());
    EXPECT_FALSE(row(0).data(SidebarRole::selected).toBool());

    // Back to the first: its problem goes at once, before its list arrives.
    seen = {};
    // The problem must be announced as gone during the click itself. Otherwise the first backup
    // would for a moment appear with the missing disk of the second.
    clickRow(0);
    EXPECT_EQ(seen.issue, false);
    ASSERT_TRUE(waitUntil([&] { return store->snapshots().size() == 2u; }));
    EXPECT_FALSE(store->destinationIssue());

    // The selected backup again changes nothing.
    settleView();
    // Remembers the pane's address. Finding the same one after the click shows that the pane was
    // kept and not built anew, with whatever state it held.
    QWidget* pane = view->detail();
    seen = {};
    clickRow(0);
    settleView();
    EXPECT_FALSE(seen.snapshots);
    EXPECT_FALSE(seen.storageKnown);
    EXPECT_EQ(view->detail(), pane);
    EXPECT_EQ(store->snapshots().size(), 2u);
}

TEST_F(ViewContent, ASelectionMadeElsewhereMovesTheHighlightAndNoSelectionShowsTheOnboardingPane) {
    SyncUnit a = unit("Alpha", "sub-ann", AccentTheme::coral);
    SyncUnit b = unit("Beta", "sub-ann", AccentTheme::teal);
    configure({a, b}, {"sub-ann"});
    start();
    EXPECT_EQ(list()->currentIndex().row(), 0);
    // With nothing chosen by the test, the first unit is selected and its theme already reaches a
    // button deep in the sidebar.
    EXPECT_EQ(environmentAccent(view->sidebar()->newUnitButton()), AccentTheme::coral);

    store->setSelectedUnitID(b.id);
    // Checked before settleView(), so the accent must change together with the selection. The
    // list's highlight and the detail pane are only expected after the refresh.
    EXPECT_EQ(environmentAccent(view), AccentTheme::teal) << "the tint follows at once";
    settleView();
    EXPECT_EQ(list()->currentIndex().row(), 1);
    EXPECT_EQ(qobject_cast<UnitDetailView*>(view->detail())->unitID(), b.id);
    EXPECT_EQ(environmentAccent(view->detail()), AccentTheme::teal);

    // Two ways to have nothing selected: no ID at all, and an ID that belongs to no unit. Both
    // must end in the same pane, with no current row and the default accent.
    for (const std::optional<UUID>& nothing : {std::optional<UUID>(), std::optional<UUID>(UUID::random())}) {
        store->setSelectedUnitID(nothing);
        settleView();
        EXPECT_NE(qobject_cast<WelcomeView*>(view->detail()), nullptr);
        EXPECT_FALSE(list()->currentIndex().isValid());
        EXPECT_EQ(column(SidebarRole::selected), (QStringList{"false", "false"}));
        EXPECT_EQ(environmentAccent(view->detail()), AccentTheme::blue);
    }

    // Removing the selected backup selects the first that is left.
    store->setSelectedUnitID(b.id);
    settleView();
    // The lookup result is dereferenced directly, which holds because b is still configured at
    // this point.
    store->removeUnit(*store->unit(b.id));
    settleView();
    EXPECT_EQ(column(Qt::DisplayRole), QStringList{"Alpha"});
    EXPECT_EQ(list()->currentIndex().row(), 0);
    EXPECT_EQ(qobject_cast<UnitDetailView*>(view->detail())->unitID(), a.id);
}

TEST_F(ViewContent, AFirstStartShowsTheEmptySidebarAndTheOnboardingPane) {
    // Started without configure(), so no units or accounts were written beforehand.
    start();
    EXPECT_FALSE(list()->isVisible());
    EXPECT_TRUE(view->sidebar()->emptyText()->isVisible());
    EXPECT_EQ(view->sidebar()->emptyText()->fullText(), "A Google Drive folder.\nA place to keep it safe.");
    EXPECT_NE(qobject_cast<WelcomeView*>(view->detail()), nullptr);
    EXPECT_FALSE(view->banner()->isVisible());
    EXPECT_EQ(view->sidebar()->newUnitButton()->toolTip(), "New backup");
    // The mark of the bundle in the header.
    const auto marks = view->sidebar()->findChildren<AppMark*>();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_TRUE(marks.front()->hasImage());
    EXPECT_EQ(marks.front()->size(), QSize(36, 36));
    screenshot("Window-FirstStart");

    // 880 by 640 is the smallest size the content accepts, so the window must take it exactly.
    host->resize(QSize(880, 640));
    EXPECT_EQ(host->window().size(), QSize(880, 640));
    screenshot("Window-FirstStart-Minimum");
    // Asks for less than the minimum. The content must refuse to shrink with it and stay at least
    // 880 by 640.
    host->resize(QSize(600, 400));
    EXPECT_GE(view->width(), 880);
    EXPECT_GE(view->height(), 640);
}

TEST_F(ViewContent, TheSidebarKeepsItsWidthBetweenItsLimits) {
    configure({unit("Family Photos", "sub-ann")}, {"sub-ann"});
    start();
    EXPECT_EQ(view->sidebar()->width(), 244);
    auto* split = view->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // Each request lies outside the limits, so the splitter has to clamp it: asking for 500 gives
    // the upper limit of 280, and asking for 100 below gives the lower limit of 220.
    split->setSizes({500, 500});
    QApplication::processEvents();
    EXPECT_EQ(view->sidebar()->width(), 280);
    split->setSizes({100, 900});
    QApplication::processEvents();
    EXPECT_EQ(view->sidebar()->width(), 220);
    // Both sides of the splitter could bring their own background; the detail column must have the
    // window's.
    EXPECT_EQ(view->detailColumn()->palette().color(QPalette::Window),
              host->window().palette().color(QPalette::Window));
}

TEST_F(ViewContent, TheMountBannerShowsTheProblemAndRetryReconciles) {
    configure({unit("Family Photos", "sub-ann")}, {"sub-ann"});
    start();
    // Angle brackets and an ampersand would vanish or change if the text were taken as markup, so
    // they show that the label treats it as plain.
    const QString issue = "Could not eject “Snapshot 3”: <device busy> & more";
    // Both the general issue and the operation's issue are set, because Retry has to clear the two
    // of them.
    store->setOperationMountIssue(issue.toStdString());
    store->setMountIssue(issue.toStdString());
    settleView();
    ASSERT_TRUE(view->banner()->isVisible());
    EXPECT_EQ(view->banner()->message()->textLabel()->fullText(), issue);
    EXPECT_EQ(view->banner()->message()->textLabel()->textFormat(), Qt::PlainText);
    // The banner starts at the content's corner and takes its full width, so it lies above the
    // sidebar as well as the detail column.
    EXPECT_EQ(view->banner()->mapTo(view, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(view->banner()->width(), view->width());

    const QImage image = grab(view->banner());
    const QColor window = host->window().palette().color(QPalette::Window);
    // A pixel 2 rows below the top edge lies clear of the message, so it shows the bare tint: 8
    // percent orange over the window colour.
    EXPECT_COLOR_NEAR(image.pixelColor(image.width() / 2, 2),
                      composite(window, withOpacity(systemOrange(view->palette()), 0.08)), 2);
    EXPECT_TRUE(contains(image, view->banner()->message()->geometry(), systemOrange(view->palette()), 30));
    screenshot("Window-MountBanner");

    // Counted before the click, because earlier work may already have made such calls. Only the
    // one additional call is expected from Retry.
    const int reconciliations = env.mountTools->diskImageCalls("info");
    BorderlessButton* retry = view->banner()->retryButton();
    host->click(retry, retry->rect().center());
    // Both issues must be gone as soon as the click returns, before the reconciliation has made
    // its call. The banner itself is checked after the refresh.
    EXPECT_EQ(store->mountIssue(), std::nullopt);
    EXPECT_EQ(store->operationMountIssue(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return env.mountTools->diskImageCalls("info") == reconciliations + 1; }));
    settleView();
    EXPECT_FALSE(view->banner()->isVisible());
}

TEST_F(ViewContent, TheErrorAlertShowsTheMessageVerbatimAndAnyDismissalClearsIt) {
    // Old Laptop's account has no token, so the alert opens over a window that already shows a
    // stopped backup.
    configure({unit("Family Photos", "sub-ann"), unit("Old Laptop", "sub-carl", AccentTheme::violet)}, {"sub-ann"});
    start();
    const std::string message = "The destination <b>Backups</b> is full & “read-only”.";
    store->setErrorMessage(message);
    settleView();
    QMessageBox* alert = view->errorAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->windowTitle(), "A little attention needed");
    EXPECT_EQ(alert->text(), "A little attention needed");
    EXPECT_EQ(alert->informativeText().toStdString(), message);
    // This is the object name Qt gives the label with the informative text. The alert offers no
    // accessor for it, so a label replaced there has to keep the name to be found.
    auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);
    QAbstractButton* ok = alert->buttons().front();
    EXPECT_EQ(ok->text(), "OK");
    // The single button carries the reject role, so pressing it ends the alert the same way as
    // Escape, which is tried below.
    EXPECT_EQ(alert->buttonRole(ok), QMessageBox::RejectRole);

    screenshotWith(alert, "Window-ErrorAlert", 60);

    // The click goes to the alert's native window, so the button's centre is first mapped to the
    // alert's coordinates.
    QTest::mouseClick(alert->windowHandle(), Qt::LeftButton, {}, ok->mapTo(alert, ok->rect().center()));
    settleView();
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(view->errorAlert(), nullptr);

    // A later failure shows it again; Escape dismisses it as well.
    store->setErrorMessage(std::string("Second problem."));
    settleView();
    // Fetched anew, because the earlier alert is gone once dismissed and the old pointer must not
    // be used again.
    alert = view->errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "Second problem.");
    QTest::keyClick(alert->windowHandle(), Qt::Key_Escape);
    settleView();
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(view->errorAlert(), nullptr);
}

// An address or a path has no blanks to break a line at: in the alert it breaks where it must,
// every character stays inside the alert, and selected whole it is the message as written. The
// message changes while it shows, and the alert takes the height of the new one.
TEST_F(ViewContent, ALongAddressInTheAlertWrapsInsideItAndIsSelectedAsWritten) {
    configure({unit("Family Photos", "sub-ann")}, {"sub-ann"});
    start();
    const std::string address =
        "http://127.0.0.1:55075/o/oauth2/v2/"
        "auth?client_id=bundled.apps.googleusercontent.com&redirect_uri=http%3A%2F%2F"
        "127.0.0.1%3A57817&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.send%20openid%"
        "20https"
        "%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email&state=DCAlrHo_uNEeTjRGhZZ_l2HB3LXAK9duxTEtGYbwJeo"
        "&code_challenge=7q-lRpzh2AUDlmLewRT0krdu5SHTKubrpeQM5Bl6vvk&code_challenge_method=S256";
    // The first message has ordinary words before an unbroken address; the second hides a run of
    // 90 equal letters in a path, which offers not even punctuation to break at.
    const std::vector<std::string> messages{
        "Could not open your browser. To sign in, open this address in a browser on this computer: " + address,
        "The snapshot was restored into \u201c/media/disk/" + std::string(90, 'x') +
            "/DoroVuzeze Restore 1\u201d, but no file manager could be opened to show it.",
    };
    for (const std::string& message : messages) {
        store->setErrorMessage(message);
        settleView();
        QMessageBox* alert = view->errorAlert();
        ASSERT_NE(alert, nullptr);
        QApplication::processEvents();
        auto* shown = alert->findChild<TextLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible());
        // The text is compared both as the alert holds it and as the label holds it, so characters
        // inserted for wrapping would show up in either place.
        EXPECT_EQ(alert->informativeText().toStdString(), message);
        EXPECT_EQ(shown->fullText().toStdString(), message);
        // Many lines, all of them inside the label, and the label inside the alert.
        EXPECT_GE(shown->height(), 5 * QFontMetrics(shown->font()).lineSpacing());
        // The height the text needs at its present width must fit into the label. If the label had
        // kept the height of the previous message, the last lines could be cut off here.
        EXPECT_LE(shown->heightForWidth(shown->width()), shown->height());
        EXPECT_LE(shown->mapTo(alert, QPoint(0, shown->height())).y(), alert->height());
        EXPECT_LE(shown->mapTo(alert, QPoint(shown->width(), 0)).x(), alert->width());
        const QImage drawn = grab(shown);
        // The bottom left pixel serves as the background colour for the ink search that follows.
        const QColor paper = drawn.pixelColor(0, drawn.height() - 1);
        // Becomes the rightmost column that holds ink; it stays at -1 if nothing was drawn, which
        // the next expectation would reject.
        int inkRight = -1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (distance(drawn.pixelColor(x, y), paper) > 60) inkRight = std::max(inkRight, x);
        // Ink beyond the middle shows that lines use the width they have. Ink in the very last
        // column would mean that a line runs on past the edge and is clipped.
        EXPECT_GT(inkRight, drawn.width() / 2);
        EXPECT_LT(inkRight, drawn.width() - 1) << "the text runs to the label's edge";
        // Selected whole, it is the message as written: nothing was put into it to break it.
        shown->setSelection(0, static_cast<int>(shown->text().size()));
        EXPECT_EQ(shown->selectedText().toStdString(), message);
    }
    saveArtifact(view->errorAlert(), "Window-LongPathAlert");
    // Closed by hand, because the messages in the loop replace one another without any of them
    // being dismissed.
    view->errorAlert()->reject();
    settleView();
}

// Where no file manager opens, the restored folder's place is said, and it can be copied.
TEST_F(ViewContent, ARestoreThatNoFileManagerCanShowSaysWhereTheFilesAreWithTheirPathSelectable) {
    // Both passes share one environment, so each has to leave behind a state the next can start
    // from. The steps at the end of the loop do that.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ScopedAppearance appearance(dark);
        const SyncUnit photos = unit("Family Photos", "sub-ann");
        fs::create_directories(photos.destinationPath);
        backUp(photos, photos.destinationPath, {{{"a.txt", "alpha"}}});
        configure({photos}, {"sub-ann"});
        start({1060, 740}, dark);
        ASSERT_EQ(store->snapshots().size(), 1u);
        // A folder of its own for each pass, so that the second restore does not meet the files of
        // the first.
        const fs::path chosen = env.folder / (dark ? "Restores dark" : "Restores");
        fs::create_directories(chosen);
        // The answer to the folder choice is queued before the restore asks for it.
        env.chooser->folders.push_back(chosen);
        // The opener still records the folder it was asked to show, so the test can learn the
        // restore's target from it although nothing opens.
        env.opener->opensFolders = false;

        store->restore(store->snapshots()[0]);
        ASSERT_TRUE(waitUntil([&] { return view->errorAlert() && view->errorAlert()->isVisible(); }, 30s));
        // The record runs on across passes: one folder after the light pass, two after the dark
        // one. The newest entry is therefore the target of this pass.
        ASSERT_EQ(env.opener->folders().size(), dark ? 2u : 1u);
        const fs::path target = env.opener->folders().back();
        EXPECT_TRUE(fs::is_regular_file(target / "a.txt"));
        QMessageBox* alert = view->errorAlert();
        EXPECT_EQ(alert->informativeText().toStdString(),
                  "The snapshot was restored into \u201c" + target.string() +
                      "\u201d, but no file manager could be opened to show it.");
        auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_TRUE(informative->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Selected with the mouse, the path is there to copy.
        const QString path = QString::fromStdString(target.string());
        // Selects by start position and length within the label's text. If the path were missing,
        // the search would give -1 and the selected text could not equal it.
        informative->setSelection(int(informative->text().indexOf(path)), int(path.size()));
        EXPECT_EQ(informative->selectedText(), path);
        screenshotWith(alert, dark ? "Window-RestoredWithoutFileManager-Dark" : "Window-RestoredWithoutFileManager",
                       60);
        clickButton(*alert, "OK");
        settleView();
        // The window goes before the store it refers to, and both before the next start() makes
        // new ones.
        host.reset();
        store.reset();
        env.opener->opensFolders = true;
        // Clears the backups of this pass, so that the next one again finds exactly one snapshot
        // on the same destination.
        fs::remove_all(photos.destinationPath);
    }
}

TEST_F(ViewContent, TheSheetsOpenWhileTheirFlagsAreSetOneAtATimeAndClosingClearsThem) {
    configure({unit("Family Photos", "sub-ann")}, {"sub-ann"});
    start();
    BorderlessButton* settings = view->sidebar()->settingsButton();
    // The click lands near the left end of the button, 30 pixels in and half-way down.
    host->click(settings, QPoint(30, settings->height() / 2));
    // The click itself only sets the flag. The sheet appears when the view next refreshes, hence
    // the settle before it is looked up.
    EXPECT_TRUE(store->showSettings());
    settleView();
    QDialog* sheet = view->settingsSheet();
    ASSERT_NE(qobject_cast<PreferencesView*>(sheet), nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    screenshotWith(sheet, "Window-SettingsSheet", 0);

    // A failure meanwhile is shown over the sheet, where the user looks.
    store->setErrorMessage(std::string("Choose the Google OAuth JSON for a Desktop app."));
    settleView();
    ASSERT_NE(view->errorAlert(), nullptr);
    // As a child of the sheet, the alert stands above it. Parented to the main window, it would
    // belong to a window that the modal sheet blocks.
    EXPECT_EQ(view->errorAlert()->parentWidget(), sheet);
    view->errorAlert()->reject();
    settleView();
    EXPECT_EQ(store->errorMessage(), std::nullopt);

    // The other sheet waits for this one.
    store->setShowNewUnit(true);
    settleView();
    // The flag stays set while the settings are open; only the opening is held back. Closing the
    // settings is then enough to bring the second sheet up, without setting the flag again.
    EXPECT_EQ(view->newUnitSheet(), nullptr);
    sheet->reject();
    settleView();
    EXPECT_FALSE(store->showSettings());
    ASSERT_NE(qobject_cast<NewUnitView*>(view->newUnitSheet()), nullptr);
    EXPECT_TRUE(view->newUnitSheet()->isVisible());
    screenshotWith(view->newUnitSheet(), "Window-NewUnitSheet", 0);

    // Clearing the flag closes it.
    store->setShowNewUnit(false);
    settleView();
    EXPECT_EQ(view->newUnitSheet(), nullptr);

    TavoButton* add = view->sidebar()->newUnitButton();
    host->click(add, add->rect().center());
    EXPECT_TRUE(store->showNewUnit());
    settleView();
    ASSERT_NE(view->newUnitSheet(), nullptr);
    // Closing from the sheet's side must clear the flag in the store. Were it left set, the next
    // refresh would find a request to open the sheet again.
    view->newUnitSheet()->reject();
    settleView();
    EXPECT_FALSE(store->showNewUnit());
}

TEST_F(ViewContent, TheSettingsButtonBrightensWhileHovered) {
    start();
    BorderlessButton* settings = view->sidebar()->settingsButton();
    const QColor background = sidebarColor();
    // Samples a strip from x = 40 to 100 that holds part of the text, and returns its strongest
    // ink against the sidebar colour.
    auto textInk = [&] {
        const QImage image = grab(settings);
        return extremePixel(image, QRect(40, 0, 60, image.height()), background);
    };
    // Takes the pointer away first, so the resting colour does not depend on where it was before.
    host->leave();
    EXPECT_FALSE(view->sidebar()->settingsHovered());
    const QColor rest = textInk();
    EXPECT_COLOR_NEAR(rest, composite(background, hierarchical(view->palette(), Hierarchy::secondary)), 40);
    // The whole width takes the pointer, also far right of the text.
    host->hover(settings, QPoint(settings->width() - 4, settings->height() / 2));
    EXPECT_TRUE(view->sidebar()->settingsHovered());
    EXPECT_COLOR_NEAR(textInk(), primaryColor(view->palette()), 40);
    host->leave();
    EXPECT_FALSE(view->sidebar()->settingsHovered());
    EXPECT_GE(settings->height(), 26);
    // The button leaves 24 pixels of the sidebar free in all: at the usual width of 244 it is 220
    // wide.
    EXPECT_EQ(settings->width(), view->sidebar()->width() - 24);
}

TEST_F(ViewContent, AStoppedBackupAndTheDarkAppearanceLookRight) {
    configure({unit("Family Photos", "sub-ann"), unit("Old Laptop", "sub-carl", AccentTheme::violet),
               unit("Team Drive", "sub-ann", AccentTheme::teal, weekly(2, 9, 5), "drive-1")},
              {"sub-ann"});
    start(QSize(880, 640));
    // Selects the backup whose account has no token, so the first picture shows the stopped state
    // at the minimum size.
    store->setSelectedUnitID(store->configuration().units[1].id);
    settleView();
    screenshot("Window-StoppedUnit-Minimum");
    // Only this window's palette changes, and the mount issue is set in the same step, so the
    // second picture shows the banner in dark as well.
    host->window().setPalette(appearance(true));
    store->setMountIssue(std::string("The snapshot volume could not be mounted."));
    settleView();
    screenshot("Window-Dark");
    EXPECT_EQ(row(1).data(SidebarRole::status).toString(), "Stopped · reconnect");
}

TEST_F(ViewContent, TheArrowKeysMoveTheSelectionThroughTheList) {
    configure({unit("Alpha", "sub-ann"), unit("Beta", "sub-ann"), unit("Gamma", "sub-ann")}, {"sub-ann"});
    start();
    // The click gives the list the keyboard focus. The keys below are sent to the window, which
    // passes them to the focused widget.
    clickRow(0);
    ASSERT_TRUE(list()->hasFocus());
    QTest::keyClick(host->handle(), Qt::Key_Down);
    settleView();
    EXPECT_EQ(store->selectedUnitID(), store->configuration().units[1].id);
    EXPECT_EQ(qobject_cast<UnitDetailView*>(view->detail())->unitID(), store->configuration().units[1].id);
    // End goes from the second row to the last, so the selection has to follow a jump as well as
    // single steps.
    QTest::keyClick(host->handle(), Qt::Key_End);
    settleView();
    EXPECT_EQ(store->selectedUnitID(), store->configuration().units[2].id);
}

TEST(ViewContentRun, OnlyTheRunningBackupsRowShowsTheSpinnerUntilItsRunEnds) {
    BackupScene scene;
    // A second backup that is never run, so row 1 can show that the spinner stays with the running
    // one.
    scene.addUnit("Photos");
    Gate drive;
    // Holds the file requests at the gate, both the listing and those for a single file, and
    // answers them from the fake drive once it opens. The run therefore stays active for as long
    // as the checks need.
    scene.hold("GET", "/drive/v3/files(/.*)?", drive,
               [&](const FakeRequest& request) { return scene.drive.handle(request); });
    AppStore& store = scene.launch();
    auto* view = new ContentView(store);
    WindowHost host(view);
    QApplication::processEvents();
    QListView* list = view->sidebar()->list();
    // The spinner's place at the row's right end: its left edge lies 6 + 10 + 12 = 28 pixels
    // before the row's width ends, and the area is centred on the row's height.
    auto spinnerArea = [&](int row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        const QPoint topLeft = list->viewport()->mapTo(view->sidebar(), r.topLeft());
        return QRect(topLeft.x() + r.width() - 6 - 10 - 12, topLeft.y() + r.height() / 2 - 7, 13, 14);
    };
    // How far the area strays from the row's own background just above it.
    auto inkIn = [&](const QImage& image, const QRect& area) {
        // The reference is taken 8 pixels above the area in the same row. The selected and the
        // plain row are thus each measured against their own background.
        const QColor behind = image.pixelColor(area.left(), area.top() - 8);
        return distance(extremePixel(image, area, behind), behind);
    };

    store.run(scene.unit, 0);
    // Once a request waits at the gate, the run is known to be under way and cannot end, so the
    // running state can be read without a race.
    ASSERT_TRUE(waitUntil([&] { return drive.arrived() >= 1; }));
    QApplication::processEvents();
    ASSERT_EQ(store.activeUnitID(), scene.unit.id);
    EXPECT_TRUE(list->model()->index(0, 0).data(SidebarRole::running).toBool());
    EXPECT_FALSE(list->model()->index(1, 0).data(SidebarRole::running).toBool());
    const QImage first = grab(view->sidebar());
    // Waits until the spinner has visibly turned before the second picture; two grabs in quick
    // succession could show the same phase.
    ASSERT_TRUE(waitUntil([&] { return view->sidebar()->spinnerPhase() > 0.3; }));
    const QImage later = grab(view->sidebar());
    host.window().grab().save(QString::fromStdString((artifacts() / "Window-Running.png").string()));
    EXPECT_GT(inkIn(first, spinnerArea(0)), 40);
    // The idle row's area must be almost flat, below 12, while the running row's ink must exceed
    // 40. The gap between the limits keeps small drawing differences from deciding the result.
    EXPECT_LT(inkIn(first, spinnerArea(1)), 12);
    EXPECT_NE(first.copy(spinnerArea(0)), later.copy(spinnerArea(0))) << "it turns";

    drive.open();
    ASSERT_TRUE(scene.waitIdle());
    // Two rounds of events, so that a refresh queued while the first is handled is also delivered
    // before the row is read.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(list->model()->index(0, 0).data(SidebarRole::running).toBool());
    EXPECT_LT(inkIn(grab(view->sidebar()), spinnerArea(0)), 12);
}

TEST(ViewContentApplication, TheApplicationsWindowHoldsTheWholeContentAtItsSizes) {
    AppTestEnvironment env;
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
    ShellHarness shell(env);
    shell.start();
    QApplication::processEvents();
    auto* content = qobject_cast<ContentView*>(shell.window().centralWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_NE(qobject_cast<WelcomeView*>(content->detail()), nullptr);
    // The content fills the window completely, so the sizes checked on it here are the window's
    // own.
    EXPECT_EQ(content->size(), shell.window().size());
    EXPECT_EQ(content->sidebar()->width(), 244);
    shell.window().grab().save(QString::fromStdString((artifacts() / "App-FirstStart.png").string()));
    shell.window().resize(880, 640);
    QApplication::processEvents();
    EXPECT_EQ(content->size(), QSize(880, 640));
    shell.window().grab().save(QString::fromStdString((artifacts() / "App-FirstStart-Minimum.png").string()));
}

// A configuration that cannot be read is not a first start: the user's backups are paused, and the
// alert that says why stands over the main window once it is there.
TEST(ViewContentApplication, ADamagedConfigurationShowsPausedBackupsUnderAnAlertOverTheWindow) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ScopedAppearance whole(dark);
        // A new environment for each pass, so the second does not meet the mark or the
        // configuration written by the first.
        AppTestEnvironment env;
        fs::copy_file(fs::path(TEST_SOURCE_DIR) / "Resources" / "SidebarMark.png", env.resources / "SidebarMark.png");
        // The text breaks off inside the list of units, so it is not valid JSON although its
        // beginning looks like a configuration.
        env.writeConfigurationText("{\"schemaVersion\" : 1, \"units\" : [");
        // Kept for the comparison at the end, which shows that neither the start nor the dismissal
        // rewrote the file.
        const std::string damaged = env.configurationText();
        const fs::path file = env.dataDirectory / "Configuration.json";
        // The one text expected in two places: in the alert and, lasting longer, in the paused
        // pane.
        const std::string reason =
            "The file \u201c" + file.string() +
            "\u201d could not be read: it isn\u2019t in the correct format. It was kept as it is, "
            "and backups are paused until DoroVuzeze can read it.";
        ShellHarness shell(env);
        auto* content = qobject_cast<ContentView*>(shell.window().centralWidget());
        ASSERT_NE(content, nullptr);
        // The harness has built the window but not started it yet. Running the events here gives a
        // premature alert the chance to appear, so the two checks after it mean something.
        QApplication::processEvents();
        // Nothing stands alone on the desktop before the window it belongs to.
        EXPECT_EQ(content->errorAlert(), nullptr);
        EXPECT_EQ(openMessageBox(), nullptr);

        shell.start();
        ASSERT_TRUE(waitUntil([&] { return content->errorAlert() && content->errorAlert()->isVisible(); }));
        QMessageBox* alert = content->errorAlert();
        EXPECT_EQ(alert->informativeText().toStdString(), reason);
        EXPECT_EQ(alert->window()->parentWidget()->window(), &shell.window());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        ASSERT_NE(alert->windowHandle(), nullptr);
        // The link between the native windows is checked too, since the window system goes by it
        // when it places the alert over the main window.
        EXPECT_EQ(alert->windowHandle()->transientParent(), shell.window().windowHandle());

        auto* paused = qobject_cast<PausedView*>(content->detail());
        ASSERT_NE(paused, nullptr) << "the onboarding pane shows instead";
        EXPECT_EQ(paused->title()->fullText(), "Your backups are paused");
        EXPECT_EQ(paused->reason()->fullText().toStdString(), reason);
        EXPECT_EQ(paused->advice()->fullText(),
                  "Nothing was changed or removed. Once the problem is mended, quit DoroVuzeze and open it again.");
        EXPECT_EQ(content->sidebar()->emptyText()->fullText(), "Your backups could not be loaded.");
        // With the configuration unreadable, no new backup may be added, so the button is switched
        // off.
        EXPECT_FALSE(content->sidebar()->newUnitButton()->isEnabled());
        saveScreenshot(shell.window(), *alert, dark ? "App-DamagedConfiguration-Dark" : "App-DamagedConfiguration", 60);

        // Read and dismissed, the state stays in the window; the file keeps its bytes.
        clickButton(*alert, "OK");
        ASSERT_TRUE(waitUntil([&] { return content->errorAlert() == nullptr; }));
        QApplication::processEvents();
        // The same pane object must still be there: dismissing the alert clears the message, not
        // the paused state.
        EXPECT_EQ(qobject_cast<PausedView*>(content->detail()), paused);
        EXPECT_EQ(paused->reason()->fullText().toStdString(), reason);
        shell.window().grab().save(QString::fromStdString(
            (artifacts() / (dark ? "App-DamagedConfiguration-Paused-Dark.png" : "App-DamagedConfiguration-Paused.png"))
                .string()));
        EXPECT_EQ(env.configurationText(), damaged);
    }
}
