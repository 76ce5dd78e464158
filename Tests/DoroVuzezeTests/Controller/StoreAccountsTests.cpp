// The OAuth client and the Google accounts: importing and resetting the client, the browser
// sign-in against the fake Google server, and disconnecting accounts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTest>

#include "AppTestSupport.hpp"
#include "Google/Credentials.hpp"
#include "SignInSupport.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

constexpr const char* wrongClient = "Choose the Google OAuth JSON for a Desktop app.";

// A test prepares the stored files and the browser's answer, starts a store and drives it, then
// compares what the store reports in memory with what reached the configuration on disk, the
// credential store and the fake browser. The store is a local of each test, so it is destroyed
// before the environment it works on.
class StoreAccounts : public ::testing::Test {
protected:
    // The next consent grants `scope` to the profile's account.
    void consentAs(const FakeGoogleProfile& profile, const std::string& scope) {
        // Replaces, through the reference into signIn, the handler that answers the sign-in page.
        // It has to run before the connect whose page it should answer, and it stays in force
        // until it is replaced.
        answer = grantingConsent(fakeAuth, profile, scope);
    }

    std::unique_ptr<AppStore> start() {
        // A stored configuration or the removal of the bundled client must be in place before
        // this, because the store picks them up while starting. A failed check here is recorded,
        // but the test still gets its store.
        auto store = env.makeStore();
        EXPECT_TRUE(store->configurationIsReadable()) << store->errorMessage().value_or("");
        EXPECT_TRUE(settle(*store));
        return store;
    }

    // Connects and waits for the sign-in to end.
    static void connect(AppStore& store, bool email, const std::optional<GoogleAccount>& account = std::nullopt) {
        store.connectAccount(email, account);
        // connectAccount only starts the work, so the helper waits for its end. ASSERT_TRUE leaves
        // this helper and not the test: after a timeout the calling test goes on with its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return !store.isConnecting(); }));
        EXPECT_FALSE(store.hasSignInTask());
    }

    AuthorizationPage lastPage() const { return signIn.lastPage(); }

    bool tokenStored(const std::string& accountID) const {
        return AppCredentials::contains(GoogleAuth::storageIdentifier(accountID));
    }

    // The order of declaration matters: signIn is built from env, and the references below are
    // bound to parts of signIn, so env comes first and signIn ahead of them.
    AppTestEnvironment env;
    SignInScene signIn{env};
    FakeGoogleServer& google = signIn.google;
    FakeGoogleAuth& fakeAuth = signIn.fakeAuth;
    std::function<void(const AuthorizationPage&)>& answer = signIn.answer;
    FakeBrowser& browser = signIn.browser;
    const FakeGoogleProfile ann = profileOf(test::ann());
    const FakeGoogleProfile bob = profileOf(test::bob());
};

}  // namespace

TEST_F(StoreAccounts, TheFirstAccountThatMaySendSwitchesGmailSummariesOn) {
    auto store = start();
    consentAs(ann, sendScopes());
    connect(*store, true);

    // The streamed part is evaluated only if the check fails, which is when there is a message to
    // dereference.
    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    EXPECT_TRUE(lastPage().item("scope").value_or("").starts_with(GoogleScopes::send));
    EXPECT_FALSE(lastPage().item("login_hint"));
    const GoogleAccount expected{"sub-ann", "ann@example.com", "Ann", true};
    const AppConfiguration saved = env.storedConfiguration();
    EXPECT_EQ(saved.accounts, std::vector<GoogleAccount>{expected});
    // One connect fills all three fields: Gmail as the provider, Ann's id as the sender and her
    // address as the recipient. The store's own copy must agree with the saved one.
    EXPECT_EQ(saved.email, (EmailSettings{EmailProvider::gmail, "sub-ann", "ann@example.com"}));
    EXPECT_EQ(store->configuration().email, saved.email);
    EXPECT_TRUE(tokenStored("sub-ann"));
    EXPECT_EQ(store->availableCredentials(), std::set<std::string>{"sub-ann"});

    // A second sending account becomes the sender; the recipient stays.
    consentAs(bob, sendScopes());
    connect(*store, true);
    EXPECT_EQ(env.storedConfiguration().email, (EmailSettings{EmailProvider::gmail, "sub-bob", "ann@example.com"}));
    EXPECT_EQ(env.storedConfiguration().accounts.size(), 2u);
}

TEST_F(StoreAccounts, AnAccountWithoutGmailFillsTheRecipientOnlyAndALaterSenderLeavesSummariesOff) {
    auto store = start();
    consentAs(ann, driveScope());
    connect(*store, false);
    EXPECT_FALSE(lastPage().item("scope").value_or("").starts_with(GoogleScopes::send));
    EXPECT_EQ(env.storedConfiguration().email, (EmailSettings{EmailProvider::disabled, "", "ann@example.com"}));

    consentAs(bob, sendScopes());
    connect(*store, true);
    // Bob fills the empty sender, while the recipient taken from Ann stays. The provider remains
    // disabled, unlike in the test above, where the first account connected could already send.
    EXPECT_EQ(env.storedConfiguration().email, (EmailSettings{EmailProvider::disabled, "sub-bob", "ann@example.com"}));
}

TEST_F(StoreAccounts, ReconnectingKeepsThePositionAndAsksForGmailAgain) {
    AppConfiguration stored;
    stored.accounts = {test::ann(), test::bob()};
    stored.email = {EmailProvider::gmail, "sub-ann", "ops@example.org"};
    env.writeConfiguration(stored);
    auto store = start();

    FakeGoogleProfile renamed = ann;
    renamed.name = "Ann Smith";
    consentAs(renamed, sendScopes());
    // Passes false for Gmail, yet the page must still ask for the send scope: Ann is the stored
    // sender, and a token without that scope could not send the summaries.
    connect(*store, false, store->configuration().accounts[0]);

    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    EXPECT_TRUE(lastPage().item("scope").value_or("").starts_with(GoogleScopes::send));
    EXPECT_EQ(lastPage().item("login_hint"), "ann@example.com");
    const AppConfiguration saved = env.storedConfiguration();
    // The entry is matched by id and updated where it stands: "Ann" becomes "Ann Smith" in slot 0
    // and Bob keeps slot 1. The stored recipient is not replaced by Ann's own address.
    EXPECT_EQ(saved.accounts, (std::vector<GoogleAccount>{{"sub-ann", "ann@example.com", "Ann Smith", true},
                                                          {"sub-bob", "bob@example.com", "Bob", false}}));
    EXPECT_EQ(saved.email, stored.email);
}

TEST_F(StoreAccounts, ACancelledSignInStoresAndShowsNothingAndASecondConnectMeanwhileIsIgnored) {
    auto store = start();
    // Attached after the start, so it counts the changes of this sign-in alone: one to connecting
    // and one back, hence 2.
    QSignalSpy connecting(store.get(), &AppStore::isConnectingChanged);
    // Whoever sees the sign-in start can cancel it.
    std::vector<bool> cancellable;
    // Each change records whether the task and the flag agree at that moment. If the flag were
    // raised before the task existed, the first entry would be false, and a listener reacting at
    // once would find nothing to cancel.
    QObject::connect(store.get(), &AppStore::isConnectingChanged,
                     [&] { cancellable.push_back(store->hasSignInTask() == store->isConnecting()); });
    store->connectAccount(true, std::nullopt);  // the page stays open
    ASSERT_TRUE(waitUntil([&] { return browser.openedURLs().size() == 1; }));
    EXPECT_TRUE(store->isConnecting());
    EXPECT_TRUE(store->hasSignInTask());
    const std::uint16_t port = lastPage().redirectPort();
    EXPECT_TRUE(canConnect(port));

    // The first page is still unanswered, so this call must return without opening another. The
    // count is checked again at the end, in case a late one turns up.
    store->connectAccount(false, std::nullopt);
    EXPECT_EQ(browser.openedURLs().size(), 1u);

    store->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isConnecting(); }));
    EXPECT_FALSE(store->hasSignInTask());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(connecting.count(), 2);
    EXPECT_EQ(cancellable, (std::vector<bool>{true, true}));
    EXPECT_FALSE(canConnect(port));
    EXPECT_TRUE(store->configuration().accounts.empty());
    EXPECT_TRUE(env.storedConfiguration().accounts.empty());
    EXPECT_FALSE(tokenStored("sub-ann"));
    EXPECT_EQ(browser.openedURLs().size(), 1u);
}

TEST_F(StoreAccounts, DestroyingTheControllerDuringASignInClosesTheCallbackAndStoresNothing) {
    auto store = start();
    store->connectAccount(true, std::nullopt);  // the page stays open
    ASSERT_TRUE(waitUntil([&] { return browser.openedURLs().size() == 1; }));
    const std::uint16_t port = lastPage().redirectPort();
    ASSERT_TRUE(canConnect(port));

    const auto before = std::chrono::steady_clock::now();
    // Destroys the store while the sign-in still waits for the browser. The destructor has to end
    // that wait itself; the limit of 4 seconds catches one that sits it out. The environment lives
    // on, so the disk can be checked afterwards.
    store.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_FALSE(canConnect(port));
    EXPECT_TRUE(env.storedConfiguration().accounts.empty());
    EXPECT_FALSE(tokenStored("sub-ann"));
}

TEST_F(StoreAccounts, SignInFailuresShowTheirOwnTextsAndStoreNothing) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string message;
    };
    // The cases fail later and later: no consent, a consent without Drive access, then a full
    // consent whose profile request gets a 403. None may leave an account or a token behind, and
    // since they share one store, a failed sign-in must leave it able to start the next.
    const std::vector<Case> cases = {
        {"refused",
         [&] {
             // Sends the page's own state back, so that the refusal is taken as the answer to this
             // sign-in.
             answer = [](const AuthorizationPage& page) {
                 get(page.redirectPort(), "/?state=" + page.state() + "&error=access_denied");
             };
         },
         "Google access was not granted."},
        {"no Drive access", [&] { consentAs(ann, "openid"); },
         "Read-only Drive access is required to back up this account."},
        {"userinfo refused",
         [&] {
             consentAs(ann, sendScopes());
             google.enqueue("GET", "/v1/userinfo", FakeReply::withStatus(403));
         },
         "Access was denied. Check account permissions and that the required Google API is enabled."},
    };
    auto store = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        store->setErrorMessage(std::nullopt);
        connect(*store, true);
        EXPECT_EQ(store->errorMessage(), c.message);
        EXPECT_TRUE(env.storedConfiguration().accounts.empty());
        EXPECT_FALSE(tokenStored("sub-ann"));
    }
}

TEST_F(StoreAccounts, WithoutABrowserTheAddressIsShownAndTheSignInWaitsForIt) {
    auto store = start();
    consentAs(ann, sendScopes());
    std::vector<std::string> tried;
    // Returning false tells the store that no browser opened. The address is kept, to compare it
    // with the message and to open it later.
    env.opener->browser = [&](const std::string& url) {
        tried.push_back(url);
        return false;
    };
    store->connectAccount(true, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return store->errorMessage().has_value(); }));
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(store->errorMessage(),
              "Could not open your browser. To sign in, open this address in a browser on this computer: " + tried[0]);
    QTest::qWait(100);
    EXPECT_TRUE(store->isConnecting());

    // The user opens it in a browser by hand.
    store->setErrorMessage(std::nullopt);
    // The same address still works because the sign-in that issued it has not ended and still
    // waits for its callback.
    EXPECT_TRUE(browser.opener()(tried[0]));
    ASSERT_TRUE(waitUntil([&] { return !store->isConnecting(); }));
    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    EXPECT_EQ(env.storedConfiguration().accounts.size(), 1u);
    EXPECT_TRUE(tokenStored("sub-ann"));
}

TEST_F(StoreAccounts, ACredentialStoreFailingItsChecksShowsItsMessageAndTheTokenGoesNowhereElse) {
    auto store = start();
    // Mode 0755 lets other users list the folder, which the credential store refuses. The folder
    // is loosened after the start, so the failure appears when the token is to be saved, with the
    // consent already given.
    fs::create_directories(env.dataDirectory / "Credentials");
    ::chmod((env.dataDirectory / "Credentials").c_str(), 0755);
    consentAs(ann, sendScopes());
    connect(*store, true);

    EXPECT_EQ(store->errorMessage(), "Credential storage permissions are unsafe. Credentials were not accessed.");
    EXPECT_TRUE(store->configuration().accounts.empty());
    EXPECT_TRUE(store->availableCredentials().empty());
    const std::string issued = fakeAuth.lastIssuedAccessToken();
    // An empty token would be "found" at position 0 of each file, so the search below needs a real
    // one. It also proves that the sign-in got as far as receiving a token.
    ASSERT_FALSE(issued.empty());
    for (const auto& item : fs::recursive_directory_iterator(env.folder.path())) {
        if (!item.is_regular_file()) continue;
        const std::string text = readTextFile(item.path());
        EXPECT_EQ(text.find(issued), std::string::npos) << item.path();
        EXPECT_EQ(text.find("refresh-sub-ann"), std::string::npos) << item.path();
    }
}

TEST_F(StoreAccounts, RemovingAnAccountThatABackupOrTheSenderUsesIsRefused) {
    // Bob is held by this unit, Ann by being the stored sender and Cy by neither, so Cy is the one
    // who can be removed.
    const SyncUnit unit = makeUnit("Photos", "sub-bob", env.folder / "Disk");
    AppConfiguration stored;
    GoogleAccount sender = test::bob();
    sender.canSendEmail = true;
    stored.accounts = {test::ann(), sender, {"sub-cy", "cy@example.com", "Cy", false}};
    stored.units = {unit};
    // A stored sender counts while summaries are off.
    stored.email = {EmailProvider::disabled, "sub-ann", "ops@example.org"};
    env.writeConfiguration(stored);
    for (const GoogleAccount& account : stored.accounts) storeToken(account);
    auto store = start();
    const auto accounts = store->configuration().accounts;

    for (const auto& used : {accounts[0], accounts[1]}) {
        SCOPED_TRACE(used.id);
        store->setErrorMessage(std::nullopt);
        store->removeAccount(used);
        EXPECT_EQ(store->errorMessage(),
                  "Remove this account\u2019s backups and choose another notification sender before disconnecting it.");
        EXPECT_TRUE(tokenStored(used.id));
        EXPECT_EQ(env.storedConfiguration().accounts, stored.accounts);
    }

    store->setErrorMessage(std::nullopt);
    store->removeAccount(accounts[2]);
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(tokenStored("sub-cy"));
    EXPECT_EQ(env.storedConfiguration().accounts, (std::vector<GoogleAccount>{stored.accounts[0], stored.accounts[1]}));
    EXPECT_EQ(store->availableCredentials(), (std::set<std::string>{"sub-ann", "sub-bob"}));
}

// The Accounts tab hands over the entry it shows, straight from the configuration; a file that
// lists an account twice loses every entry of it.
TEST_F(StoreAccounts, RemovingAnAccountRemovesEveryEntryOfItsIdWhenGivenTheStoredEntry) {
    AppConfiguration stored;
    stored.accounts = {
        {"sub-cy", "cy@example.com", "Cy", false}, test::ann(), {"sub-cy", "cy@example.com", "Cy again", false}};
    env.writeConfiguration(stored);
    for (const GoogleAccount& account : stored.accounts) storeToken(account);
    auto store = start();

    // The argument may refer into the very list being changed. Comparing with it while erasing
    // would go wrong: once Ann moves into the first slot, the id read there is sub-ann, and "Cy
    // again" no longer matches. The id has to outlast the erasing, and the token stored under it
    // must go too.
    store->removeAccount(*store->account("sub-cy"));

    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    const std::vector<GoogleAccount> remaining{stored.accounts[1]};
    EXPECT_EQ(store->configuration().accounts, remaining);
    EXPECT_EQ(env.storedConfiguration().accounts, remaining);
    EXPECT_FALSE(tokenStored("sub-cy"));
    EXPECT_EQ(store->availableCredentials(), std::set<std::string>{"sub-ann"});
}

TEST_F(StoreAccounts, ImportingAClientCopiesItPrivatelyAndResettingReturnsToTheBundledOne) {
    auto store = start();
    const fs::path chosen = env.folder / "Downloads" / "client_secret.json";
    const std::string document =
        AppTestEnvironment::clientDocument("imported.apps.googleusercontent.com", std::nullopt);
    fs::create_directories(chosen.parent_path());
    writeTextFile(chosen, document);
    // A single choice is queued: the first import takes it, so the later one finds none and counts
    // as dismissed.
    env.chooser->files = {chosen};

    store->importClient();
    ASSERT_TRUE(settle(*store));
    ASSERT_EQ(env.chooser->fileRequests.size(), 1u);
    EXPECT_EQ(env.chooser->fileRequests[0].message,
              "Choose the Desktop OAuth client JSON downloaded from Google Cloud.");
    EXPECT_EQ(env.chooser->fileRequests[0].nameFilters, std::vector<std::string>{"*.json"});
    // Asked for by name: nothing to explain first.
    EXPECT_EQ(env.chooser->fileRequests[0].explanation, "");
    EXPECT_TRUE(store->buildHasClient());
    EXPECT_FALSE(store->errorMessage()) << *store->errorMessage();
    const fs::path copy = env.dataDirectory / "GoogleOAuth.json";
    EXPECT_EQ(readTextFile(copy), document);
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_TRUE(env.storedConfiguration().usesImportedClient);
    ASSERT_TRUE(store->auth());
    EXPECT_EQ(store->auth()->client().client_id, "imported.apps.googleusercontent.com");
    // The imported document was made without a project name, so a general text takes its place;
    // the bundled one names its own.
    EXPECT_EQ(store->credentialProject(), "Google Cloud");

    store->useBundledClient();
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(env.storedConfiguration().usesImportedClient);
    EXPECT_EQ(store->auth()->client().client_id, "bundled.apps.googleusercontent.com");
    EXPECT_EQ(store->credentialProject(), "bundled-project");
    EXPECT_EQ(readTextFile(copy), document);  // kept, no longer used

    // The bundled file matters at the moment of switching to it: with it gone, useBundledClient
    // reports an error, and the client already loaded stays in use.
    fs::remove(env.resources / "GoogleOAuth.json");
    store->importClient();  // dismissed: nothing happens
    ASSERT_TRUE(settle(*store));
    EXPECT_FALSE(store->errorMessage());
    store->useBundledClient();
    EXPECT_EQ(store->errorMessage(), "This build does not include a Google OAuth client.");
    EXPECT_EQ(store->auth()->client().client_id, "bundled.apps.googleusercontent.com");
}

TEST_F(StoreAccounts, AWrongClientFileReplacesNothing) {
    const std::string earlier = AppTestEnvironment::clientDocument("earlier.apps.googleusercontent.com", "earlier");
    // The flag and the file belong together: with both in place at the start, the store begins
    // with the "earlier" client, which each refused import must leave on disk and in use.
    env.writeConfigurationText("{\"usesImportedClient\":true}");
    writeTextFile(env.dataDirectory / "GoogleOAuth.json", earlier);
    auto store = start();
    ASSERT_EQ(store->credentialProject(), "earlier");

    struct Case {
        std::string name;
        std::string content;
        std::string message;
    };
    const std::string web = "{\"web\":{\"client_id\":\"1-w.apps.googleusercontent.com\",\"client_secret\":\"s\"}}";
    // A valid document followed by 2^20 + 1 = 1,048,577 spaces. JSON allows trailing whitespace,
    // so its size is the one reason left to refuse it.
    const std::string huge =
        AppTestEnvironment::clientDocument("huge.apps.googleusercontent.com", "huge") + std::string((1 << 20) + 1, ' ');
    const std::vector<Case> cases = {
        {"not JSON", "client_id=1", DecodingError::description},
        {"web client", web, wrongClient},
        {"no Desktop suffix", AppTestEnvironment::clientDocument("1-x.example.com", std::nullopt), wrongClient},
        {"over a mebibyte", huge, wrongClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path chosen = env.folder / "chosen.json";
        writeTextFile(chosen, c.content);
        env.chooser->files = {chosen};
        store->setErrorMessage(std::nullopt);
        store->importClient();
        ASSERT_TRUE(settle(*store));
        EXPECT_EQ(store->errorMessage(), c.message);
        EXPECT_EQ(readTextFile(env.dataDirectory / "GoogleOAuth.json"), earlier);
        EXPECT_EQ(store->credentialProject(), "earlier");
        EXPECT_EQ(store->auth()->client().client_id, "earlier.apps.googleusercontent.com");
    }

    // A named pipe is refused without waiting for a writer.
    const fs::path pipe = env.folder / "pipe.json";
    // Opening a pipe for reading normally blocks until someone opens it for writing, so an import
    // that simply opened the path would never settle. The previous message is not cleared here,
    // but its text differs, so the check below cannot pass on it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    env.chooser->files = {pipe};
    store->importClient();
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->errorMessage(),
              "The file \u201c" + pipe.string() + "\u201d could not be read: Not a regular file.");
    EXPECT_EQ(readTextFile(env.dataDirectory / "GoogleOAuth.json"), earlier);
}

TEST_F(StoreAccounts, ConnectingWithoutAClientAsksForOneAndSignsNothingIn) {
    // Has to precede the start: with neither a bundled nor an imported client the store has no
    // auth, and connectAccount must turn to the file chooser.
    fs::remove(env.resources / "GoogleOAuth.json");
    auto store = start();
    ASSERT_FALSE(store->auth());
    const fs::path chosen = env.folder / "client.json";
    writeTextFile(chosen, AppTestEnvironment::clientDocument("bundled.apps.googleusercontent.com", "p"));
    env.chooser->files = {chosen};

    EXPECT_FALSE(store->buildHasClient());
    store->connectAccount(true, std::nullopt);
    ASSERT_TRUE(settle(*store));
    ASSERT_EQ(env.chooser->fileRequests.size(), 1u);
    // Asked to sign in, not to import: the user first learns what file is wanted and why, and
    // the chooser's title says so.
    const ChooserRequest& asked = env.chooser->fileRequests[0];
    EXPECT_EQ(asked.explanation,
              "This build of DoroVuzeze includes no Google OAuth client, so it signs in with one from your own Google "
              "Cloud project. Create an OAuth client of type \u201cDesktop app\u201d there, download its JSON file, "
              "and choose that file next.");
    EXPECT_EQ(asked.title, "Import a Google OAuth client");
    EXPECT_EQ(asked.message, "Choose the Desktop OAuth client JSON downloaded from Google Cloud.");
    EXPECT_EQ(asked.nameFilters, std::vector<std::string>{"*.json"});
    // The chosen client is loaded, but the sign-in that asked for it does not go on by itself: no
    // page opens until the user connects again.
    EXPECT_TRUE(store->auth());
    EXPECT_FALSE(store->isConnecting());
    EXPECT_TRUE(browser.openedURLs().empty());
    EXPECT_TRUE(env.opener->urls().empty());
}
