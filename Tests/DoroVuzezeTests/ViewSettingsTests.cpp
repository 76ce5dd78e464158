// The settings sheet over a real controller: its frame and tabs, start at login, the OAuth
// client, the account cards and the e-mail draft, driven through the sheet's window.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>

#include "AppTestSupport.hpp"
#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "SetupViews.hpp"
#include "ViewTestSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace dorovuzeze::viewtest;

namespace {

// Screens stores a token for sub-ann only, so one of the two accounts meets the sheet with a token
// and the other without one.
const GoogleAccount ann{"sub-ann", "ann@example.com", "Ann", true};
const GoogleAccount bob{"sub-bob", "bob@example.com", "bob", false};

class ViewSettings : public ::testing::Test {
protected:
    // All of this must be in place before start() makes the store, so that the controller is built
    // on the fake server's endpoints and the bundled client file, and sign-in pages go to the fake
    // browser.
    void SetUp() override {
        env.environment.endpoints = google.endpoints();
        env.writeBundledClient();
        env.opener->browser = browser.opener();
        fakeAuth.expectClient("bundled.apps.googleusercontent.com", "secret");
    }

    // Starts the controller on the configuration, with tokens stored for the given accounts.
    std::unique_ptr<AppStore> start(const std::optional<AppConfiguration>& configuration = std::nullopt,
                                    const std::vector<std::string>& tokens = {}) {
        // Configuration and tokens are written before the store is made. Without a configuration
        // no file is written here, and the store starts on whatever the environment holds.
        if (configuration) env.writeConfiguration(*configuration);
        fs::create_directories(env.dataDirectory);
        for (const std::string& id : tokens) storeGoogleToken(id, "token-" + id, GoogleScopes::drive);
        auto store = env.makeStore();
        // EXPECT rather than ASSERT, since a fatal check returns without a value and this function
        // has to return the store.
        EXPECT_TRUE(settle(*store));
        return store;
    }

    // The tab is set before the sheet is built, so the sheet opens on it.
    PreferencesView* openSheet(AppStore& store, int tab) {
        store.setSettingsTab(tab);
        auto* sheet = host.open(new PreferencesView(store, &host.window()));
        QApplication::processEvents();
        return sheet;
    }

    AppTestEnvironment env;
    FakeGoogleServer google;
    // Taken from google, so it must stay declared after it: members are initialised in the order
    // of declaration.
    FakeGoogleAuth& fakeAuth = FakeGoogleAuth::of(google);
    // Looked up each time a page arrives, so a test may set it after the fixture is built. While
    // it is empty, pages get no answer.
    std::function<void(const AuthorizationPage&)> answer;
    FakeBrowser browser{[this](const AuthorizationPage& page) {
        if (answer) answer(page);
    }};
    SheetHost host;
};

}  // namespace

// One sheet serves all four pictures: the later tabs are reached by changing the store's tab, with
// events processed before each picture so that the sheet has caught up.
TEST_F(ViewSettings, Screens) {
    AppConfiguration configuration;
    configuration.accounts = {ann, bob};
    configuration.email = {EmailProvider::gmail, "sub-ann", "ops@example.org"};
    auto store = start(configuration, {"sub-ann"});
    PreferencesView* sheet = openSheet(*store, 0);
    saveArtifact(sheet, "Settings-General");
    findText<TavoButton>(sheet, "Developer connection")->click();
    QApplication::processEvents();
    saveArtifact(sheet, "Settings-General-Developer");
    store->setSettingsTab(1);
    QApplication::processEvents();
    saveArtifact(sheet, "Settings-Accounts");
    store->setSettingsTab(2);
    QApplication::processEvents();
    saveArtifact(sheet, "Settings-Email");
}
