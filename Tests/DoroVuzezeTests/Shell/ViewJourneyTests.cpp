// One whole journey through the application as a person takes it, over the real main window and
// sheets, a real controller and the real engine; Google, the browser and rclone are the tests'
// fakes, and the file chooser answers with prepared paths. Each step leaves a picture
// (build/Artifacts/Journey-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <QAbstractButton>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "BackupTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "FakeBrowser.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "FakeGoogleServerGmail.hpp"
#include "Google/OAuthClient.hpp"
#include "Kit/ByteText.hpp"
#include "Kit/DisclosureSection.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/SegmentedControl.hpp"
#include "Kit/TabularText.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/ViewShellSupport.hpp"
#include "System/Digest.hpp"
#include "System/JSON.hpp"
#include "ViewTestSupport.hpp"
#include "Window/AppMark.hpp"
#include "Window/ContentView.hpp"
#include "Window/EmailStatusLine.hpp"
#include "Window/FittingTitle.hpp"
#include "Window/Sidebar.hpp"
#include "Window/SnapshotListView.hpp"
#include "Window/SnapshotRow.hpp"
#include "Window/UnitDetailView.hpp"
#include "Window/WelcomeView.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;
using namespace std::chrono_literals;

namespace {

// One id ties three places together: the fake sign-in expects it, the client file written in
// `SetUp` carries it, and `connectAccount` looks for it in the opened page's address.
const std::string clientID = "journey.apps.googleusercontent.com";
// Must differ from `revisedQuarter`: the mounted older snapshot and the restored newer one are
// told apart by which of the two texts Q1.txt holds.
const std::string firstQuarter = "first quarter: 12 units";
const std::string secondQuarter(50'000, 'q');
const std::string lastYear = "the year before";
const std::string revisedQuarter = "first quarter: 15 units, revised";

// One fixture carries the whole journey: each step starts from the state the previous ones left in
// the store, the window and the fixture's own fields, so the order is part of the test. The steps
// are public because the test body, a subclass, takes their addresses as `&Journey::step`, which
// C++ refuses for protected members named through the base class.
class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        // The brand mark of the build's bundle, without any OAuth client it may carry.
        fs::copy_file(fs::path(TEST_BUILD_DIR) / "share/dorovuzeze/SidebarMark.png", env.resources / "SidebarMark.png");
        // The environment has to be complete before the test body builds the shell from it, which
        // is why the endpoints, rclone program and browser are set here.
        env.environment.endpoints = google.endpoints();
        env.environment.rcloneCandidates = {FakeRclone::program()};
        env.opener->browser = browser.opener();
        auth.expectClient(clientID, "secret");
        // The browser's callback reads `grant` when a page opens, not when the browser is built,
        // so assigning it here is early enough. Left unassigned, calling the empty function would
        // throw.
        grant = grantingConsent(auth, profileOf(ann()), sendScopes());

        // My Drive with a folder of its own, and a shared drive whose "Reports" folder is backed up.
        drive.add(FakeDrive::folder("personal", "Personal", "root"));
        put("notes", "notes.txt", "personal", "my own notes");
        // A shared drive's id doubles as the parent id of its top-level folders, so "Reports"
        // below hangs directly under "team-1".
        drive.addSharedDrive("team-1", "Team Drive");
        drive.add(FakeDrive::folder("reports", "Reports", "team-1"));
        put("q1", "Q1.txt", "reports", firstQuarter);
        put("q2", "Q2.txt", "reports", secondQuarter);
        drive.add(FakeDrive::folder("archive", "Archive", "reports"));
        put("y2023", "2023.txt", "archive", lastYear);
        // Listings of the backed-up folder can be held, to catch a run in the middle.
        google.route("GET", "/drive/v3/files", [this](const FakeRequest& request) {
            // Matches the listing of "Reports" itself and not that of "Archive" inside it. The
            // request waits before it is answered and then gets the ordinary Drive reply, so
            // holding it changes the timing of a run but not its result.
            if (request.parameter("q").value_or("").starts_with("'reports' in parents")) {
                // Loaded once, so the pointer tested is the pointer used even if the test clears
                // `heldAt` in between. The new-backup sheet also browses this folder, and passes
                // because no gate is set by then.
                if (Gate* gate = heldAt.load()) gate->pass();
            }
            return drive.handle(request);
        });
        fs::create_directories(disk);
        fs::create_directories(clientFile.parent_path());
        writeTextFile(clientFile, AppTestEnvironment::clientDocument(clientID, "journey-project"));
    }

    void TearDown() override {
        // A step that stops early can leave a listing waiting at one of these gates. They are
        // opened before the shell is destroyed, so the request can be answered while the store
        // goes away.
        firstListing.open();
        listing.open();
        // Does nothing when the shell is already gone, as between the quit and the restart.
        shell.reset();
    }

    // A file in Drive as Drive lists it, and the content rclone writes for it.
    FakeDriveItem put(const std::string& id, const std::string& name, const std::string& parent,
                      const std::string& content, const std::string& version = "1") {
        // The size comes from the content itself: "first quarter: 12 units" is listed as "23".
        // Size and checksum must agree with what the fake rclone delivers for the same id, so both
        // sides are filled from one string.
        FakeDriveItem item = FakeDrive::file(id, name, parent, std::to_string(content.size()));
        item.version = version;
        Digest md5(Digest::Algorithm::md5);
        md5.update(content);
        item.md5Checksum = hexLower(md5.finish());
        // Version "1" means a file Drive has not seen yet; another version replaces the item with
        // the same id. A changed file therefore needs a version other than the default.
        if (version == "1")
            drive.add(item);
        else
            drive.replace(item);
        // Keyed by file id, not by name or path, so a later call for the same id overwrites the
        // content rclone will deliver.
        rclone.files[id] = content;
        rclone.write();
        return item;
    }

    AppStore& store() { return shell->store(); }
    MainWindow& window() { return shell->window(); }
    ContentView& content() { return *window().content(); }
    // Null while the detail area shows some other view, and `pane()` works the same way. Steps use
    // this as a test of which view is up, and should ask again after a change instead of keeping
    // the pointer.
    WelcomeView* welcome() { return qobject_cast<WelcomeView*>(content().detail()); }
    UnitDetailView* pane() { return qobject_cast<UnitDetailView*>(content().detail()); }
    // A run, a pending backup task and an explore action (mount or restore) are tracked
    // separately, so the waits for a finished backup need the three of them to be over.
    bool idle() { return !store().activeUnitID() && !store().hasBackupTask() && !store().isExploring(); }

    // Lets every coalesced refresh run and every button's change of state finish fading.
    void settleViews() {
        // Several passes, because handling one batch of events can queue another.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        const auto buttons = QApplication::allWidgets();
        EXPECT_TRUE(waitUntil(
            [&] {
                // Widgets that are not a `TavoButton`, and hidden buttons, count as settled. A
                // button still fading after two seconds is recorded as a failure, but the step
                // goes on.
                return std::none_of(buttons.begin(), buttons.end(), [](QWidget* widget) {
                    auto* button = qobject_cast<TavoButton*>(widget);
                    return button && button->isVisible() && button->isAnimating();
                });
            },
            2s));
    }

    void shoot(const std::string& name) {
        settleViews();
        saveScreenshot(window(), "Journey-" + name);
    }
    void shootWith(QWidget& over, const std::string& name) {
        settleViews();
        saveScreenshot(window(), over, "Journey-" + name);
    }

    // Brings a part of the detail pane into view and clicks it through the window.
    void clickInPane(QWidget* widget) {
        // Scroll first, then settle, then click: scrolling moves the widget, and the click has to
        // land where it finally lies in the window.
        pane()->scrollArea()->ensureWidgetVisible(widget, 0, 0);
        settleViews();
        clickThroughWindow(widget);
    }
    // The snapshot list in view, and its row `index` (made once the row is on screen).
    SnapshotRow* snapshotRow(int index) {
        // Row 0 is the newest snapshot, matching the order of `store().snapshots()`. The result
        // can be null, so callers check it, and they fetch the row again after the list has
        // changed.
        SnapshotListView* list = pane()->snapshotList();
        pane()->scrollArea()->ensureWidgetVisible(list, 0, 40);
        settleViews();
        return list->rowAt(index);
    }
    // A row's menu item, chosen as a person does: the menu pops up and the item is clicked.
    void chooseFromMenu(SnapshotRow* row, QAction* action) {
        QMenu* menu = row->menu();
        // `popup` returns at once, whereas `exec` would block here until the menu closed and the
        // click below could not be sent. The ASSERT that follows leaves just this helper: the
        // calling step continues, and the loop in the test stops after it.
        menu->popup(row->menuButton()->mapToGlobal(row->menuButton()->rect().bottomLeft()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QApplication::processEvents();
    }

    // The new-backup sheet's parts.
    template <class T = QWidget>
    T* part(NewUnitView* sheet, const char* name) {
        // Looks the child up by object name and type together; a child with the right name but
        // another type is not found. The check is an EXPECT because ASSERT macros need a function
        // returning void.
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    void openDriveRow(NewUnitView* sheet, const std::string& name) {
        // The row is found by name and clicked by position: the second location, for instance,
        // gives index 1 and the centre of `rowRect(1)`. The click can load other locations, so
        // `shown` and `found` are not used after it.
        auto* list = part<DriveLocationList>(sheet, "driveList");
        const auto& shown = list->locations();
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& l) { return l.name == name; });
        ASSERT_NE(found, shown.end()) << name;
        clickThroughWindow(list->viewport(), list->rowRect(static_cast<int>(found - shown.begin())).center());
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
    }

public:
    // ---- The steps, in the order a person takes them (run in turn by the test).

    // The first start shows onboarding.
    void firstStartShowsOnboarding() {
        // Fatal, since the lines below go through this pointer.
        ASSERT_NE(welcome(), nullptr);
        EXPECT_EQ(window().windowTitle(), "DoroVuzeze");
        EXPECT_EQ(window().size(), QSize(1060, 740));
        EXPECT_EQ(welcome()->title()->fullText(), "Welcome to DoroVuzeze");
        EXPECT_EQ(welcome()->nextStep()->text(), "Start by connecting your Google Drive account.");
        EXPECT_EQ(welcome()->mainButton()->text(), "Connect Google account");
        EXPECT_TRUE(welcome()->mark()->hasImage());
        EXPECT_TRUE(content().sidebar()->emptyText()->isVisible());
        // With no client imported yet, the main button leads to the file chooser in the next step
        // instead of to a sign-in.
        EXPECT_FALSE(store().auth().has_value());
        shoot("01-Onboarding");
    }

    // Without a client, connecting asks for the OAuth client file, which is imported.
    void importClientFile() {
        // The answer is queued before the click, because the chooser takes it from this list when
        // the button asks for a file.
        env.chooser->files.push_back(clientFile);
        clickThroughWindow(welcome()->mainButton());
        ASSERT_EQ(env.chooser->fileRequests.size(), 1u);
        EXPECT_EQ(env.chooser->fileRequests[0].message,
                  "Choose the Desktop OAuth client JSON downloaded from Google Cloud.");
        EXPECT_EQ(env.chooser->fileRequests[0].nameFilters, std::vector<std::string>{"*.json"});
        // The client appearing in `auth()` is the sign that the import has finished; the checks
        // after it depend on that.
        ASSERT_TRUE(waitUntil([&] { return store().auth().has_value(); })) << store().errorMessage().value_or("");
        EXPECT_EQ(store().credentialProject(), "journey-project");
        EXPECT_TRUE(store().configuration().usesImportedClient);
        EXPECT_EQ(readTextFile(env.dataDirectory / "GoogleOAuth.json"), readTextFile(clientFile));
        EXPECT_FALSE(store().isConnecting());  // no sign-in follows an import
        EXPECT_FALSE(content().errorAlert());
        shoot("02-ClientImported");
    }

    // Connecting signs in through the browser, with Gmail sending allowed.
    void connectAccount() {
        clickThroughWindow(welcome()->mainButton());
        // The browser has opened the page and its callback now waits at `consent`. That keeps the
        // sign-in unfinished while the waiting state is checked and pictured.
        ASSERT_TRUE(waitUntil([&] { return consent.arrived() == 1; }));
        settleViews();
        EXPECT_EQ(welcome()->mainButton()->text(), "Waiting for Google\u2026");
        EXPECT_FALSE(welcome()->mainButton()->isEnabled());
        EXPECT_TRUE(welcome()->cancelButton()->isVisible());
        const AuthorizationPage page = AuthorizationPage::parse(browser.openedURLs().back());
        EXPECT_EQ(page.item("client_id"), clientID);
        // The scope parameter can hold several scopes in one string, so the Gmail one is searched
        // for as a substring. A missing parameter becomes "" and fails the check.
        EXPECT_NE(page.item("scope").value_or("").find(GoogleScopes::send), std::string::npos);
        shoot("03-WaitingForGoogle");
        // Lets the callback run `grant`, which answers the sign-in; before this, `isConnecting`
        // could not turn false by itself.
        consent.open();
        ASSERT_TRUE(waitUntil([&] { return !store().isConnecting(); }));
        settleViews();
        ASSERT_EQ(store().configuration().accounts.size(), 1u);
        account = store().configuration().accounts[0];
        EXPECT_EQ(account.email, ann().email);
        EXPECT_TRUE(account.canSendEmail);
        // Connecting an account that may send also sets up the summary mail to that same account.
        // The first backup relies on this when it waits for `emailSent`.
        EXPECT_EQ(store().configuration().email.provider, EmailProvider::gmail);
        EXPECT_EQ(store().configuration().email.recipient, ann().email);
        EXPECT_EQ(store().configuration().email.accountID, account.id);
        EXPECT_EQ(welcome()->title()->fullText(), "You are connected!");
        EXPECT_TRUE(welcome()->connectedBadge()->isVisible());
        EXPECT_EQ(welcome()->accountCount()->textLabel()->text(), "1 Google account connected");
        EXPECT_EQ(welcome()->mainButton()->text(), "Create your first backup");
        shoot("04-Connected");
    }

    // New Backup: the account, a folder of the shared drive, the destination, a name.
    void fillNewBackupSheet() {
        clickThroughWindow(welcome()->mainButton());
        ASSERT_TRUE(waitUntil([&] { return content().newUnitSheet() && content().newUnitSheet()->isVisible(); }));
        sheet = qobject_cast<NewUnitView*>(content().newUnitSheet());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // Not loading is not enough by itself, since that also holds before loading has begun; the
        // roots must have arrived too.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading() && !sheet->roots().empty(); }));
        EXPECT_EQ(sheet->accountID(), account.id);
        ASSERT_EQ(sheet->roots().size(), 2u);
        EXPECT_EQ(sheet->roots()[0].name, "My Drive");
        EXPECT_EQ(sheet->roots()[1].name, "Team Drive");
        EXPECT_FALSE(part<TavoButton>(sheet, "create")->isEnabled());
        openDriveRow(sheet, "Team Drive");
        ASSERT_EQ(sheet->folders().size(), 1u);
        EXPECT_EQ(sheet->folders()[0].name, "Reports");
        openDriveRow(sheet, "Reports");
        // "Reports" holds Q1.txt, Q2.txt and "Archive", yet the count is 1: `folders()` leaves
        // files out.
        ASSERT_EQ(sheet->folders().size(), 1u);
        EXPECT_EQ(sheet->folders()[0].name, "Archive");
        EXPECT_EQ(part<QLabel>(sheet, "browserTitle")->text(), "Reports");
        shootWith(*sheet, "05-NewBackup-Browsing");
        clickThroughWindow(part<QWidget>(sheet, "useFolder"));
        ASSERT_TRUE(sheet->source().has_value());
        EXPECT_EQ(sheet->source()->id, "reports");
        // The shared drive's id is kept beside the folder's id, although the folder was reached by
        // browsing through that drive.
        EXPECT_EQ(sheet->source()->sharedDriveID, std::optional<std::string>("team-1"));
        env.chooser->folders.push_back(disk);
        clickThroughWindow(part<QWidget>(sheet, "choose"));
        ASSERT_TRUE(waitUntil([&] { return sheet->destination().has_value(); }));
        // Compares the directories themselves, not their spelling, so a differently written path
        // to the same place still passes. It needs `disk` to exist, which `SetUp` sees to.
        EXPECT_TRUE(fs::equivalent(*sheet->destination(), disk));
        auto* name = part<QLineEdit>(sheet, "name");
        name->setFocus(Qt::TabFocusReason);
        // Selects what the field already holds, so the typed name replaces it instead of being
        // added to it.
        keyThroughWindow(name, Qt::Key_A, Qt::ControlModifier);
        typeThroughWindow(name, "Team Reports");
        EXPECT_EQ(sheet->name(), "Team Reports");
        EXPECT_TRUE(part<TavoButton>(sheet, "create")->isEnabled());
        shootWith(*sheet, "06-NewBackup-Ready");
    }

    // Create: the first run goes through the real engine; the summary is e-mailed.
    void createRunsTheFirstBackup() {
        // Set before the click, because the new backup starts running straight after creation. Set
        // later, the listing could slip through and the checks of a running backup would depend on
        // timing.
        heldAt = &firstListing;
        ASSERT_TRUE(sheet);
        clickThroughWindow(part<TavoButton>(sheet, "create"));
        ASSERT_TRUE(waitUntil([&] { return !content().newUnitSheet() && pane(); }, 20s)) << sheet->error().value_or("");
        ASSERT_EQ(store().configuration().units.size(), 1u);
        unit = store().configuration().units[0];
        EXPECT_EQ(unit.name, "Team Reports");
        EXPECT_EQ(unit.source.id, "reports");
        EXPECT_EQ(store().selectedUnitID(), unit.id);
        // At least one, not exactly one, so the test does not depend on how often the run lists
        // the folder.
        ASSERT_TRUE(waitUntil([&] { return firstListing.arrived() >= 1; }, 20s));
        settleViews();
        EXPECT_EQ(store().activeUnitID(), unit.id);
        EXPECT_EQ(pane()->titleLabel()->text(), "Team Reports");
        EXPECT_EQ(pane()->statusTitleLabel()->text(), "Backing up your files.");
        EXPECT_TRUE(pane()->progressBar()->isVisible());
        EXPECT_FALSE(pane()->exploreButton()->isEnabled());  // nothing to explore before the first snapshot
        EXPECT_EQ(pane()->snapshotList()->count(), 0);
        EXPECT_TRUE(content().sidebar()->list()->model()->index(0, 0).data(SidebarRole::running).toBool());
        shoot("07-FirstRun");
        // Cleared before the gate opens, so listings that come later do not stop at it, while the
        // one already waiting is let go.
        heldAt = nullptr;
        firstListing.open();
        ASSERT_TRUE(waitUntil(
            [&] {
                // The order matters: `runs[0]` is read after `runs` is known not to be empty.
                // Waiting for `emailSent` as well as for the snapshot makes the mail checks below
                // independent of when the summary goes out.
                return idle() && store().snapshots().size() == 1 && !store().configuration().runs.empty() &&
                       store().configuration().runs[0].emailSent;
            },
            30s))
            << store().errorMessage().value_or("") << env.configurationText();
        const RunRecord first = store().configuration().runs[0];
        EXPECT_EQ(first.outcome, RunOutcome::succeeded) << first.detail.value_or("");
        ASSERT_EQ(gmail.messages().size(), 1u);
        EXPECT_NE(gmail.messages()[0].raw.find("To: ann@example.com"), std::string::npos);
        settleViews();
        EXPECT_EQ(pane()->titleLabel()->text(), "Team Reports");
        EXPECT_EQ(pane()->eyebrowLabel()->text(), "SHARED DRIVE");
        EXPECT_EQ(pane()->statusTitleLabel()->text(), "Your files are in a safe place.");
        EXPECT_TRUE(pane()->backUpButton()->isVisible());
        EXPECT_TRUE(pane()->exploreButton()->isEnabled());
        EXPECT_EQ(pane()->snapshotList()->count(), 1);
        EXPECT_FALSE(content().sidebar()->list()->model()->index(0, 0).data(SidebarRole::running).toBool());
        SnapshotRow* row = snapshotRow(0);
        ASSERT_NE(row, nullptr);
        // The three are Q1.txt, Q2.txt and Archive/2023.txt; the folder "Archive" is not counted.
        EXPECT_EQ(row->countsLabel()->text(), "3 new \u00b7 0 updated \u00b7 0 unchanged");
        EXPECT_TRUE(row->dataText()->text().endsWith(" baseline")) << row->dataText()->text().toStdString();
        // 23 + 50,000 + 15 = 50,038 bytes. The expected text is built with `byteText`, so this
        // checks the amount and leaves the number's format to that function.
        const auto whole = static_cast<std::int64_t>(firstQuarter.size() + secondQuarter.size() + lastYear.size());
        EXPECT_EQ(row->sizeText()->text(), QString::fromStdString(byteText(whole) + " snapshot"));
        EXPECT_TRUE(row->emailLine()->isVisible());
        const QString emailed = row->emailLine()->textLabel()->text();
        EXPECT_TRUE(emailed.startsWith("Emailed")) << emailed.toStdString();
        shoot("08-FirstSnapshot");
    }

    // A file changes in Drive; "Back up now" downloads just that one.
    void backUpAChangedFile() {
        // Version "2" takes the replacing branch of `put`, changing size, checksum and content
        // together under the same id.
        put("q1", "Q1.txt", "reports", revisedQuarter, "2");
        // Remembered so that the count below covers this run alone, whatever the first backup
        // needed.
        const std::size_t callsBefore = rclone.calls().size();
        pane()->scrollArea()->verticalScrollBar()->setValue(0);
        clickInPane(pane()->backUpButton());
        ASSERT_TRUE(waitUntil([&] { return idle() && store().snapshots().size() == 2; }, 30s))
            << store().errorMessage().value_or("");
        EXPECT_EQ(store().configuration().runs[0].outcome, RunOutcome::succeeded);
        const auto calls = rclone.calls();
        // One more call with one file in it: the two unchanged files are not asked for again.
        ASSERT_EQ(calls.size(), callsBefore + 1);
        ASSERT_EQ(calls.back().pairs().size(), 1u);
        EXPECT_EQ(calls.back().pairs()[0].first, "q1");
        settleViews();
        ASSERT_EQ(pane()->snapshotList()->count(), 2);
        SnapshotRow* row = snapshotRow(0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->countsLabel()->text(), "0 new \u00b7 1 updated \u00b7 2 unchanged");
        // The full 32 bytes of the new Q1.txt, not the 9 by which it grew from 23.
        const auto added = static_cast<std::int64_t>(revisedQuarter.size());
        EXPECT_EQ(row->dataText()->text(), QString::fromStdString("+" + byteText(added) + " data"));
        shoot("09-SecondSnapshot");
        // Snapshots come newest first. Both are kept for the mount, the restore and the check
        // after the restart.
        newer = store().snapshots()[0];
        older = store().snapshots()[1];
    }

    // The older snapshot mounted read-only, a file read from it, ejected.
    void mountOlderSnapshot() {
        // A plain return gives up this step alone. The later steps do not need the mount, so the
        // journey goes on where FUSE is missing.
        if (const auto reason = fuseUnavailableReason()) {
            std::cout << "[ SKIPPED  ] mounting a snapshot: FUSE cannot be used here: " << *reason << "\n";
            return;
        }
        SnapshotRow* row = snapshotRow(1);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->snapshotID(), older.id);
        chooseFromMenu(row, row->mountAction());
        // Mounted volumes are looked up by snapshot id. Waiting for the end of exploring too keeps
        // the later steps from starting while the mount is still being finished.
        ASSERT_TRUE(waitUntil([&] { return !store().isExploring() && store().mounted().contains(older.id); }, 60s))
            << store().mountIssue().value_or("");
        const fs::path volume = store().mounted().at(older.id).volume;
        EXPECT_EQ(env.opener->folders().back(), volume);
        // Drive now holds the revised text, so reading the old one shows that the content comes
        // from the older snapshot.
        EXPECT_EQ(readTextFile(volume / "Q1.txt"), firstQuarter);
        EXPECT_EQ(readTextFile(volume / "Archive" / "2023.txt"), lastYear);
        // The row is fetched anew on each try, as the list may have replaced it when the mount
        // changed.
        ASSERT_TRUE(waitUntil([&] {
            SnapshotRow* shown = snapshotRow(1);
            return shown && shown->ejectButton()->isVisible();
        }));
        EXPECT_FALSE(snapshotRow(0)->ejectButton()->isVisible());
        shoot("10-OlderSnapshotMounted");
        clickThroughWindow(snapshotRow(1)->ejectButton());
        ASSERT_TRUE(waitUntil([&] { return store().mounted().empty(); }, 30s)) << store().mountIssue().value_or("");
        // Looks for a file inside the volume and not for the volume's directory, which may remain
        // as an empty mount point.
        EXPECT_FALSE(fs::exists(volume / "Q1.txt"));
        EXPECT_TRUE(waitUntil([&] { return !snapshotRow(1)->ejectButton()->isVisible(); }));
    }

    // The newer snapshot restored into a folder, every byte as in Drive.
    void restoreNewerSnapshot() {
        const fs::path restoreParent = env.folder / "Restored";
        fs::create_directories(restoreParent);
        env.chooser->folders.push_back(restoreParent);
        SnapshotRow* row = snapshotRow(0);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->snapshotID(), newer.id);
        // Mounting also opens a folder, and that step may have been skipped, so the wait is for
        // the number to grow and not for a fixed count.
        const std::size_t openedBefore = env.opener->folders().size();
        chooseFromMenu(row, row->restoreAction());
        ASSERT_TRUE(
            waitUntil([&] { return !store().isExploring() && env.opener->folders().size() > openedBefore; }, 30s))
            << store().errorMessage().value_or("");
        const fs::path restored = env.opener->folders().back();
        // The restore makes a folder of its own inside the chosen one instead of filling that one
        // directly.
        EXPECT_EQ(restored.parent_path(), restoreParent);
        // The complete tree is compared, so an extra file would fail as much as a missing one.
        EXPECT_EQ(listTree(restored), (std::vector<std::string>{"Archive/", "Archive/2023.txt", "Q1.txt", "Q2.txt"}));
        EXPECT_EQ(readTextFile(restored / "Q1.txt"), revisedQuarter);
        EXPECT_EQ(readTextFile(restored / "Q2.txt"), secondQuarter);
        EXPECT_EQ(readTextFile(restored / "Archive" / "2023.txt"), lastYear);
        EXPECT_FALSE(content().errorAlert());
        shoot("11-Restored");
    }

    // Settings: a new e-mail recipient, saved.
    void changeEmailRecipient() {
        clickThroughWindow(content().sidebar()->settingsButton());
        ASSERT_TRUE(waitUntil([&] { return content().settingsSheet() && content().settingsSheet()->isVisible(); }));
        QDialog* settings = content().settingsSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        auto* tabs = findNamed<SegmentedControl>(settings, "Settings section");
        ASSERT_NE(tabs, nullptr);
        // Segments count from 0, so this is the third; the "Send to" field found below must be
        // visible once it is chosen.
        clickThroughWindow(tabs, tabs->segmentRect(2).center());
        auto* recipient = findNamed<FormTextField>(settings, "Send to");
        ASSERT_NE(recipient, nullptr);
        ASSERT_TRUE(recipient->isVisibleTo(settings));
        EXPECT_EQ(recipient->text(), QString::fromStdString(ann().email));
        recipient->setFocus(Qt::TabFocusReason);
        keyThroughWindow(recipient, Qt::Key_A, Qt::ControlModifier);
        typeThroughWindow(recipient, "team@example.com");
        auto* save = findText<TavoButton>(settings, "Save email settings");
        ASSERT_NE(save, nullptr);
        ASSERT_TRUE(save->isEnabled());
        clickThroughWindow(save);
        // The change is checked first in the running store and then, two lines down, in the
        // configuration read back from storage.
        EXPECT_TRUE(waitUntil([&] { return store().configuration().email.recipient == "team@example.com"; }));
        EXPECT_EQ(save->text(), "Saved");
        EXPECT_EQ(env.storedConfiguration().email.recipient, "team@example.com");
        shootWith(*settings, "12-Settings-EmailSaved");
        keyThroughWindow(recipient, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !content().settingsSheet(); }));
    }

    // A backup starts; quitting asks, and confirming cancels it.
    void quitDuringABackup() {
        // A second gate, because the first was opened for good during the first backup. Its
        // arrivals start from zero, so reaching one means this run is the one waiting.
        heldAt = &listing;
        pane()->scrollArea()->verticalScrollBar()->setValue(0);
        clickInPane(pane()->backUpButton());
        ASSERT_TRUE(waitUntil([&] { return listing.arrived() >= 1; }, 20s));
        settleViews();
        EXPECT_EQ(store().activeUnitID(), unit.id);
        EXPECT_EQ(pane()->statusTitleLabel()->text(), "Backing up your files.");
        EXPECT_TRUE(pane()->cancelButton()->isVisible());
        EXPECT_FALSE(pane()->backUpButton()->isVisible());
        EXPECT_TRUE(pane()->progressBar()->isVisible());
        shoot("13-BackingUp");
        // The shortcut is sent to the window as a key press, so the window must be active before
        // Ctrl+Q is typed.
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        QTest::keyClick(window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QMessageBox* question = openMessageBox();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "Quit DoroVuzeze?");
        shootWith(*question, "14-QuitQuestion");
        clickButton(*question, "Quit");
        // The listing is still held here: quitting has to cancel the run and finish without
        // getting an answer from Drive. Opening the gate before this wait would let the backup go
        // on and could change its outcome.
        ASSERT_TRUE(waitUntil([&] { return shell->terminations() == 1; }, 20s));
        listing.open();
        const RunRecord cancelled = store().configuration().runs[0];
        EXPECT_EQ(cancelled.outcome, RunOutcome::cancelled);
        EXPECT_EQ(cancelled.detail, "Cancelled before completion. Previously completed snapshots remain available.");
        EXPECT_FALSE(store().activeUnitID());
        // Pending work has to end before the configuration is read, or `left` might not be the
        // last text written.
        ASSERT_TRUE(settle(store()));
        left = env.configurationText();
        // The first store must be gone before `startAgain` makes another one over the same data
        // directory.
        shell.reset();
    }

    // Started again: the configuration and the history are as they were left.
    void startAgain() {
        heldAt = nullptr;
        auto restarted = env.makeStore();
        EXPECT_TRUE(restarted->configurationIsReadable());
        // Compares the loaded configuration, encoded again, with the text left on disk; a field
        // lost or altered in reading would show as a difference.
        EXPECT_EQ(encodeJSON(restarted->configuration(), true), left);
        // The harness takes over the store already made, so what is checked above is what the
        // window then shows.
        shell = std::make_unique<ShellHarness>(std::move(restarted));
        shell->start();
        ASSERT_TRUE(waitUntil([&] { return pane() && store().snapshots().size() == 2; }));
        settleViews();
        EXPECT_EQ(store().selectedUnitID(), unit.id);
        EXPECT_EQ(store().snapshots()[0].id, newer.id);
        EXPECT_EQ(store().snapshots()[1].id, older.id);
        EXPECT_EQ(store().configuration().email.recipient, "team@example.com");
        const auto& runs = store().configuration().runs;
        // Newest first: the cancelled run, the changed file, the first backup. There are three
        // runs but two snapshots, because the cancelled one left none.
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].outcome, RunOutcome::cancelled);
        EXPECT_EQ(runs[1].outcome, RunOutcome::succeeded);
        EXPECT_EQ(runs[2].outcome, RunOutcome::succeeded);
        EXPECT_EQ(pane()->titleLabel()->text(), "Team Reports");
        EXPECT_EQ(pane()->statusTitleLabel()->text(), "Your files are in a safe place.");
        EXPECT_EQ(pane()->snapshotList()->count(), 2);
        const QStringList history = labelTexts(pane()->history()->content());
        EXPECT_TRUE(history.contains("Cancelled")) << history.join(" | ").toStdString();
        EXPECT_EQ(history.count("Succeeded"), 2) << history.join(" | ").toStdString();
        shoot("15-Restarted");
    }

protected:
    // Members are built in this order and destroyed in reverse. `env` comes first because the
    // runtime directory, the mount cleanup and the paths further down are derived from its folder,
    // which must outlive them.
    AppTestEnvironment env;
    ScopedVariable runtime{"XDG_RUNTIME_DIR", (env.folder / "run").string()};
    MountCleanup cleanup{env.folder.path()};
    FakeGoogleServer google;
    // `auth`, `drive` and `gmail` are references obtained from `google`, so they have to be
    // declared after it.
    FakeGoogleAuth& auth = FakeGoogleAuth::of(google);
    FakeDrive& drive = FakeDrive::of(google);
    FakeGmail& gmail = FakeGmail::of(google);
    FakeRclone rclone;
    // The user answers Google's page once the test lets them.
    Gate consent;
    std::function<void(const AuthorizationPage&)> grant;
    // Waits at the gate first and answers afterwards, so the test decides when consent is given.
    // It uses `consent` and `grant`, both declared above it and therefore still alive when the
    // browser is destroyed.
    FakeBrowser browser{[this](const AuthorizationPage& page) {
        consent.pass();
        grant(page);
    }};
    // Where listings of the backed-up folder wait, to catch a run in the middle; none: they pass.
    std::atomic<Gate*> heldAt{nullptr};
    Gate firstListing;
    Gate listing;
    const fs::path clientFile = env.folder / "Downloads" / "client_secret_journey.json";
    const fs::path disk = env.folder / "Disks" / "Backup Disk";

    // What the steps hand on to the next ones.
    GoogleAccount account;
    // Turns null by itself when the dialog is deleted, so `createRunsTheFirstBackup` can check
    // that the sheet is still there before using it.
    QPointer<NewUnitView> sheet;
    SyncUnit unit;
    Snapshot newer;
    Snapshot older;
    std::string left;                     // the stored configuration when the application quit
    std::unique_ptr<ShellHarness> shell;  // last: it goes first
};

}  // namespace

TEST_F(Journey, FromTheFirstStartToARestartAfterQuittingDuringABackup) {
    shell = std::make_unique<ShellHarness>(env);
    shell->start();
    ASSERT_TRUE(settle(store()));
    settleViews();

    using Step = void (Journey::*)();
    // Adding a step means placing it where its needs are met: `quitDuringABackup` destroys the
    // shell, for example, and `startAgain` is the step that builds a new one.
    for (const Step step : {&Journey::firstStartShowsOnboarding, &Journey::importClientFile, &Journey::connectAccount,
                            &Journey::fillNewBackupSheet, &Journey::createRunsTheFirstBackup,
                            &Journey::backUpAChangedFile, &Journey::mountOlderSnapshot, &Journey::restoreNewerSnapshot,
                            &Journey::changeEmailRecipient, &Journey::quitDuringABackup, &Journey::startAgain}) {
        (this->*step)();
        // A failed ASSERT returns from the step or helper it is in and no further. Without this
        // check the next steps would run on fields that were not filled in, such as `sheet` or
        // `older`. Failed EXPECTs do not stop the journey.
        if (HasFatalFailure()) return;
    }
}
