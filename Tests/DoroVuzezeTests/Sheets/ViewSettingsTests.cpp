// The settings sheet over a real controller: its frame and tabs, start at login, the OAuth
// client, the account cards with the browser sign-in against the fake Google server, and the
// summary e-mail draft, all driven through the sheet's window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QMenu>
#include <QStackedWidget>

#include "AppTestSupport.hpp"
#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "Kit/Accent.hpp"
#include "Kit/Contrast.hpp"
#include "Kit/Surfaces.hpp"
#include "Kit/ToggleSwitch.hpp"
#include "Sheets/PreferencesView.hpp"
#include "TestWorld.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// The failed-save test compares this text both with the sheet's error() and with the label that
// shows it, so its wording has to follow the program's message exactly.
constexpr const char* unreadable =
    "Configuration could not be loaded. It has been preserved; automatic backups are paused.";
// One test expects this paragraph and another expects its absence. Both look it up by the whole
// text, so after a change of wording the absence check would still pass without proving anything;
// keep the text in step with the sheet.
constexpr const char* bundledCaption =
    "DoroVuzeze ships with its own Google OAuth client. Import one only to sign in through your own Cloud project. "
    "Tokens stay securely on this computer.";

// Each test calls start() to get a controller, then openSheet() for a sheet on it, and drives the
// widgets it finds by name or text. Results are read in three places: the widgets, the live store,
// and the configuration that env reads back from storage.
class ViewSettings : public ::testing::Test {
protected:
    // This prepares what the controller is built from, so it has to run before start(). A test
    // that wants another environment, such as one without the client file, changes env in between:
    // after SetUp() and before its own start().
    void SetUp() override {
        env.environment.endpoints = google.endpoints();
        env.writeBundledClient();
        env.opener->browser = browser.opener();
        fakeAuth.expectClient("bundled.apps.googleusercontent.com", "secret");
    }

    // Starts the controller on the configuration (none: no file yet), with tokens stored for the
    // connected accounts.
    void start(const std::optional<AppConfiguration>& configuration = std::nullopt,
               const std::vector<GoogleAccount>& connected = {}) {
        // With a configuration, TestWorld supplies the running controller. An account missing from
        // `connected` has no tokens, which is how the tests produce "Reconnect required".
        if (configuration) {
            store = TestWorld{*configuration, connected}.start(env);
            return;
        }
        // The directory is made here because no configuration has been written yet. The test that
        // deletes the whole data directory between its rounds also relies on this line to bring it
        // back.
        fs::create_directories(env.dataDirectory);
        store = env.makeStore();
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void,
        // and a failure here ends start() and not the calling test.
        ASSERT_TRUE(settle(*store));
    }

    // The tab is set on the store before the sheet is built, so the sheet opens on it from the
    // start. The sheet keeps working on *store, so close it before the store is reset or replaced
    // by another start().
    PreferencesView* openSheet(int tab, bool dark = false) {
        store->setSettingsTab(tab);
        auto* sheet = new PreferencesView(*store, &host.window());
        // A window does not take its parent's palette: the application's is the appearance.
        sheet->setPalette(appearance(dark));
        host.open(sheet);
        QApplication::processEvents();
        return sheet;
    }

    // The next consent grants `scope` to the profile's account.
    void consentAs(const FakeGoogleProfile& profile, const std::string& scope) {
        // Only the stored callback changes, and the browser reads it when a page opens. It must
        // therefore be set before the click that starts the sign-in, and it stays in force for
        // later pages until it is replaced.
        answer = grantingConsent(fakeAuth, profile, scope);
    }

    // Shows the stored configuration's summary e-mail settings.
    EmailSettings storedEmail() const { return env.storedConfiguration().email; }

    // Returns the cards as they are at this moment, from top to bottom. Call it again after an
    // account is added or removed, as the waiting loops do, because an earlier list does not
    // follow the change.
    static std::vector<QWidget*> cards(QWidget* sheet) {
        std::vector<QWidget*> shown;
        for (QWidget* card : sheet->findChildren<QWidget*>(QStringLiteral("accountCard")))
            if (card->isVisibleTo(sheet)) shown.push_back(card);
        // findChildren() gives object-tree order, which need not be the order on screen. y() is
        // relative to the parent, so the comparison holds for cards that share one parent.
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }

    // Opens the card's actions menu as the user does and picks an item.
    static void pickFromCard(QWidget* card, const QString& item) {
        auto* button = findNamed<BorderlessButton>(card, "Account actions");
        ASSERT_NE(button, nullptr);
        QMenu* menu = button->menu();
        // popup() returns at once, while exec() would hold the test in a nested event loop and the
        // click below would never be sent. The wait matters because the mouse events go to the
        // menu's native window, which must be on screen first.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        saveArtifact(menu, "Settings-Accounts-Menu");
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == item) chosen = action;
        // If no action has this text, `chosen` is still null; the check stops here and prints the
        // wanted item before actionGeometry() is asked about it.
        ASSERT_NE(chosen, nullptr) << item.toStdString();
        // actionGeometry() is in the menu's own coordinates. The menu is a top-level window, so
        // the same point serves for its window handle without mapping.
        const QPoint point = menu->actionGeometry(chosen).center();
        QTest::mouseMove(menu->windowHandle(), point);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, point);
        QApplication::processEvents();
    }

    static TextLabel* label(QWidget* root, const char* text) {
        return findText<TextLabel>(root, QString::fromUtf8(text));
    }
    // A shown text of several lines, by its whole text.
    static TextLabel* paragraph(QWidget* root, const char* text) {
        // The comparison is with the full text and not with what is painted, so line breaks made
        // by wrapping do not matter. Hidden labels are passed over, which lets a null result stand
        // for "not shown".
        for (TextLabel* found : root->findChildren<TextLabel*>())
            if (found->fullText() == QString::fromUtf8(text) && found->isVisibleTo(root)) return found;
        return nullptr;
    }
    static TavoButton* button(QWidget* root, const char* text) {
        return findText<TavoButton>(root, QString::fromUtf8(text));
    }
    static PopUpPicker* picker(QWidget* root, const char* name) {
        return findNamed<PopUpPicker>(root, QString::fromUtf8(name));
    }

    // The order of these members matters, as they are destroyed from last to first: the host
    // window with its sheets goes before the store they refer to, and the store goes before the
    // browser, the fake server and the environment it was set up with.
    AppTestEnvironment env;
    FakeGoogleServer google;
    // Bound to the server above, so `google` has to be declared before it.
    FakeGoogleAuth& fakeAuth = FakeGoogleAuth::of(google);
    // While this is empty, a page that opens gets no reply and the sign-in stays waiting. The
    // tests use that to look at the waiting state and to cancel it.
    std::function<void(const AuthorizationPage&)> answer;
    // The lambda captures the fixture and not the callback's value, so an answer set after
    // construction still takes effect.
    FakeBrowser browser{[this](const AuthorizationPage& page) {
        if (answer) answer(page);
    }};
    std::unique_ptr<AppStore> store;
    SheetHost host;
};

}  // namespace

TEST_F(ViewSettings, TheFrameIsBlueAndItsSwitcherIsTheControllersTab) {
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    SyncUnit unit = makeUnit("Photos", ann().id, env.folder / "Destination");
    // A backup colour other than blue is needed here; with a blue backup the accent check on the
    // sheet could not tell the two sources apart.
    unit.theme = AccentTheme::coral;
    configuration.units = {unit};
    start(configuration);
    ASSERT_EQ(store->accent(), AccentTheme::coral);

    PreferencesView* sheet = openSheet(0);
    EXPECT_EQ(sheet->size(), QSize(610, 590));
    auto* tabs = findNamed<SegmentedControl>(sheet, "Settings section");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->segments(), QStringList({"General", "Accounts", "Email"}));
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_NE(label(sheet, "Start DoroVuzeze at login"), nullptr);

    clickThroughWindow(tabs, tabs->segmentRect(1).center());
    EXPECT_EQ(store->settingsTab(), 1);
    TavoButton* connect = button(sheet, "Connect Google account");
    ASSERT_NE(connect, nullptr);
    // The lookups see only shown widgets, so a null result proves that the General page is no
    // longer in view, not merely that another page exists.
    EXPECT_EQ(label(sheet, "Start DoroVuzeze at login"), nullptr);
    // Blue, not the selected backup's coral.
    EXPECT_EQ(environmentAccent(connect), AccentTheme::blue);
    // The sample lies four pixels in from the left edge at half height, on the button's fill and
    // away from its centred caption. This checks the painted colour, where the line above checks
    // only the accent the button is given.
    EXPECT_COLOR_NEAR(grab(connect).pixelColor(4, connect->height() / 2), color(AccentTheme::blue), 2);

    clickThroughWindow(tabs, tabs->segmentRect(2).center());
    EXPECT_EQ(store->settingsTab(), 2);
    EXPECT_NE(button(sheet, "Save email settings"), nullptr);

    // Any other value shows Email, with no segment chosen.
    store->setSettingsTab(7);
    QApplication::processEvents();
    EXPECT_EQ(tabs->selectedIndex(), -1);
    EXPECT_NE(button(sheet, "Save email settings"), nullptr);

    // Escape closes like Done; reopening shows the tab last chosen.
    clickThroughWindow(tabs, tabs->segmentRect(1).center());
    keyThroughWindow(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Built directly and not through openSheet(), which would set the tab itself. The Accounts
    // page can then come only from the value the store kept when the first sheet closed.
    sheet = host.open(new PreferencesView(*store, &host.window()));
    QApplication::processEvents();
    EXPECT_NE(button(sheet, "Connect Google account"), nullptr);
    clickThroughWindow(button(sheet, "Done"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(store->settingsTab(), 1);
}

TEST_F(ViewSettings, TheLoginSwitchShowsTheSystemsAnswerAndSnapsBackAfterAFailure) {
    start();
    PreferencesView* sheet = openSheet(0);
    auto* toggle = findNamed<ToggleSwitch>(sheet, "Start DoroVuzeze at login");
    ASSERT_NE(toggle, nullptr);
    const char* approval = "Approve DoroVuzeze in the system settings for apps that start at login.";

    // The fake login service goes through three outcomes in turn: an error, approval needed, and
    // enabled. After the first two the switch is off again, so each following click is a new
    // request to register.
    env.loginItems->failure = "The autostart entry could not be written.";
    clickThroughWindow(toggle);
    EXPECT_EQ(store->errorMessage(), "Could not change start at login: The autostart entry could not be written.");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(store->startAtLogin());
    // The failed attempt counts as well: the service was really asked, and the switch went back
    // because of its answer.
    EXPECT_EQ(env.loginItems->registers, 1);

    env.loginItems->failure.reset();
    // Registration succeeds here but the system still wants the user's consent. The switch stays
    // off, the hint appears and the system settings are opened once.
    env.loginItems->afterRegister = LoginItemService::Status::requiresApproval;
    clickThroughWindow(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_NE(label(sheet, approval), nullptr);
    EXPECT_EQ(env.loginItems->settingsOpened, 1);

    env.loginItems->afterRegister = LoginItemService::Status::enabled;
    clickThroughWindow(toggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(store->startAtLogin());
    EXPECT_EQ(label(sheet, approval), nullptr);
    saveArtifact(sheet, "Settings-General");

    // The switch is on for the first time, so this click takes the opposite path and unregisters.
    clickThroughWindow(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(env.loginItems->unregisters, 1);
}

// An installation the desktop cannot start at login says so in the row, and writes nothing.
TEST_F(ViewSettings, TheLoginRowSaysWhenThisInstallationCannotStartAtLogin) {
    // U+FFFD is the replacement character, shown in place of a byte that cannot be decoded, so the
    // path can still be displayed. The text is matched as a whole, curly quotes included.
    const char* reason =
        "Start at login is not available: the desktop cannot start DoroVuzeze from "
        "\u201c/opt/caf\uFFFD/dorovuzeze\u201d, "
        "as its path is not valid UTF-8 text. Move it to a folder with such a name.";
    env.loginItems->unavailable = reason;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        start();
        PreferencesView* sheet = openSheet(0, dark);
        auto* toggle = findNamed<ToggleSwitch>(sheet, "Start DoroVuzeze at login");
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_NE(paragraph(sheet, reason), nullptr);
        // The click lands on a disabled switch; the count of zero shows that it never reached the
        // login service.
        clickThroughWindow(toggle);
        EXPECT_EQ(env.loginItems->registers, 0);
        saveArtifact(sheet, dark ? "Settings-General-NoLoginItem-Dark" : "Settings-General-NoLoginItem");
        // The sheet is closed and the store released before the next round, because start() puts a
        // new controller in the place of the one this sheet refers to.
        sheet->close();
        store.reset();
    }
    // Where it can, the row is as ever.
    env.loginItems->unavailable.reset();
    start();
    PreferencesView* sheet = openSheet(0);
    EXPECT_TRUE(findNamed<ToggleSwitch>(sheet, "Start DoroVuzeze at login")->isEnabled());
    EXPECT_EQ(paragraph(sheet, reason), nullptr);
}

TEST_F(ViewSettings, AWrongClientFileIsRefusedWithItsMessageAndTheCurrentClientStays) {
    start();
    PreferencesView* sheet = openSheet(0);
    // The developer connection starts folded away.
    EXPECT_EQ(label(sheet, "Google Cloud project"), nullptr);
    clickThroughWindow(button(sheet, "Developer connection"));
    EXPECT_NE(label(sheet, "bundled-project"), nullptr);
    EXPECT_NE(label(sheet, "Built in"), nullptr);
    EXPECT_EQ(button(sheet, "Use the built-in client"), nullptr);
    // A build with a client of its own says so.
    EXPECT_NE(paragraph(sheet, bundledCaption), nullptr);

    const fs::path web = env.folder / "web.json";
    // Google's client files name their kind in the outer key: "web" for a web application,
    // "installed" for a desktop one. This file is well-formed JSON with an id and a secret, so it
    // is the kind that gets it refused.
    writeTextFile(web, "{\"web\":{\"client_id\":\"web.apps.googleusercontent.com\",\"client_secret\":\"s\"}}");
    // The file is queued before the button is clicked, since the fake chooser hands it over when
    // the sheet asks for one.
    env.chooser->files.push_back(web);
    TavoButton* import = button(sheet, "Import Desktop OAuth JSON\u2026");
    ASSERT_NE(import, nullptr);
    clickThroughWindow(import);
    ASSERT_TRUE(waitUntil([&] { return store->errorMessage().has_value(); }));
    EXPECT_EQ(store->errorMessage(), "Choose the Google OAuth JSON for a Desktop app.");
    EXPECT_EQ(env.chooser->fileRequests.back().message,
              "Choose the Desktop OAuth client JSON downloaded from Google Cloud.");
    QApplication::processEvents();
    EXPECT_NE(label(sheet, "bundled-project"), nullptr);
    EXPECT_NE(label(sheet, "Built in"), nullptr);
    // The refused file must leave no trace in the data directory either, otherwise it could take
    // the built-in client's place at the next start.
    EXPECT_FALSE(fs::exists(env.dataDirectory / "GoogleOAuth.json"));
    // Cleared so that the later check for no error speaks about the second import and not about
    // this one.
    store->setErrorMessage(std::nullopt);

    const fs::path own = env.folder / "own.json";
    writeTextFile(own, AppTestEnvironment::clientDocument("own.apps.googleusercontent.com", "own-project"));
    env.chooser->files.push_back(own);
    clickThroughWindow(import);
    ASSERT_TRUE(waitUntil([&] { return label(sheet, "Imported") != nullptr; }));
    EXPECT_NE(label(sheet, "own-project"), nullptr);
    EXPECT_FALSE(store->errorMessage());
    saveArtifact(sheet, "Settings-General-Developer");

    TavoButton* bundled = button(sheet, "Use the built-in client");
    ASSERT_NE(bundled, nullptr);
    clickThroughWindow(bundled);
    ASSERT_TRUE(waitUntil([&] { return label(sheet, "Built in") != nullptr; }));
    EXPECT_NE(label(sheet, "bundled-project"), nullptr);
    EXPECT_EQ(button(sheet, "Use the built-in client"), nullptr);
}

// A build without a client of its own never claims one: the user brings theirs.
TEST_F(ViewSettings, ABuildWithoutAClientSaysSoAndOffersNoBuiltInOne) {
    const char* ownCaption =
        "This build of DoroVuzeze includes no Google OAuth client, so you bring your own: import the JSON file of an "
        "OAuth client of type \u201cDesktop app\u201d from your own Google Cloud project. Tokens stay securely on this "
        "computer.";
    // SetUp() has already written this file, so it is removed before start(); the controller then
    // finds no client in the resources.
    fs::remove(env.resources / "GoogleOAuth.json");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        start();
        ASSERT_FALSE(store->buildHasClient());
        PreferencesView* sheet = openSheet(0, dark);
        clickThroughWindow(button(sheet, "Developer connection"));
        EXPECT_NE(label(sheet, "Not configured"), nullptr);
        EXPECT_NE(label(sheet, "None in this build"), nullptr);
        EXPECT_EQ(label(sheet, "Built in"), nullptr);
        EXPECT_NE(paragraph(sheet, ownCaption), nullptr);
        EXPECT_EQ(paragraph(sheet, bundledCaption), nullptr);
        EXPECT_EQ(button(sheet, "Use the built-in client"), nullptr);
        saveArtifact(sheet, dark ? "Settings-General-NoClient-Dark" : "Settings-General-NoClient");

        // Imported: still nothing built in to go back to.
        const fs::path own = env.folder / "own.json";
        writeTextFile(own, AppTestEnvironment::clientDocument("own.apps.googleusercontent.com", "own-project"));
        env.chooser->files.push_back(own);
        clickThroughWindow(button(sheet, "Import Desktop OAuth JSON\u2026"));
        ASSERT_TRUE(waitUntil([&] { return label(sheet, "Imported") != nullptr; }));
        EXPECT_NE(label(sheet, "own-project"), nullptr);
        EXPECT_EQ(button(sheet, "Use the built-in client"), nullptr);
        EXPECT_NE(paragraph(sheet, ownCaption), nullptr);
        sheet->close();
        store.reset();
        // The imported client would otherwise still be there in the dark round, which expects "Not
        // configured" when it begins. start() creates the directory again.
        fs::remove_all(env.dataDirectory);
    }
}

TEST_F(ViewSettings, TheGeneralTabNamesAMissingRcloneAndAMissingClient) {
    fs::remove(env.resources / "GoogleOAuth.json");
    start();
    PreferencesView* sheet = openSheet(0, true);
    EXPECT_NE(label(sheet, "rclone is missing \u2014 backups cannot run"), nullptr);
    EXPECT_NE(label(sheet, "Install it with your package manager: sudo apt install rclone"), nullptr);
    clickThroughWindow(button(sheet, "Developer connection"));
    EXPECT_NE(label(sheet, "Not configured"), nullptr);
    saveArtifact(sheet, "Settings-General-Dark");
    sheet->close();

    // With rclone found at start-up the notice is absent.
    const fs::path rclone = env.folder / "rclone";
    // A script that does nothing but succeed is enough to be found as rclone; it needs the execute
    // permission given on the next line.
    writeTextFile(rclone, "#!/bin/sh\nexit 0\n");
    fs::permissions(rclone, fs::perms::owner_all);
    // The candidates are looked through at start-up, so the running controller would not notice
    // the change. The old one is dropped and a new one started.
    env.environment.rcloneCandidates = {rclone};
    store.reset();
    start();
    ASSERT_TRUE(store->rclone());
    sheet = openSheet(0);
    EXPECT_EQ(label(sheet, "rclone is missing \u2014 backups cannot run"), nullptr);
}

TEST_F(ViewSettings, DisconnectingAnAccountInUseIsRefusedAndAnUnusedOneGoes) {
    AppConfiguration configuration;
    configuration.accounts = {ann(), bob()};
    // Ann is the stored sender although sending is disabled, and only Bob gets tokens. Her card
    // therefore shows both "Gmail sending" and "Reconnect required", and his shows neither.
    configuration.email = {EmailProvider::disabled, ann().id, "ops@example.org"};
    start(configuration, {bob()});
    PreferencesView* sheet = openSheet(1);
    auto shown = cards(sheet);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(label(shown[0], "Drive backup \u00b7 Gmail sending"), nullptr);
    EXPECT_NE(label(shown[0], "Reconnect required"), nullptr);
    EXPECT_NE(label(shown[1], "Drive backup"), nullptr);
    EXPECT_EQ(label(shown[1], "Reconnect required"), nullptr);
    EXPECT_NE(label(shown[1], "bob@example.com"), nullptr);
    saveArtifact(sheet, "Settings-Accounts");

    // The stored sender counts even while summaries are off.
    pickFromCard(shown[0], "Disconnect");
    EXPECT_EQ(store->errorMessage(),
              "Remove this account\u2019s backups and choose another notification sender before disconnecting it.");
    QApplication::processEvents();
    EXPECT_EQ(cards(sheet).size(), 2u);
    // The stored file is checked as well as the cards, since a refusal has to leave both as they
    // were.
    EXPECT_EQ(env.storedConfiguration().accounts.size(), 2u);

    // Bob is neither the sender nor used by a backup, so nothing holds him. The card comes from
    // the list taken before the refusal, which changed no accounts.
    pickFromCard(shown[1], "Disconnect");
    ASSERT_TRUE(waitUntil([&] { return cards(sheet).size() == 1; }));
    EXPECT_EQ(env.storedConfiguration().accounts, std::vector<GoogleAccount>{ann()});
    EXPECT_NE(label(cards(sheet)[0], "ann@example.com"), nullptr);
}

TEST_F(ViewSettings, ASignInShowsItsWaitingStateUntilCancelledAndAGrantedOneAddsTheCardAndTheSender) {
    AppConfiguration configuration;
    configuration.accounts = {bob()};
    // The sender is left empty on purpose: Gmail is chosen but nobody sends yet, so the account
    // that signs in below can take the place.
    configuration.email = {EmailProvider::gmail, "", "ops@example.org"};
    start(configuration, {bob()});
    PreferencesView* sheet = openSheet(1);
    TavoButton* connect = button(sheet, "Connect Google account");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(button(sheet, "Cancel"), nullptr);

    clickThroughWindow(connect);
    // No answer is set yet, so the sign-in cannot finish by itself. The same button object changes
    // its caption, which is why the test keeps one pointer to it throughout.
    ASSERT_TRUE(waitUntil([&] { return connect->text() == QString::fromUtf8("Waiting for Google\u2026"); }));
    EXPECT_TRUE(store->isConnecting());
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_FALSE(findNamed<BorderlessButton>(cards(sheet)[0], "Account actions")->isEnabled());
    TavoButton* cancel = button(sheet, "Cancel");
    ASSERT_NE(cancel, nullptr);
    saveArtifact(sheet, "Settings-Accounts-Connecting");
    clickThroughWindow(cancel);
    ASSERT_TRUE(waitUntil([&] { return connect->text() == "Connect Google account"; }));
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_EQ(button(sheet, "Cancel"), nullptr);
    // Cancelling is the user's own choice and must not be reported as an error.
    EXPECT_FALSE(store->errorMessage());

    consentAs(profileOf(ann()), sendScopes());
    clickThroughWindow(connect);
    // Both conditions are needed: the new card may appear before the sign-in has ended, and the
    // checks below are about the finished state.
    ASSERT_TRUE(waitUntil([&] { return cards(sheet).size() == 2 && !store->isConnecting(); }));
    // The streamed message is evaluated only when the check fails, so the optional is not
    // dereferenced while it is empty.
    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    EXPECT_NE(label(cards(sheet)[1], "ann@example.com"), nullptr);
    EXPECT_NE(label(cards(sheet)[1], "Drive backup \u00b7 Gmail sending"), nullptr);
    // The sign-in made her the sender; the open sheet's draft follows.
    EXPECT_EQ(sheet->emailDraft().accountID, "sub-ann");
}

TEST_F(ViewSettings, TheEmailTabSavesOnlyAChangedValidDraftAndClosingDropsAnEdit) {
    AppConfiguration configuration;
    configuration.accounts = {ann()};
    // No e-mail settings are given, so the stored ones equal EmailSettings{}, the value the test
    // compares with before saving.
    start(configuration, {ann()});
    PreferencesView* sheet = openSheet(2);
    TavoButton* save = button(sheet, "Save email settings");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    auto* recipient = findNamed<FormTextField>(sheet, "Send to");
    ASSERT_NE(recipient, nullptr);
    EXPECT_FALSE(recipient->isVisibleTo(sheet));

    // Off to Gmail: the address and account rows come; nothing valid yet.
    ASSERT_TRUE(chooseThroughWindow(picker(sheet, "Send summaries with"), 1));
    EXPECT_TRUE(recipient->isVisibleTo(sheet));
    PopUpPicker* account = picker(sheet, "Google account");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->itemText(0), "Choose an account");
    EXPECT_EQ(account->itemText(1), "ann@example.com");
    recipient->setFocus(Qt::TabFocusReason);
    for (const char* typed : {"ops@example", ".o"}) {
        typeThroughWindow(recipient, typed);
        EXPECT_FALSE(save->isEnabled()) << recipient->text().toStdString();
    }
    typeThroughWindow(recipient, "rg");
    EXPECT_FALSE(save->isEnabled());  // no account chosen yet
    ASSERT_TRUE(chooseThroughWindow(account, 1));
    EXPECT_TRUE(save->isEnabled());
    // A complete draft is still only a draft: nothing reaches the stored configuration until the
    // button is clicked.
    EXPECT_EQ(storedEmail(), EmailSettings{});

    clickThroughWindow(save);
    const EmailSettings saved{EmailProvider::gmail, ann().id, "ops@example.org"};
    EXPECT_EQ(storedEmail(), saved);
    EXPECT_TRUE(sheet->saved());
    EXPECT_EQ(save->text(), "Saved");
    EXPECT_FALSE(save->isEnabled());
    saveArtifact(sheet, "Settings-Email");

    // "Saved" stays across tabs and goes with the first edit; an edit undone disables again.
    store->setSettingsTab(0);
    QApplication::processEvents();
    store->setSettingsTab(2);
    QApplication::processEvents();
    EXPECT_EQ(save->text(), "Saved");
    recipient->setFocus(Qt::TabFocusReason);  // which selects the whole address
    // End drops the selection and puts the cursor after the address. Without it the "x" would
    // replace the whole address, and the Backspace below would leave an empty field, not the saved
    // address.
    keyThroughWindow(recipient, Qt::Key_End);
    typeThroughWindow(recipient, "x");
    EXPECT_EQ(save->text(), "Save email settings");
    EXPECT_TRUE(save->isEnabled());
    keyThroughWindow(recipient, Qt::Key_Backspace);
    // The draft equals the stored settings again, so there is nothing to save, yet "Saved" does
    // not come back: once an edit has ended it, only another save could bring it.
    EXPECT_EQ(save->text(), "Save email settings");
    EXPECT_FALSE(save->isEnabled());

    // An unsaved edit is lost with the sheet.
    typeThroughWindow(recipient, "x");
    keyThroughWindow(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Both the stored file and the controller's live copy are checked, so the edit was not kept in
    // memory either.
    EXPECT_EQ(storedEmail(), saved);
    EXPECT_EQ(store->configuration().email, saved);
}

TEST_F(ViewSettings, ThePermissionButtonNamesWhatTheSenderLacks) {
    const GoogleAccount cat{"sub-cat", "cat@example.com", "Cat", true};
    AppConfiguration configuration;
    configuration.accounts = {ann(), bob(), cat};
    configuration.email = {EmailProvider::gmail, ann().id, "ops@example.org"};
    // Together with the stored accounts this gives three cases: Ann has tokens and Gmail
    // permission, Bob has tokens but no permission, and Cat has permission but no tokens.
    start(configuration, {ann(), bob()});
    PreferencesView* sheet = openSheet(2);
    PopUpPicker* account = picker(sheet, "Google account");
    TavoButton* save = button(sheet, "Save email settings");
    struct Case {
        // Row 0 is "Choose an account" and the accounts follow in stored order, so 1 is Ann, 2 is
        // Bob and 3 is Cat.
        int row;
        const char* button;  // nothing: none shown
    };
    for (const Case& c : {Case{2, "Allow Gmail to send summaries\u2026"}, Case{3, "Reconnect Google account\u2026"},
                          Case{1, nullptr}}) {
        ASSERT_TRUE(chooseThroughWindow(account, c.row));
        SCOPED_TRACE(account->currentText().toStdString());
        const bool allowShown = button(sheet, "Allow Gmail to send summaries\u2026") != nullptr;
        const bool reconnectShown = button(sheet, "Reconnect Google account\u2026") != nullptr;
        // A null name makes the right-hand side false before the string is built, so Ann's row
        // expects neither button.
        EXPECT_EQ(allowShown, c.button && std::string(c.button).starts_with("Allow"));
        EXPECT_EQ(reconnectShown, c.button && std::string(c.button).starts_with("Reconnect"));
        // Save is off in all three rows for different reasons: Bob and Cat cannot send yet, while
        // Ann's row equals what is already stored.
        EXPECT_FALSE(save->isEnabled());
        if (c.row == 2) saveArtifact(sheet, "Settings-Email-Permission");
    }
    // Asking for the permission signs the sender in again, with Gmail sending.
    ASSERT_TRUE(chooseThroughWindow(account, 2));
    clickThroughWindow(button(sheet, "Allow Gmail to send summaries\u2026"));
    ASSERT_TRUE(waitUntil([&] { return store->isConnecting(); }));
    QApplication::processEvents();
    TavoButton* waiting = button(sheet, "Waiting for Google\u2026");
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isEnabled());
    // The controller counts as connecting before the browser has been given its page, so back()
    // must wait until there is an address to read.
    ASSERT_TRUE(waitUntil([&] { return !browser.openedURLs().empty(); }));
    const AuthorizationPage page = AuthorizationPage::parse(browser.openedURLs().back());
    // The hint names the account chosen in the draft, Bob, and not the stored sender, Ann.
    EXPECT_EQ(page.item("login_hint"), "bob@example.com");
    EXPECT_TRUE(page.item("scope").value_or("").find(GoogleScopes::send) != std::string::npos);
    // No consent is ever given in this test, so the sign-in has to be cancelled and seen to end
    // before the fixture is taken down.
    store->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isConnecting(); }));
}

TEST_F(ViewSettings, TheDraftFollowsANewStoredSenderButNotAnEmptyOne) {
    const GoogleAccount cat{"sub-cat", "cat@example.com", "Cat", true};
    AppConfiguration configuration;
    configuration.accounts = {ann(), cat};
    configuration.email = {EmailProvider::gmail, ann().id, "ops@example.org"};
    start(configuration, {ann(), cat});
    PreferencesView* sheet = openSheet(2);
    EXPECT_EQ(sheet->emailDraft(), configuration.email);
    auto* recipient = findNamed<FormTextField>(sheet, "Send to");
    recipient->setFocus(Qt::TabFocusReason);
    // Ctrl+A selects the old address so that the typed one replaces it and is not added to it.
    keyThroughWindow(recipient, Qt::Key_A, Qt::ControlModifier);
    typeThroughWindow(recipient, "team@example.org");
    // Row 0 empties the account in the draft. The draft now differs from the stored settings in
    // both recipient and account, which shows below which of the two a new stored sender
    // overwrites.
    ASSERT_TRUE(chooseThroughWindow(picker(sheet, "Google account"), 0));

    store->saveEmail({EmailProvider::gmail, cat.id, "ops@example.org"});
    QApplication::processEvents();
    EXPECT_EQ(sheet->emailDraft(), (EmailSettings{EmailProvider::gmail, cat.id, "team@example.org"}));
    EXPECT_EQ(picker(sheet, "Google account")->currentText(), "cat@example.com");

    store->saveEmail({EmailProvider::disabled, "", "ops@example.org"});
    QApplication::processEvents();
    // A stored sender that becomes empty is not copied, so Cat stays chosen in the open draft.
    EXPECT_EQ(sheet->emailDraft().accountID, cat.id);
}

TEST_F(ViewSettings, AFailedSaveStaysOnTheErrorLineOnEveryTab) {
    AppConfiguration configuration;
    configuration.schemaVersion = 2;
    configuration.accounts = {ann()};
    configuration.email = {EmailProvider::disabled, ann().id, "ops@example.org"};
    start(configuration, {ann()});
    ASSERT_FALSE(store->configurationIsReadable());
    // The unreadable configuration may already have been reported at start-up. Clearing that
    // message leaves the failed save as the source of the text checked below.
    store->setErrorMessage(std::nullopt);
    PreferencesView* sheet = openSheet(2);
    // The account and address are already filled in, so choosing Gmail alone makes the draft valid
    // and different from the stored one, which enables Save.
    ASSERT_TRUE(chooseThroughWindow(picker(sheet, "Send summaries with"), 1));
    TavoButton* save = button(sheet, "Save email settings");
    ASSERT_TRUE(save->isEnabled());
    clickThroughWindow(save);
    EXPECT_EQ(sheet->error(), unreadable);
    EXPECT_FALSE(sheet->saved());
    // The draft was not stored and still differs, so the user can try again without editing
    // anything.
    EXPECT_TRUE(save->isEnabled());
    TextLabel* line = label(sheet, unreadable);
    ASSERT_NE(line, nullptr);
    // Orange, made readable on the sheet.
    EXPECT_COLOR_NEAR(line->palette().color(QPalette::WindowText),
                      readable(systemOrange(sheet->palette()), backdrop(line)), 1);
    // The colour check above is about the palette; this one takes the colour the label really
    // shows and requires at least the contrast set for text.
    EXPECT_GE(Contrast::ratio(line->shownColor(), backdrop(line)), Contrast::text);
    store->setSettingsTab(1);
    QApplication::processEvents();
    EXPECT_NE(label(sheet, unreadable), nullptr);
    saveArtifact(sheet, "Settings-Accounts-Error");
}

TEST_F(ViewSettings, TheRetryButtonCountsTheWaitingEmailsAndMakesThemDueNow) {
    AppConfiguration configuration;
    SyncUnit unit = makeUnit("Photos", ann().id, env.folder / "Destination");
    configuration.accounts = {ann()};
    configuration.units = {unit};
    RunRecord waiting(unit, ann().email, true);
    waiting.outcome = RunOutcome::failed;
    waiting.endedAt = waiting.startedAt;
    waiting.emailSettings = EmailSettings{};  // never usable: it stays queued
    waiting.emailAttempts = 2;
    // The next attempt lies in the future, so the e-mail would not be due by itself while the test
    // runs; only the button can clear the date.
    waiting.nextEmailAttempt = Date::now().adding(3600);
    configuration.runs = {waiting};
    start(configuration);
    PreferencesView* sheet = openSheet(2);
    TavoButton* retry = button(sheet, "Retry 1 queued emails");
    ASSERT_NE(retry, nullptr);
    clickThroughWindow(retry);
    ASSERT_TRUE(waitUntil([&] { return !env.storedConfiguration().runs.front().nextEmailAttempt; }));
    // Making the e-mail due now does not forget the two earlier attempts.
    EXPECT_EQ(env.storedConfiguration().runs.front().emailAttempts, 2);
}

TEST_F(ViewSettings, DarkAppearanceKeepsCardsAndFieldsOnTheirOwnSurfaces) {
    AppConfiguration configuration;
    configuration.accounts = {ann(), bob()};
    configuration.email = {EmailProvider::gmail, bob().id, "ops@example.org"};
    start(configuration, {ann()});
    PreferencesView* sheet = openSheet(1, true);
    const QColor window = sheet->palette().color(QPalette::Window);
    QWidget* card = cards(sheet).at(0);
    const QImage cardImage = grab(card);
    // The sample is at the middle of the card's width, four pixels below its top edge, on the bare
    // surface above the contents.
    EXPECT_COLOR_NEAR(cardImage.pixelColor(card->width() / 2, 4), sheet->palette().color(QPalette::Base), 2);
    // If the two palette colours were nearly equal, the check above would pass even for a card
    // without a surface of its own.
    EXPECT_GT(distance(sheet->palette().color(QPalette::Base), window), 5);
    saveArtifact(sheet, "Settings-Accounts-Dark");

    store->setSettingsTab(2);
    QApplication::processEvents();
    auto* recipient = findNamed<FormTextField>(sheet, "Send to");
    // Grabbed alone, the field shows its own fill over the window colour.
    const QImage field = grab(recipient);
    // Sampled near the right end, past the short address. The expected fill is white at 7 % over
    // the window colour: a channel of 40 would become about 40 + 0.07 × 215, or 55.
    EXPECT_COLOR_NEAR(field.pixelColor(field.width() - 4, field.height() / 2),
                      composite(window, withOpacity(QColor(Qt::white), 0.07)), 2);
    picker(sheet, "Google account")->showPopup();
    QApplication::processEvents();
    saveArtifact(sheet, "Settings-Email-Dark");
    // The open list is a window of its own, so a picture of the sheet does not contain it and it
    // is saved separately.
    QWidget* popup = picker(sheet, "Google account")->view()->window();
    saveArtifact(popup, "Settings-Email-Dark-Popup");
    picker(sheet, "Google account")->hidePopup();
}
