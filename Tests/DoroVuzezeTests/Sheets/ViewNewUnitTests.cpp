// The new-backup sheet against the fake Google server: choosing the account, browsing My Drive,
// the shared drives and their folders, choosing the destination, and creating the backup.
#include <gtest/gtest.h>

#include <atomic>

#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>

#include "AppTestSupport.hpp"
#include "Controller/AppStore.hpp"
#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "Google/DriveSyncedFolders.hpp"
#include "Google/OAuthClient.hpp"
#include "Kit/Accent.hpp"
#include "Kit/BorderlessButton.hpp"
#include "Kit/Colors.hpp"
#include "Kit/FormTextField.hpp"
#include "Kit/PopUpPicker.hpp"
#include "Kit/SymbolView.hpp"
#include "Kit/TavoButtonStyle.hpp"
#include "Kit/TextLabel.hpp"
#include "Kit/ToolTips.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "MountSupport.hpp"
#include "Repository/BackupRepository.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/SectionEyebrow.hpp"
#include "System/Bookmark.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "TestMoments.hpp"
#include "TestWorld.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// Keeps the order of the locations, so comparing the result checks the sorting too.
std::vector<std::string> names(const std::vector<DriveLocation>& locations) {
    std::vector<std::string> result;
    for (const auto& location : locations) result.push_back(location.name);
    return result;
}

// Each test first calls launch() or starts a store of its own, then present(), which dereferences
// that store. Anything the controller or the sheet meets at the start, such as folders, delays or
// the browser, is set up before these calls.
class NewUnitSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The endpoints lead to the fake server and are in the environment before a controller is
        // started from it.
        env.environment.endpoints = google.endpoints();
        env.writeBundledClient();
        drive.addSharedDrive("team-ann", "Ann Team");
        bobDrive.addSharedDrive("team-bob", "Bob Team");
        // Each account sees its own Drive; Ann's answers can be held back.
        const auto answer = [this](const FakeRequest& request, bool folders) {
            // The bearer token decides whose Drive answers: Bob's exact token gets bobDrive, and a
            // request with another token or none gets Ann's. `folders` then picks the delay, since
            // the list of shared drives and the listing of folders are held back separately. Bob's
            // answers are never delayed.
            const bool isBob = request.header("Authorization") == "Bearer " + accessTokenOf(bob());
            FakeReply reply = isBob ? bobDrive.handle(request) : drive.handle(request);
            const double wait = folders ? annFolderDelay.load() : annRootsDelay.load();
            if (!isBob && wait > 0) reply.delayedBy(std::chrono::duration<double>(wait));
            return reply;
        };
        google.route("GET", "/drive/v3/drives",
                     [answer](const FakeRequest& request) { return answer(request, false); });
        google.route("GET", "/drive/v3/files", [answer](const FakeRequest& request) { return answer(request, true); });
    }

    void TearDown() override {
        // The sheet refers to the store and has the window as its parent, so it goes first. A test
        // may have deleted it already; the QPointer is then null and the delete does nothing.
        delete sheet.data();
        window.reset();
        // A test that skips itself before starting a controller has no store. Otherwise the
        // controller's tasks have to come to rest, so work left running by a closed sheet fails
        // the test that started it.
        if (store) {
            EXPECT_TRUE(settle(*store));
        }
    }

    // Starts the controller with these accounts; those in `credentials` have a stored token.
    AppStore& launch(const std::vector<GoogleAccount>& accounts, const std::vector<GoogleAccount>& credentials) {
        // An account can be listed without having a token: launch({bob(), ann()}, {ann()}) gives
        // two accounts of which Bob has to be reconnected.
        TestWorld world{.connected = credentials, .scope = driveScope()};
        world.configuration.accounts = accounts;
        store = world.start(env);
        EXPECT_TRUE(store->configurationIsReadable()) << store->errorMessage().value_or("");
        return *store;
    }

    // Presents the sheet over a shown main window, as the window root does.
    NewUnitView& present() {
        window = std::make_unique<QWidget>();
        window->setPalette(appearance(false));
        window->resize(1060, 740);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The sheet gets the window as its parent and a reference to the store. Both are fixture
        // members, so they outlive the sheet, which TearDown() deletes first.
        sheet = new NewUnitView(*store, window.get());
        sheet->setPalette(appearance(false));
        // open() shows the dialog modal to its window and returns at once; exec() would not give
        // control back to the test until the sheet closed.
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
        // Keyboard focus works only in the active window, and the test does not wait for a window
        // manager to activate the sheet.
        QApplication::setActiveWindow(sheet.data());
        return *sheet;
    }

    template <class T = QWidget>
    T* part(const char* name) const {
        // Both the object name and the type have to match. A part that is not found is reported by
        // its name and null is returned, because ASSERT cannot be used in a function with a
        // result.
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    DriveLocationList* list() const { return part<DriveLocationList>("driveList"); }

    // The pointer comes in from the corner, so it moves even where an earlier window left it.
    void hover(QPoint at) {
        QTest::mouseMove(sheet->windowHandle(), QPoint(1, 1));
        QTest::mouseMove(sheet->windowHandle(), at);
        QApplication::processEvents();
    }

    // A click through the sheet's window, as the user makes it.
    void click(QWidget* widget, std::optional<QPoint> local = std::nullopt) {
        // Where the widget is now: pending layouts first.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        // The click is sent to the window at the widget's place, so Qt's own hit testing decides
        // who gets it. A disabled or covered widget therefore reacts as it would to a user.
        const QPoint at = widget->mapTo(sheet.data(), local.value_or(widget->rect().center()));
        hover(at);
        QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    // The rows are items of the list and not widgets, so a click is aimed at a rectangle in the
    // viewport.
    void clickRow(int row) { click(list()->viewport(), list()->rowRect(row).center()); }
    // The first row of that name is taken, and its distance from the start is the row number. The
    // ASSERT leaves this helper only, so the test itself goes on after a name that is not there.
    void openRow(const std::string& name) {
        const auto& shown = list()->locations();
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& l) { return l.name == name; });
        ASSERT_NE(found, shown.end()) << name;
        clickRow(static_cast<int>(found - shown.begin()));
    }
    // A listing that failed has ended too, so this says nothing about its success; tests look at
    // error() or the rows for that. It has to be called after the listing has begun, or it returns
    // at once.
    bool listed() {
        return waitUntil([&] { return !sheet->isLoading(); });
    }

    // A failed listing's message stands in the Drive box, where its folders would be, and not
    // below the form.
    void expectListingFailedInTheBox(const std::string& message) {
        QApplication::processEvents();
        auto* inBox = part<TextLabel>("listingError");
        EXPECT_TRUE(inBox->isVisible());
        EXPECT_EQ(inBox->fullText().toStdString(), message);
        auto* browser = part<QWidget>("browser");
        // Both rectangles are mapped to the sheet, because the message and the box may have
        // different parents and contains() needs common coordinates.
        const QRect box(browser->mapTo(sheet.data(), QPoint(0, 0)), browser->size());
        const QRect shown(inBox->mapTo(sheet.data(), QPoint(0, 0)), inBox->size());
        EXPECT_TRUE(box.contains(shown));
        EXPECT_FALSE(part<TextLabel>("error")->isVisible());
        EXPECT_FALSE(list()->isVisible());
    }

    void shoot(const std::string& name) {
        // Running animations would make the picture depend on timing. The picture is kept for
        // looking at, under a name such as NewUnit-NoAccount.png; nothing compares it.
        settleAnimations(sheet.data());
        sheet->grab().save(QString::fromStdString((artifacts() / ("NewUnit-" + name + ".png")).string()));
    }

    // The members' order matters. Members are destroyed from last to first, so the window goes
    // before the store, and the store before the server and the environment it works with.
    AppTestEnvironment env;
    FakeGoogleServer google;
    // Ann's Drive is the one that belongs to the server, held by reference; Bob's is a second one
    // owned by the fixture. Both are initialised from `google`, so they have to be declared after
    // it.
    FakeDrive& drive = FakeDrive::of(google);
    FakeDrive bobDrive{google};
    // Seconds by which Ann's answers are held back, 0 for none. They are atomic because a test
    // changes them while the server may be reading them for a request.
    std::atomic<double> annRootsDelay{0};
    std::atomic<double> annFolderDelay{0};
    std::unique_ptr<AppStore> store;
    std::unique_ptr<QWidget> window;
    // The sheet can be deleted by the test itself, and the QPointer then turns null instead of
    // dangling.
    QPointer<NewUnitView> sheet;
};

}  // namespace

TEST_F(NewUnitSheet, WithoutAnAccountItOffersToConnectOneAndCannotCreate) {
    // With no account there is nothing to list: the connect panel stands in place of the browser
    // and the name field, and further down the server must not have been asked for any drives.
    launch({}, {});
    present();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 600);
    EXPECT_TRUE(part<QWidget>("connectPanel")->isVisible());
    EXPECT_FALSE(part<QWidget>("browser")->isVisible());
    EXPECT_FALSE(part<QLineEdit>("name")->isVisible());
    auto* connect = part<TavoButton>("connect");
    EXPECT_EQ(connect->text(), "Connect Google account");
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_FALSE(part<TavoButton>("create")->isEnabled());
    EXPECT_TRUE(part<TavoButton>("create")->isDefault());
    EXPECT_TRUE(google.requests("GET", "/drive/v3/drives").empty());
    shoot("NoAccount");

    // The sheet is blue and its primary button is filled with blue, whatever the window's accent.
    const QImage image = grab(sheet.data());
    // A strip 6 by 2 pixels, 4 in from the button's left end at half height, lies before the title
    // and shows the fill alone.
    const QRect button(connect->mapTo(sheet.data(), QPoint(4, connect->height() / 2)), QSize(6, 2));
    EXPECT_TRUE(contains(image, button, color(AccentTheme::blue), 4));

    click(part<QAbstractButton>("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(NewUnitSheet, TheAccountConnectedFromThePanelIsChosenAndItsDrivesListed) {
    auto& auth = FakeGoogleAuth::of(google);
    auth.addAccount(profileOf(ann()));
    // This callback plays the user's browser at the consent page: it reads the request, grants it
    // and calls back the local redirect port.
    FakeBrowser browser([&](const AuthorizationPage& page) {
        // The sheet asks for the permission to send summaries too.
        EXPECT_NE(page.item("scope").value_or("").find(GoogleScopes::send), std::string::npos);
        // The code is registered before the redirect is sent, because the application may exchange
        // it the moment the redirect arrives. The state is handed back unchanged, as OAuth
        // requires for the answer to be matched with its request.
        auth.addCode("code-ann", ann().id, sendScopes(), "refresh-ann");
        get(page.redirectPort(), "/?state=" + page.state() + "&code=code-ann");
    });
    env.opener->browser = browser.opener();
    launch({}, {});
    present();
    auto* connect = part<TavoButton>("connect");
    click(connect);
    EXPECT_EQ(connect->text(), "Waiting for Google\u2026");
    EXPECT_FALSE(connect->isEnabled());
    // Both conditions are needed: before the connection succeeds nothing is loading either, and
    // once the account is there its drives still have to be listed.
    ASSERT_TRUE(waitUntil([&] { return !sheet->accountID().empty() && !sheet->isLoading(); }));
    EXPECT_EQ(sheet->accountID(), ann().id);
    EXPECT_FALSE(part<QWidget>("connectPanel")->isVisible());
    EXPECT_TRUE(part<QWidget>("browser")->isVisible());
    EXPECT_FALSE(part<QWidget>("reconnect")->isVisible());
    EXPECT_EQ(names(sheet->roots()), (std::vector<std::string>{"My Drive", "Ann Team"}));
}

TEST_F(NewUnitSheet, AccountsAreListedInStoredOrderAndTheFirstIsChosen) {
    // Bob is stored before Ann, against the alphabet, so a picker that sorted its accounts would
    // fail. Only Ann has a token.
    launch({bob(), ann()}, {ann()});
    present();
    auto* picker = part<QComboBox>("accountPicker");
    // The same pop-up picker and field as the settings sheets.
    EXPECT_NE(qobject_cast<PopUpPicker*>(picker), nullptr);
    EXPECT_NE(qobject_cast<FormTextField*>(part<QLineEdit>("name")), nullptr);
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "bob@example.com");
    // The item's data carries the account ID, the value that accountID() is compared with; the
    // address is only what the user reads.
    EXPECT_EQ(picker->itemData(0).toString(), "sub-bob");
    EXPECT_EQ(picker->itemText(1), "ann@example.com");
    EXPECT_EQ(picker->itemData(1).toString(), "sub-ann");
    EXPECT_EQ(sheet->accountID(), "sub-bob");
    EXPECT_EQ(picker->currentIndex(), 0);

    // Bob has no stored credential: the picker says so and the listing fails in place, its
    // message in the Drive box where the drives would be.
    ASSERT_TRUE(listed());
    EXPECT_TRUE(part<QWidget>("reconnect")->isVisible());
    EXPECT_EQ(sheet->error(), "Reconnect this Google account in Settings.");
    expectListingFailedInTheBox("Reconnect this Google account in Settings.");
    EXPECT_TRUE(sheet->roots().empty());

    // Picking Ann from the pop-up lists her drives and clears the message.
    picker->setFocus();
    // The Down key moves the picker from Bob at 0 to Ann at 1, a change made by the user and not
    // by the program.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(sheet->accountID(), "sub-ann");
    ASSERT_TRUE(listed());
    EXPECT_FALSE(part<QWidget>("reconnect")->isVisible());
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(part<TextLabel>("error")->isVisible());
    EXPECT_FALSE(part<TextLabel>("listingError")->isVisible());
    EXPECT_TRUE(list()->isVisible());
    EXPECT_EQ(names(sheet->roots()), (std::vector<std::string>{"My Drive", "Ann Team"}));
}

TEST_F(NewUnitSheet, TheTopLevelListsMyDriveFirstThenTheSharedDrives) {
    drive.addSharedDrive("team-b", "Béta Reports");
    launch({ann()}, {ann()});
    present();
    ASSERT_TRUE(listed());
    // My Drive has the ID "root" and no drive ID. A shared drive at the top level has its own ID
    // in both places, so "team-ann" appears twice.
    const std::vector<DriveLocation> expected{{"root", "My Drive", std::nullopt},
                                              {"team-ann", "Ann Team", std::string("team-ann")},
                                              {"team-b", "Béta Reports", std::string("team-b")}};
    EXPECT_EQ(sheet->roots(), expected);
    EXPECT_EQ(list()->locations(), expected);
    EXPECT_EQ(DriveLocationList::symbolFor(expected[0]), "folder");
    // The shared drive itself gets this symbol. A folder inside one carries the drive's ID as well
    // but is shown as a plain folder, so the drive ID alone does not decide.
    EXPECT_EQ(DriveLocationList::symbolFor(expected[1]), "person.2.crop.square.stack");
    EXPECT_EQ(part<TextLabel>("browserTitle")->fullText(), "My Drive & shared drives");
    // At the top level there is nowhere to go back to and no folder to use, and without a source
    // nothing can be created.
    EXPECT_FALSE(part<TavoButton>("back")->isEnabled());
    EXPECT_FALSE(part<TavoButton>("useFolder")->isVisible());
    EXPECT_FALSE(part<QWidget>("spinner")->isVisible());
    EXPECT_FALSE(part<QWidget>("noSubfolders")->isVisible());
    EXPECT_EQ(list()->height(), 150);
    EXPECT_FALSE(part<TavoButton>("create")->isEnabled());

    // A row lights up in the sheet's blue under the pointer.
    const QRect first = list()->rowRect(0);
    hover(list()->viewport()->mapTo(sheet.data(), first.center()));
    ASSERT_TRUE(waitUntil([&] { return list()->hoveredRow() == 0; }));
    QTest::qWait(200);  // the hover fade
    const QImage image = grab(sheet.data());
    // The probe is 40 pixels from the right end and 4 below the top of the row, away from its
    // short name, so it reads the background. Row 1 is measured in the same picture to show that
    // only the row under the pointer changes.
    const auto pixel = [&](int row) {
        const QRect rect = list()->rowRect(row);
        return image.pixelColor(list()->viewport()->mapTo(sheet.data(), QPoint(rect.right() - 40, rect.top() + 4)));
    };
    const QColor base = list()->palette().color(QPalette::Base);
    EXPECT_COLOR_NEAR(pixel(0), over(base, withOpacity(color(AccentTheme::blue), 0.13)), 3);
    EXPECT_COLOR_NEAR(pixel(1), base, 2);
    shoot("TopLevel");
}

TEST_F(NewUnitSheet, EnteringAFolderListsItsSubfoldersInTheFileManagersNameOrder) {
    // The names mix case and numbers on purpose. The order expected below ignores case and reads
    // numbers as numbers: alpha, Beta, Empty, Item 2, item 10. Comparing bytes would put alpha
    // after Item 2, and comparing digits as text would put 10 before 2.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"f10", "item 10"}, {"f2", "Item 2"}, {"fb", "Beta"}, {"fa", "alpha"}, {"fe", "Empty"}})
        drive.add(FakeDrive::folder(id, name, "root"));
    // The file, the folder nested in Beta and the trashed folder must all stay out of the listing,
    // which leaves five of the eight items.
    drive.add(FakeDrive::file("doc", "notes.txt", "root"));
    drive.add(FakeDrive::folder("inside", "Inside Beta", "fb"));
    FakeDriveItem trashed = FakeDrive::folder("gone", "Trashed", "root");
    trashed.trashed = true;
    drive.add(trashed);
    launch({ann()}, {ann()});
    present();
    ASSERT_TRUE(listed());

    // The delay keeps the listing running while the waiting state is checked. It is taken back
    // once the rows are there, so the later listings answer at once.
    annFolderDelay = 0.4;
    openRow("My Drive");
    EXPECT_EQ(sheet->stack(), (std::vector<DriveLocation>{{"root", "My Drive", std::nullopt}}));
    // While the listing runs the rows, the back button and "Use this folder" wait.
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_TRUE(part<QWidget>("spinner")->isVisible());
    EXPECT_FALSE(list()->rowsEnabled());
    EXPECT_FALSE(part<TavoButton>("back")->isEnabled());
    EXPECT_FALSE(part<TavoButton>("useFolder")->isEnabled());
    EXPECT_FALSE(part<QWidget>("noSubfolders")->isVisible());
    ASSERT_TRUE(listed());
    annFolderDelay = 0;
    EXPECT_EQ(names(list()->locations()), (std::vector<std::string>{"alpha", "Beta", "Empty", "Item 2", "item 10"}));
    EXPECT_EQ(part<TextLabel>("browserTitle")->fullText(), "My Drive");
    EXPECT_TRUE(part<TavoButton>("back")->isEnabled());
    EXPECT_TRUE(part<TavoButton>("useFolder")->isEnabled());
    EXPECT_TRUE(list()->rowsEnabled());
    shoot("InsideFolder");

    openRow("Empty");
    ASSERT_TRUE(listed());
    EXPECT_TRUE(part<QWidget>("noSubfolders")->isVisible());
    EXPECT_FALSE(list()->isVisible());

    // Going back lists the folder again; going back to the top shows the kept roots.
    click(part<TavoButton>("back"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(list()->locations().size(), 5u);
    // Counted before the step up and compared after it: the roots have to come from what the sheet
    // kept and not from another request.
    const std::size_t rootListings = google.requests("GET", "/drive/v3/drives").size();
    click(part<TavoButton>("back"));
    EXPECT_TRUE(sheet->stack().empty());
    EXPECT_EQ(names(list()->locations()), (std::vector<std::string>{"My Drive", "Ann Team"}));
    EXPECT_EQ(google.requests("GET", "/drive/v3/drives").size(), rootListings);
    EXPECT_FALSE(part<TavoButton>("back")->isEnabled());

    // "Use this folder" names the backup after the folder only while the name is empty.
    openRow("My Drive");
    ASSERT_TRUE(listed());
    openRow("Beta");
    ASSERT_TRUE(listed());
    click(part<TavoButton>("useFolder"));
    // A folder in My Drive has no drive ID, in contrast to one chosen inside a shared drive.
    EXPECT_EQ(sheet->source(), (DriveLocation{"fb", "Beta", std::nullopt}));
    EXPECT_EQ(sheet->name(), "Beta");
    EXPECT_TRUE(part<QWidget>("sourceCard")->isVisible());
    EXPECT_FALSE(part<QWidget>("browser")->isVisible());
    EXPECT_EQ(part<TextLabel>("sourceName")->fullText(), "Beta");

    // "Change" shows the browser where it was left, without a new listing.
    const std::size_t listings = google.requests().size();
    click(part<TavoButton>("change"));
    EXPECT_FALSE(sheet->source());
    EXPECT_EQ(names(list()->locations()), (std::vector<std::string>{"Inside Beta"}));
    EXPECT_EQ(google.requests().size(), listings);
    // Three blanks are not an empty field, so choosing Beta again leaves them as they are. They do
    // not count as a name when it comes to creating a backup, though.
    part<QLineEdit>("name")->setText("   ");
    click(part<TavoButton>("useFolder"));
    EXPECT_EQ(sheet->name(), "   ");
}

TEST_F(NewUnitSheet, SharedDriveFoldersAndHostileNamesAreShownVerbatimAndCutToFit) {
    // The name gathers what could go wrong in showing it: slashes, accents, Japanese, an HTML tag,
    // a character that reverses the direction of the text, and enough length to overflow the
    // sheet.
    const std::string longName = "Ünïcødé / 日本語 / <b>not bold</b> \u202Eevil " + std::string(440, 'x') + " end";
    drive.add(FakeDrive::folder("deep", longName, "team-ann"));
    launch({ann()}, {ann()});
    present();
    ASSERT_TRUE(listed());
    openRow("Ann Team");
    ASSERT_TRUE(listed());
    ASSERT_EQ(list()->locations().size(), 1u);
    EXPECT_EQ(list()->locations()[0].name, longName);
    EXPECT_EQ(DriveLocationList::symbolFor(list()->locations()[0]), "folder");

    // The row cuts the name and shows it whole as its tooltip, never read as markup.
    const QRect row = list()->rowRect(0);
    // The help event is sent straight to the viewport, so the tooltip comes up without resting the
    // pointer and waiting for Qt's delay.
    QHelpEvent help(QEvent::ToolTip, row.center(), list()->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), plainToolTip(QString::fromStdString(longName)));
    // Tooltip text can be read as HTML. Rendering it as a document and getting the exact name back
    // proves that <b> was shown as characters and not taken as a tag.
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    EXPECT_EQ(shown.toPlainText().toStdString(), longName);
    QToolTip::hideText();
    shoot("LongName");

    openRow(longName);
    ASSERT_TRUE(listed());
    auto* title = part<TextLabel>("browserTitle");
    EXPECT_EQ(title->fullText().toStdString(), longName);
    // Only the drawing is cut. The full text and the tooltip keep the whole name, and the name
    // must not push the sheet beyond its 600 pixels.
    EXPECT_TRUE(title->isTruncated());
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->toolTip().toStdString(), longName);
    EXPECT_LE(sheet->width(), 600);

    click(part<TavoButton>("useFolder"));
    // A folder inside a shared drive keeps that drive's ID, which is how the card can call it a
    // shared drive source.
    EXPECT_EQ(sheet->source(), (DriveLocation{"deep", longName, std::string("team-ann")}));
    auto* name = part<TextLabel>("sourceName");
    EXPECT_EQ(name->fullText().toStdString(), longName);
    EXPECT_TRUE(name->isTruncated());
    EXPECT_EQ(part<TextLabel>("sourceKind")->fullText(), "Shared drive source");
    EXPECT_EQ(part<SymbolView>("sourceSymbol")->symbol(), "person.2.crop.square.stack.fill");
    EXPECT_EQ(sheet->name().toStdString(), longName);
    EXPECT_EQ(sheet->width(), 600);
}

TEST_F(NewUnitSheet, ListingFailuresShowTheirTextsAndKeepTheSheetUsable) {
    // One way for a listing to fail. `prepare` arranges the failure just before the folder is
    // opened, and `message` is the text the sheet must then show.
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string message;  // empty: the transport's own description
    };
    // The 401 and the 403 are queued once. The 429 is queued four times, so a request repeated up
    // to three times still meets it and ends in its message.
    const std::string listing = "/drive/v3/files";
    // The incomplete listing comes last: the fake Drive keeps reporting it.
    const std::vector<Case> cases{
        {"401", [&] { google.enqueue("GET", listing, FakeReply::withStatus(401)); },
         "Google sign-in expired or was revoked. Reconnect the account in Settings."},
        {"403", [&] { google.enqueue("GET", listing, FakeReply::withStatus(403)); },
         "Access was denied. Check account permissions and that the required Google API is enabled."},
        {"429", [&] { google.enqueue("GET", listing, FakeReply::withStatus(429, "0"), 4); },
         "The service is rate limiting requests. Please try again later."},
        {"dropped connection",
         [&] {
             // An expired token is refreshed first, and that request is not repeated when it drops.
             storeToken(ann(), driveScope(), -60);
             google.enqueue("POST", "/token", FakeReply::dropped());
         },
         ""},
        {"incomplete", [&] { drive.markIncomplete("root", 0); },
         "Google returned an incomplete folder listing. Please try again."},
    };
    drive.add(FakeDrive::folder("fa", "Alpha", "root"));
    launch({ann()}, {ann()});
    present();
    ASSERT_TRUE(listed());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure is arranged after the roots have been listed, so it strikes the folder's
        // listing and the roots stay available to go back to.
        c.prepare();
        openRow("My Drive");
        ASSERT_TRUE(listed());
        ASSERT_TRUE(sheet->error());
        // The text for a dropped connection comes from the transport and is not fixed here, so for
        // that case only its presence is checked.
        if (!c.message.empty()) {
            EXPECT_EQ(*sheet->error(), c.message);
        }
        EXPECT_FALSE(sheet->error()->empty());
        expectListingFailedInTheBox(*sheet->error());
        // The failed listing leaves no rows behind, and the "no subfolders" note stays hidden,
        // since a failure must not look like an empty folder.
        EXPECT_TRUE(sheet->folders().empty());
        EXPECT_FALSE(part<QWidget>("spinner")->isVisible());
        EXPECT_FALSE(part<QWidget>("noSubfolders")->isVisible());
        if (c.name == "401") shoot("ListingFailed");
        // Still usable: back at the top the kept roots show, and the next listing works again.
        ASSERT_TRUE(part<TavoButton>("back")->isEnabled());
        click(part<TavoButton>("back"));
        EXPECT_EQ(list()->locations().size(), 2u);
        // The dropped connection case has put an expired token in the store, so a valid one is
        // written before the next listing, which has to succeed. For the other cases this changes
        // nothing that matters.
        storeToken(ann(), driveScope());
        if (c.name == "incomplete") continue;
        openRow("My Drive");
        ASSERT_TRUE(listed());
        EXPECT_FALSE(sheet->error());
        EXPECT_FALSE(part<TextLabel>("error")->isVisible());
        EXPECT_FALSE(part<TextLabel>("listingError")->isVisible());
        EXPECT_EQ(names(list()->locations()), std::vector<std::string>{"Alpha"});
        click(part<TavoButton>("back"));
    }
}

TEST_F(NewUnitSheet, SwitchingTheAccountCancelsItsDriveListingAndDropsALateFolderListing) {
    drive.add(FakeDrive::folder("fa", "Ann's Folder", "root"));
    launch({ann(), bob()}, {ann(), bob()});

    // Ann's drives take far longer than any test waits: only cancelling ends their task.
    annRootsDelay = 60;
    present();
    // The request has to be with the server before the account is switched; otherwise the test
    // would cancel a listing that had not begun.
    ASSERT_TRUE(waitUntil([&] { return google.requests("GET", "/drive/v3/drives").size() == 1; }));
    EXPECT_TRUE(sheet->isLoading());
    auto* picker = part<QComboBox>("accountPicker");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(sheet->accountID(), "sub-bob");
    ASSERT_TRUE(listed());
    EXPECT_EQ(names(sheet->roots()), (std::vector<std::string>{"My Drive", "Bob Team"}));
    // Once the controller has come to rest no answer for Ann can follow, so Bob's drives are
    // compared a second time: nothing may have replaced them.
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(names(sheet->roots()), (std::vector<std::string>{"My Drive", "Bob Team"}));
    EXPECT_FALSE(sheet->error());

    // Back to Ann; her folder's listing arrives after Bob was chosen again, and is dropped.
    annRootsDelay = 0;
    QTest::keyClick(picker, Qt::Key_Up);
    ASSERT_TRUE(listed());
    // Half a second is long enough to switch to Bob while Ann's folder is being listed, and short
    // enough for her answer to arrive during the test.
    annFolderDelay = 0.5;
    openRow("My Drive");
    ASSERT_TRUE(sheet->isLoading());
    QTest::keyClick(picker, Qt::Key_Down);
    ASSERT_TRUE(listed());
    // isLoading() speaks only for the listing the sheet now waits for. Settling the controller
    // also covers Ann's older one, and only then do the checks below show that its result was
    // dropped.
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(sheet->accountID(), "sub-bob");
    EXPECT_TRUE(sheet->stack().empty());
    EXPECT_TRUE(sheet->folders().empty());
    EXPECT_EQ(names(list()->locations()), (std::vector<std::string>{"My Drive", "Bob Team"}));
    EXPECT_FALSE(sheet->isLoading());
    EXPECT_FALSE(sheet->error());
}

TEST_F(NewUnitSheet, ClosingTheSheetCancelsItsDriveListing) {
    launch({ann()}, {ann()});
    annRootsDelay = 60;
    present();
    ASSERT_TRUE(waitUntil([&] { return google.requests("GET", "/drive/v3/drives").size() == 1; }));
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // The sheet is deleted here so that the controller has to come to rest without it. The answer
    // would take 60 seconds, so resting in time means that the task was cancelled. TearDown() then
    // finds a null pointer.
    delete sheet.data();
    EXPECT_TRUE(settle(*store));
}

TEST_F(NewUnitSheet, AFolderOfFiveThousandSubfoldersListsInOnePassOfPages) {
    // Five thousand folders arriving in the five requests counted below make 1000 to a page, each
    // page asked for once.
    drive.add(FakeDrive::folder("big", "Big", "root"));
    for (int i = 0; i < 5000; ++i)
        drive.add(FakeDrive::folder("s" + std::to_string(i), "Folder " + std::to_string(i), "big"));
    launch({ann()}, {ann()});
    present();
    ASSERT_TRUE(listed());
    openRow("My Drive");
    ASSERT_TRUE(listed());
    // Listing My Drive has used the same path already, so the record is cleared to count the pages
    // of Big alone.
    google.clearRequests();
    openRow("Big");
    ASSERT_TRUE(listed());
    ASSERT_EQ(list()->locations().size(), 5000u);
    // Numbers are ordered by value: 9 is followed by 10. Ordered as text, "Folder 10" would come
    // right after "Folder 1".
    EXPECT_EQ(list()->locations()[0].name, "Folder 0");
    EXPECT_EQ(list()->locations()[9].name, "Folder 9");
    EXPECT_EQ(list()->locations()[10].name, "Folder 10");
    EXPECT_EQ(google.requests("GET", "/drive/v3/files").size(), 5u);
    // The rows are painted, not built: the list holds no widget per row.
    EXPECT_LT(list()->findChildren<QWidget*>().size(), 20);
    // After scrolling to the end, an item in the middle of the viewport shows that the last rows
    // have been laid out as well.
    list()->scrollToBottom();
    QApplication::processEvents();
    EXPECT_TRUE(list()->indexAt(list()->viewport()->rect().center()).isValid());
}

TEST(GoogleDriveSyncedFolders, AreRecognisedInTheirDesktopAndGVfsPlaces) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"/Users/ann/Library/CloudStorage/GoogleDrive-ann@example.com/My Drive", true},
        {"/home/ann/Library/CloudStorage/GoogleDrive-ann@example.com", true},
        {"/run/user/1000/gvfs/google-drive:host=gmail.com,user=ann", true},
        {"/run/user/1000/gvfs/google-drive:host=gmail.com,user=ann/0AbC/Backups", true},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=backups", false},
        {"/home/ann/gvfs/google-drive:notes", false},
        {"/media/ann/Archive/Backups", false},
        {"/home/ann/Google Drive", false},
    };
    // The GVfs name counts only under the session's runtime folder: the same text below a home
    // folder is an ordinary directory. A folder merely called "Google Drive" is not a synchronised
    // one either, and neither is another kind of GVfs share.
    for (const auto& [path, synced] : cases) EXPECT_EQ(isGoogleDriveSyncedFolder(path), synced) << path;
    // The session's own runtime folder, wherever it is.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "/var/run/session-7/");
    // The variable ends in a slash and the path still has to match. The folder of session-8 does
    // not belong to this session and is not recognised, although its name differs in a single
    // character.
    EXPECT_TRUE(isGoogleDriveSyncedFolder("/var/run/session-7/gvfs/google-drive:host=gmail.com,user=ann/Backups"));
    EXPECT_FALSE(isGoogleDriveSyncedFolder("/var/run/session-8/gvfs/google-drive:host=gmail.com,user=ann"));
}

namespace {

// A sheet with Ann's "Photos" folder chosen as source, ready for a destination.
class NewUnitCreation : public NewUnitSheet {
protected:
    static constexpr Date start = mondayMorning;

    void SetUp() override {
        // The base fixture goes first, since it sets up the endpoints and the routes that the
        // Drive items below are served through.
        NewUnitSheet::SetUp();
        // The clock is fixed, so the next run of a new backup can be compared with an exact
        // moment.
        env.clock->set(start);
        env.environment.rcloneCandidates = {FakeRclone::program()};
        drive.add(FakeDrive::folder("photos", "Photos", "root"));
        const std::string content = "sand and sea";
        // The size and the MD5 that the Drive reports are taken from the very bytes the fake
        // rclone hands out, so the listing and the download agree.
        FakeDriveItem photo = FakeDrive::file("p1", "beach.jpg", "photos", std::to_string(content.size()));
        Digest md5(Digest::Algorithm::md5);
        md5.update(content);
        photo.md5Checksum = hexLower(md5.finish());
        drive.add(photo);
        rclone.files["p1"] = content;
        rclone.write();
        // The destination has to exist, because the tests compare it with fs::canonical(), which
        // fails for a missing path.
        fs::create_directories(backups);
    }

    // Starts from the top level of a sheet that has just been presented and ends with the card in
    // place of the browser. The name field is still empty then, so it takes the name "Photos". A
    // failed ASSERT leaves only this helper.
    void chooseSource() {
        ASSERT_TRUE(listed());
        openRow("My Drive");
        ASSERT_TRUE(listed());
        openRow("Photos");
        ASSERT_TRUE(listed());
        click(part<TavoButton>("useFolder"));
        ASSERT_EQ(sheet->source(), (DriveLocation{"photos", "Photos", std::nullopt}));
    }

    // Answers the folder chooser with `folder` (nothing: cancelled) and waits for the answer to
    // be taken in.
    void chooseDestination(std::optional<fs::path> folder) {
        env.chooser->folders.push_back(folder);
        // The answer is known to be taken in when the destination or the error differs from
        // before. A folder that changes neither, such as the one already chosen with no message
        // showing, would let the wait run out.
        const auto before = std::make_pair(sheet->destination(), sheet->error());
        click(part<TavoButton>("choose"));
        // A cancelled chooser changes nothing that could be waited for, so the caller has to allow
        // it time.
        if (folder) {
            ASSERT_TRUE(waitUntil([&] { return std::make_pair(sheet->destination(), sheet->error()) != before; }));
        }
    }

    std::size_t units() const { return store->configuration().units.size(); }

    // `env` belongs to the base fixture and is complete by the time this member is initialised.
    fs::path backups = env.folder / "Backups";
    FakeRclone rclone;
};

}  // namespace

TEST_F(NewUnitCreation, ChoosingTheDestinationResolvesLinksAndRefusesSynchronisedDriveFolders) {
    launch({ann()}, {ann()});
    present();
    EXPECT_EQ(part<TextLabel>("destinationName")->fullText(), "A folder on your computer, disk, or NAS");
    EXPECT_EQ(part<TextLabel>("destinationPath")->fullText(),
              "Mount a NAS share through the system or with sshfs before choosing it here.");

    // The sheet must store the folder behind the link and show that folder's name, so "Backups" is
    // expected and not "Shortcut".
    fs::create_symlink(backups, env.folder / "Shortcut");
    chooseDestination(env.folder / "Shortcut");
    ASSERT_EQ(env.chooser->folderRequests.size(), 1u);
    EXPECT_EQ(
        env.chooser->folderRequests[0].message,
        "Choose a folder on this computer, an external drive, or a NAS share mounted by the system or with sshfs.");
    EXPECT_TRUE(env.chooser->folderRequests[0].canCreateFolders);
    EXPECT_EQ(sheet->destination(), fs::canonical(backups));
    EXPECT_EQ(part<TextLabel>("destinationName")->fullText(), "Backups");
    EXPECT_EQ(part<TextLabel>("destinationPath")->fullText().toStdString(), fs::canonical(backups).string());

    // A folder Google Drive keeps in sync, also reached through a link, is refused.
    const fs::path synced = env.folder / "Library" / "CloudStorage" / "GoogleDrive-ann@example.com" / "My Drive";
    fs::create_directories(synced);
    // The link's own path gives no hint of Google Drive; only the resolved path lies in
    // CloudStorage. The refusal leaves the destination chosen before in place.
    fs::create_symlink(synced, env.folder / "Drive");
    chooseDestination(env.folder / "Drive");
    EXPECT_EQ(sheet->error(), "Google Drive cannot be a backup destination. Choose a local disk or NAS folder.");
    EXPECT_EQ(sheet->destination(), fs::canonical(backups));
    EXPECT_EQ(part<TextLabel>("error")->fullText(),
              "Google Drive cannot be a backup destination. Choose a local disk or NAS folder.");

    // Cancelling the chooser changes nothing; an accepted folder clears the message.
    chooseDestination(std::nullopt);
    // There is no change to wait for after a cancelled chooser, so the short wait gives its answer
    // the time to do harm before the message is looked at again.
    QTest::qWait(20);
    EXPECT_TRUE(sheet->error());
    // This folder is the destination already, so the message going away is the one change that
    // ends the wait.
    chooseDestination(backups);
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(part<TextLabel>("error")->isVisible());
}

TEST_F(NewUnitCreation, AShareOpenedInTheFileManagerIsRefusedWhenChosen) {
    MountSandbox sandbox;
    FUSEShare share(sandbox / "gvfs", true);
    // Mounting needs FUSE from the system. The test is skipped before a controller exists, which
    // is why TearDown() checks for the store.
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    fs::create_directories(share.mountPoint() / "Backups");
    launch({ann()}, {ann()});
    present();
    chooseDestination(share.mountPoint() / "Backups");
    const std::string refusal = fileManagerMountMessage((share.mountPoint() / "Backups").string());
    EXPECT_EQ(sheet->error(), refusal);
    EXPECT_FALSE(sheet->destination());
    EXPECT_EQ(part<TextLabel>("error")->fullText().toStdString(), refusal);
    // The share still holds only the folder made above, so nothing was written to it while it was
    // being judged.
    EXPECT_EQ(test::listTree(share.backing()), std::vector<std::string>{"Backups/"});
    // Below the fold of a sheet taller than its window, the message is scrolled into view.
    QScrollArea* body = sheet->body();
    // The scrolling may come after the message is set, so its place in the viewport is asked for
    // again until it fits entirely.
    ASSERT_TRUE(waitUntil([&] {
        const QRect shown(part<TextLabel>("error")->mapTo(body->viewport(), QPoint(0, 0)),
                          part<TextLabel>("error")->size());
        return body->viewport()->rect().contains(shown);
    }));
    shoot("FileManagerShareRefused");
    sheet->setPalette(appearance(true));
    const QImage dark = grab(sheet.data());
    const QColor window = appearance(true).color(QPalette::Window);
    auto* error = part<TextLabel>("error");
    // The pixel of the message farthest from the dark background stands for its ink; a distance
    // above 100 means that the text stands out.
    EXPECT_GT(
        distance(extremePixel(dark, QRect(error->mapTo(sheet.data(), QPoint(0, 0)), error->size()), window), window),
        100);
    shoot("FileManagerShareRefused-Dark");
}

// Over a backup of another colour the refusal reads the same, and the sheet's own controls stay blue.
TEST_F(NewUnitCreation, AShareOpenedInTheFileManagerIsRefusedOverABackupOfAnotherColour) {
    MountSandbox sandbox;
    FUSEShare share(sandbox / "gvfs", true);
    if (auto reason = share.unavailableReason()) GTEST_SKIP() << "FUSE cannot be used here: " << *reason;
    // A stored backup in violet gives the main window its accent, so the sheet opens in
    // surroundings that are not blue.
    SyncUnit violet = makeUnit("Violet", ann().id, backups);
    violet.theme = AccentTheme::violet;
    TestWorld world = withAccounts({ann()});
    world.scope = driveScope();
    store = world.withUnit(violet).start(env);
    // A fatal failure inside a helper ends only the helper. Asking for it here stops the test
    // before it uses a controller that did not start properly.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(store->accent(), AccentTheme::violet);
    present();
    // The root of the share is chosen here and not a folder inside it; both have to be refused.
    chooseDestination(share.mountPoint());
    EXPECT_EQ(sheet->error(), fileManagerMountMessage(share.mountPoint().string()));
    EXPECT_EQ(part<TavoButton>("choose")->theme(), AccentTheme::blue);
    for (SectionEyebrow* eyebrow : sheet->findChildren<SectionEyebrow*>())
        EXPECT_EQ(eyebrow->accent(), AccentTheme::violet);
    shoot("FileManagerShareRefused-Violet");
}

TEST_F(NewUnitCreation, CreateBackupWaitsForASourceADestinationAName) {
    launch({ann()}, {ann()});
    present();
    auto* create = part<TavoButton>("create");
    chooseSource();
    EXPECT_EQ(sheet->name(), "Photos");
    EXPECT_FALSE(create->isEnabled());  // no destination yet
    chooseDestination(backups);
    EXPECT_TRUE(create->isEnabled());
    // A space and a tab are not a name, so the button turns off although the field is not empty.
    part<QLineEdit>("name")->setText(" \t ");
    EXPECT_FALSE(create->isEnabled());
    // Create is the sheet's default button, so Return would press it. While it is disabled the key
    // must neither close the sheet nor store a backup.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(units(), 0u);
    part<QLineEdit>("name")->setText("Photos");
    EXPECT_TRUE(create->isEnabled());
    // "Change" takes the source away and with it the right to create. The browser is still inside
    // Photos, so "Use this folder" brings the same source back.
    click(part<TavoButton>("change"));
    EXPECT_FALSE(create->isEnabled());
    click(part<TavoButton>("useFolder"));
    EXPECT_TRUE(create->isEnabled());
}

// The page between header and footer changes height as the Drive browser gives way to the chosen
// folder's card and back: the sheet follows it each time, so nothing is stretched over blank bands.
TEST_F(NewUnitCreation, TheSheetTakesTheHeightOfWhatItShowsAsTheBrowserComesAndGoes) {
    launch({ann()}, {ann()});
    present();
    const auto page = [&] { return sheet->body()->widget(); };
    // The page fits when its height is exactly what its layout asks for at this width and the
    // scroll bar has no range. More height would show as blank bands, less as scrolling. Pending
    // layouts are carried out first, or the old height would be measured.
    const auto fitsItsPage = [&] {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        return page()->height() == page()->layout()->totalHeightForWidth(page()->width()) &&
               sheet->body()->verticalScrollBar()->maximum() == 0;
    };
    ASSERT_TRUE(listed());
    EXPECT_TRUE(fitsItsPage());
    const int browsing = sheet->height();
    chooseSource();
    EXPECT_TRUE(fitsItsPage()) << page()->height() << " for " << page()->layout()->totalHeightForWidth(page()->width());
    // The card is lower than the browser, so the sheet has to shrink, and after "Change" it must
    // come back to the very same height.
    EXPECT_LT(sheet->height(), browsing);
    click(part<TavoButton>("change"));
    EXPECT_TRUE(fitsItsPage());
    EXPECT_EQ(sheet->height(), browsing);
}

TEST_F(NewUnitCreation, CreatingABackupPreparesItsRepositoryClosesTheSheetAndSelectsIt) {
    launch({ann()}, {ann()});
    present();
    chooseSource();
    chooseDestination(backups);
    // The blanks around the name are there to be trimmed: the stored name is expected without
    // them.
    part<QLineEdit>("name")->setText("  Family Photos  ");
    shoot("Ready");

    // Return is the default action; while the backup is created the button spins and waits.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    ASSERT_EQ(units(), 1u);
    // A copy and not a reference, because the configuration goes on changing while the first
    // backup runs.
    const SyncUnit unit = store->configuration().units[0];
    EXPECT_EQ(unit.name, "Family Photos");
    EXPECT_EQ(unit.accountID, "sub-ann");
    EXPECT_EQ(unit.source, (DriveLocation{"photos", "Photos", std::nullopt}));
    EXPECT_EQ(unit.destinationPath, fs::canonical(backups).string());
    EXPECT_TRUE(fs::equivalent(Bookmark::resolve(unit.destinationBookmark).path, backups));
    EXPECT_FALSE(Bookmark::resolve(unit.destinationBookmark).isStale);
    // A new backup runs daily at 09:00. The clock stands at 10:00, so today's time has passed and
    // the next run, checked below, is 23 hours away.
    EXPECT_EQ(unit.schedule, (BackupSchedule{ScheduleFrequency::daily, 9, 0, 2}));
    EXPECT_EQ(unit.retentionDays, std::nullopt);
    EXPECT_EQ(unit.theme, AccentTheme::blue);
    EXPECT_EQ(unit.notifications, NotificationPolicy::all);
    EXPECT_EQ(unit.isEnabled, std::nullopt);
    EXPECT_EQ(unit.lastDigestAt, std::nullopt);
    EXPECT_EQ(unit.nextRun, Date(731235600 + 23 * 3600));  // tomorrow 09:00
    EXPECT_EQ(store->selectedUnitID(), unit.id);
    // The stored configuration must hold the same unit as the one in memory, so the backup would
    // survive a restart.
    EXPECT_EQ(env.storedConfiguration().units, std::vector<SyncUnit>{unit});
    EXPECT_TRUE(fs::is_regular_file(backups / "DoroVuzeze" / unit.id.string() / "Repository.json"));

    // The first snapshot is taken at once, through the real engine.
    ASSERT_TRUE(waitUntil(
        [&] { return !store->configuration().runs.empty() && !store->activeUnitID() && !store->hasBackupTask(); },
        std::chrono::seconds(20)));
    // The wait above asks for a recorded run, no active backup and no task, so the record and the
    // repository are final when they are read here.
    const RunRecord& run = store->configuration().runs.front();
    EXPECT_EQ(run.unitID, unit.id);
    EXPECT_EQ(run.outcome, RunOutcome::succeeded) << run.detail.value_or("");
    EXPECT_EQ(run.missedRuns.value_or(0), 0);
    const auto snapshots = BackupRepository(backups, unit.id).snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    // One photo, one snapshot, one call: the first run is neither repeated nor counted as a missed
    // one.
    ASSERT_EQ(rclone.calls().size(), 1u);
    const bool hasPhoto = std::any_of(snapshots[0].entries.begin(), snapshots[0].entries.end(),
                                      [](const SnapshotEntry& entry) { return entry.source.path == "beach.jpg"; });
    EXPECT_TRUE(hasPhoto);
}

TEST_F(NewUnitCreation, AFailedCreationKeepsTheSheetOpenWithItsMessageAndEveryChoice) {
    launch({ann()}, {ann()});
    present();
    chooseSource();
    chooseDestination(backups);
    part<QLineEdit>("name")->setText("Photos");
    auto* create = part<TavoButton>("create");

    // The repository refuses a link where its folder belongs.
    fs::create_directories(env.folder / "Elsewhere");
    fs::create_symlink(env.folder / "Elsewhere", backups / "DoroVuzeze");
    // Calling create() directly lets the waiting state be checked at once, before any event has
    // been processed that could end the creation.
    sheet->create();
    EXPECT_TRUE(sheet->isCreating());
    EXPECT_TRUE(create->label().busy);
    EXPECT_FALSE(create->isEnabled());
    sheet->create();  // a second click meanwhile does nothing
    ASSERT_TRUE(waitUntil([&] { return !sheet->isCreating(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->error(), "A symbolic link cannot be used inside the backup repository.");
    EXPECT_EQ(part<TextLabel>("error")->fullText(), "A symbolic link cannot be used inside the backup repository.");
    EXPECT_EQ(sheet->source(), (DriveLocation{"photos", "Photos", std::nullopt}));
    EXPECT_EQ(sheet->destination(), fs::canonical(backups));
    EXPECT_EQ(sheet->name(), "Photos");
    EXPECT_TRUE(create->isEnabled());
    EXPECT_FALSE(create->label().busy);
    EXPECT_EQ(units(), 0u);
    // The link leads here, so an empty folder proves that nothing was written through it before
    // the creation was refused.
    EXPECT_TRUE(fs::is_empty(env.folder / "Elsewhere"));
    shoot("CreationFailed");

    // A destination that went away cannot be referenced; its description is shown.
    fs::remove(backups / "DoroVuzeze");
    const fs::path gone = env.folder / "Gone";
    fs::create_directories(gone);
    chooseDestination(gone);
    // The folder is removed after it has been chosen, so the choice is accepted and the failure
    // comes up when the backup is created.
    fs::remove(gone);
    click(create);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isCreating(); }));
    ASSERT_TRUE(sheet->error());
    // The wording is not fixed here, only that the message names the folder that is gone.
    EXPECT_NE(sheet->error()->find(gone.string()), std::string::npos) << *sheet->error();
    EXPECT_TRUE(sheet->isVisible());

    // Put right, a second click creates the backup.
    chooseDestination(backups);
    click(create);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(units(), 1u);
}

TEST_F(NewUnitCreation, NoWayOutOfTheSheetLeavesACreationRunningBehindIt) {
    launch({ann()}, {ann()});
    present();
    chooseSource();
    chooseDestination(backups);

    // Every worker of the controller is kept busy, so the creation waits for one and is still
    // running while the user tries each way out.
    HeldWorkers workers(*store, env.environment.workerThreads);
    ASSERT_TRUE(workers.holding());

    click(part<TavoButton>("create"));
    ASSERT_TRUE(sheet->isCreating());
    EXPECT_FALSE(part<TavoButton>("close")->isEnabled());
    EXPECT_FALSE(part<BorderlessButton>("cancel")->isEnabled());
    shoot("Creating");

    // The first two press buttons that are disabled meanwhile. The other three reach the sheet
    // without a button, so the sheet itself has to refuse them.
    const std::vector<std::pair<std::string, std::function<void()>>> waysOut = {
        {"Cancel", [&] { click(part<BorderlessButton>("cancel")); }},
        {"the close button", [&] { click(part<TavoButton>("close")); }},
        {"Escape", [&] { QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape); }},
        {"the window's close", [&] { sheet->close(); }},
        {"the controller dropping the sheet", [&] { sheet->reject(); }},
    };
    // After each attempt the creation must still be running and nothing stored, so every way out
    // meets the same state.
    for (const auto& [name, leave] : waysOut) {
        SCOPED_TRACE(name);
        leave();
        QApplication::processEvents();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->isCreating());
        EXPECT_EQ(units(), 0u);
    }

    // Once the creation has ended, the sheet closes as accepted and the backup is stored once.
    workers.release();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ASSERT_EQ(units(), 1u);
    // Five attempts to leave have neither stored the backup twice nor lost it, in memory or in the
    // stored configuration.
    EXPECT_EQ(env.storedConfiguration().units.size(), 1u);
    EXPECT_EQ(store->selectedUnitID(), store->configuration().units[0].id);
}

TEST_F(NewUnitCreation, TheStepBadgesTakeTheSelectedBackupsColourWhileTheSheetStaysBlue) {
    // The stored backup becomes the selected one, and its coral is the accent that the step badges
    // have to take.
    SyncUnit coral = makeUnit("Coral", ann().id, backups);
    coral.theme = AccentTheme::coral;
    TestWorld world = withAccounts({ann()});
    world.scope = driveScope();
    store = world.withUnit(coral).start(env);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(store->accent(), AccentTheme::coral);
    present();
    ASSERT_TRUE(listed());
    const auto eyebrows = sheet->findChildren<SectionEyebrow*>();
    ASSERT_EQ(eyebrows.size(), 2);
    const QImage image = grab(sheet.data());
    for (SectionEyebrow* eyebrow : eyebrows) {
        EXPECT_EQ(eyebrow->accent(), AccentTheme::coral);
        // The probe is 6 pixels up and left of the badge's centre, so it reads the disc beside
        // what is drawn in the middle. The disc is coral at a tenth of its strength over the
        // window.
        const QPointF centre = eyebrow->badgeRect().center() + QPointF(-6, -6);
        const QColor disc = image.pixelColor(eyebrow->mapTo(sheet.data(), centre.toPoint()));
        EXPECT_COLOR_NEAR(
            disc, over(appearance(false).color(QPalette::Window), withOpacity(color(AccentTheme::coral), 0.1)), 3);
    }
    auto* choose = part<TavoButton>("choose");
    EXPECT_EQ(choose->theme(), AccentTheme::blue);
    // The list is asked for the accent of its surroundings: inside the sheet that is blue,
    // although the controller's accent is coral.
    EXPECT_EQ(environmentAccent(list()), AccentTheme::blue);
}

TEST_F(NewUnitCreation, ItStaysLegibleInDarkAppearance) {
    launch({ann()}, {ann()});
    present();
    // present() gives the sheet the light palette, so the dark one is set afterwards, on a sheet
    // that is already showing and has to follow.
    sheet->setPalette(appearance(true));
    chooseSource();
    chooseDestination(backups);
    const QImage image = grab(sheet.data());
    const QColor window = appearance(true).color(QPalette::Window);
    auto* name = part<TextLabel>("destinationName");
    // The folder's name is judged by its pixel farthest from the dark background, and a distance
    // above 150 asks for clearly lighter text.
    EXPECT_GT(
        distance(extremePixel(image, QRect(name->mapTo(sheet.data(), QPoint(0, 0)), name->size()), window), window),
        150);
    shoot("Dark");
}
