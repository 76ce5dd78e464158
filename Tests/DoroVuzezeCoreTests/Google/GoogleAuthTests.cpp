// Google authorisation against the fake server: code exchange, saving accounts, refresh and
// authorised requests, with the tokens in a real credential store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "FakeGoogleServerAuth.hpp"
#include "Google/Credentials.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/GoogleAccount.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "TestSupport.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {
namespace {

// Each test drives GoogleAuth over HTTP against a fake server whose endpoints it was constructed
// with, then compares the outcome in up to three places: the returned token or thrown error, the
// requests the server recorded, and the text stored under "google." plus the account id. The
// fixture points TAVO_DATA_DIR at a temporary folder before a test body runs, so the credential
// calls in the tests and those inside GoogleAuth meet in the same store. Stored tokens are seeded
// directly, without a sign-in, and their remaining lifetime decides whether a call refreshes.
// Replies queued with enqueue stand in for the fake's own answer when a test needs a failure or
// unusual values.
const std::string drive = GoogleScopes::drive;
const std::string send = GoogleScopes::send;
const std::string reconnectMessage = "Reconnect this Google account in Settings.";

// Fixes the expected type to BackupError for tests that compare messages; decoding and
// cancellation failures are separate types and are checked with EXPECT_THROW.
std::string errorOf(const std::function<void()>& action) { return test::errorOf<BackupError>(action); }

// GoogleTest builds a new fixture for each test, so stored tokens, fake accounts and recorded
// requests do not carry over.
class GoogleAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(data.path().c_str(), 0700);
        ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
        // Must match the client held by auth below; the test without a secret replaces this
        // expectation.
        fake.expectClient("cid.apps.googleusercontent.com", "s3cret");
        fake.addAccount({"108", "ann@example.com", "Ann", true});
    }
    // Runs before the members are destroyed, so the variable is gone before the folder object it
    // names.
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // Stores a token for account "108" whose access token expires in `seconds`.
    OAuthToken storeToken(double seconds, std::string scope = drive) {
        // Zero or negative seconds give a token that has already expired. The slashes in the
        // refresh token make form encoding visible in the request body, as 1%2F%2Fold%2Frefresh.
        OAuthToken token{"old-access", "1//old/refresh", Date::now().adding(seconds), std::move(scope)};
        const std::string text = encodeJSON(token, false);
        // Writes past GoogleAuth, so no request is counted; the fake must then be told about both
        // tokens to accept them.
        AppCredentials::save(Bytes(text.begin(), text.end()), "google.108");
        fake.addRefreshToken(token.refreshToken, "108");
        fake.addAccessToken(token.accessToken, "108");
        return token;
    }
    // Gives nothing when no token is stored, so tests dereference the result only after a
    // successful refresh or save.
    std::optional<std::string> storedText() {
        const auto bytes = AppCredentials::read("google.108");
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    std::vector<test::FakeRequest> tokenRequests() const { return server.requests("POST", "/token"); }

    test::TestFolder data;
    test::FakeGoogleServer server;
    // Refers to server, and auth below takes its endpoints, so server has to stay declared before
    // both.
    test::FakeGoogleAuth& fake = test::FakeGoogleAuth::of(server);
    GoogleAuth auth{OAuthClient{"cid.apps.googleusercontent.com", "s3cret", std::nullopt}, server.endpoints()};
    // Not tied to any CancellationSource, for calls that should run to completion.
    CancellationToken never;
};

TEST_F(GoogleAuthTest, ATokenWithLessThan120SecondsLeftIsRefreshedOnceAndStored) {
    // Two scopes are stored so that losing either one in the refresh would show.
    const OAuthToken stored = storeToken(119, drive + " " + send);
    const Date before = Date::now();
    const OAuthToken fresh = auth.token("108", never);

    const auto requests = tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole body is compared, so field order matters as well as the escaping.
    EXPECT_EQ(requests[0].body,
              "client_id=cid.apps.googleusercontent.com&client_secret=s3cret&grant_type=refresh_token"
              "&refresh_token=1%2F%2Fold%2Frefresh");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The answer has neither refresh token nor scope: both are kept from the stored token.
    EXPECT_EQ(fresh.accessToken, fake.lastIssuedAccessToken());
    EXPECT_EQ(fresh.refreshToken, stored.refreshToken);
    EXPECT_EQ(fresh.scope, stored.scope);
    // The expiry is counted from a moment inside the call, so two clock readings bracket it. If
    // the call starts at 100.0, computes at 100.2 and ends by 100.4, the differences are 3599.2
    // and 3598.8.
    EXPECT_GE(fresh.expiry.timeIntervalSince(before), 3599);
    EXPECT_LE(fresh.expiry.timeIntervalSince(Date::now()), 3599);
    EXPECT_EQ(storedText(), encodeJSON(fresh, false));

    // Now fresh: asking again makes no request.
    EXPECT_EQ(auth.token("108", never), fresh);
    EXPECT_EQ(tokenRequests().size(), 1u);
}

// One second above the 120 second limit, which is also the time the test has to reach the call
// before the token becomes due.
TEST_F(GoogleAuthTest, ATokenWith121SecondsLeftIsReturnedWithoutARequest) {
    const OAuthToken stored = storeToken(121);
    EXPECT_EQ(auth.token("108", never), stored);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GoogleAuthTest, ARefusedRefreshLeavesTheStoredTokenByteForByte) {
    storeToken(10);
    const auto before = storedText();
    server.enqueue("POST", "/token", test::FakeReply::json(R"({"error":"invalid_grant"})", 400));
    // The message carries only the status; the error code in the reply body does not reach it.
    EXPECT_EQ(errorOf([&] { auth.token("108", never); }), "The service returned HTTP 400.");
    EXPECT_EQ(tokenRequests().size(), 1u);
    EXPECT_EQ(storedText(), before);

    // A malformed answer is a decoding error and changes nothing either.
    server.enqueue("POST", "/token", test::FakeReply::json(R"({"access_token":"a"})"));
    // The missing expires_in makes this answer malformed; refresh_token and scope may be absent,
    // as other tests show.
    EXPECT_THROW(auth.token("108", never), DecodingError);
    EXPECT_EQ(storedText(), before);

    // So does a cancelled caller, before anything is sent.
    CancellationSource cancelled;
    cancelled.cancel();
    const std::size_t sent = server.requestCount();
    // The stored token is still due for refresh, so without the cancellation this call would have
    // sent a request.
    EXPECT_THROW(auth.token("108", cancelled.token()), CancellationError);
    EXPECT_EQ(server.requestCount(), sent);
    EXPECT_EQ(storedText(), before);
}

TEST_F(GoogleAuthTest, RefreshAnswersReplaceWhatTheyCarry) {
    storeToken(0, drive + " " + send);
    server.enqueue("POST", "/token",
                   test::FakeReply::json(R"({"access_token":"new","expires_in":60.5,"refresh_token":"r2","scope":")" +
                                         drive + R"("})"));
    const OAuthToken fresh = auth.token("108", never);
    EXPECT_EQ(fresh.accessToken, "new");
    EXPECT_EQ(fresh.refreshToken, "r2");
    EXPECT_EQ(fresh.scope, drive);  // fewer scopes than before, still replaced
    // The tolerance covers time passed since the reply. At 60.5 seconds the new token is already
    // under the 120 second limit, so the test reads the store instead of calling token again,
    // which would refresh once more.
    EXPECT_NEAR(fresh.expiry.timeIntervalSince(Date::now()), 60.5, 1);
    EXPECT_EQ(decodeJSON<OAuthToken>(*storedText()), fresh);
}

TEST_F(GoogleAuthTest, ALifetimePastTheSystemClockIsClampedSoTheStoredTokenReadsBack) {
    storeToken(0);
    server.enqueue("POST", "/token", test::FakeReply::json(R"({"access_token":"forever","expires_in":1e300})"));
    const OAuthToken fresh = auth.token("108", never);
    EXPECT_TRUE(fresh.expiry.isRepresentable());
    // 7e9 seconds is about 222 years, so the clamp has to land far in the future and not wrap into
    // the past.
    EXPECT_GT(fresh.expiry.timeIntervalSince(Date::now()), 7e9);  // after the year 2200
    EXPECT_EQ(decodeJSON<OAuthToken>(*storedText()), fresh);
    EXPECT_EQ(auth.token("108", never), fresh);  // read back from the store, no new request
    EXPECT_EQ(tokenRequests().size(), 1u);
}

TEST_F(GoogleAuthTest, AClientWithoutASecretRefreshesWithThreeFields) {
    fake.expectClient("cid.apps.googleusercontent.com", std::nullopt);
    storeToken(-5);
    // Shares the store and server with the fixture's auth, so it finds the token seeded above.
    const GoogleAuth noSecret(OAuthClient{"cid.apps.googleusercontent.com", std::nullopt, std::nullopt},
                              server.endpoints());
    noSecret.token("108", never);
    ASSERT_EQ(tokenRequests().size(), 1u);
    // Without a secret the client_secret field is left out altogether, not sent empty.
    EXPECT_EQ(tokenRequests()[0].body,
              "client_id=cid.apps.googleusercontent.com&grant_type=refresh_token&refresh_token=1%2F%2Fold%2Frefresh");
}

TEST_F(GoogleAuthTest, AnAccountWithoutATokenMustReconnectAndNothingIsSent) {
    EXPECT_EQ(errorOf([&] { auth.token("108", never); }), reconnectMessage);
    // The request needs a token first, so it fails with the same message before its GET is sent.
    EXPECT_EQ(errorOf([&] { auth.request(server.endpoints().drive + "files", "108", never); }), reconnectMessage);
    EXPECT_EQ(server.requestCount(), 0u);
    // An account id the store cannot take is refused by the store.
    EXPECT_EQ(errorOf([&] { auth.token("a/b", never); }), "Invalid credential identifier.");
}

TEST_F(GoogleAuthTest, AuthorisedRequestsCarryTheCurrentToken) {
    storeToken(30);
    server.route("GET", "/drive/v3/about", [](const test::FakeRequest& request) {
        // Echoes the header into the body; a missing header would give an empty value and fail the
        // comparison below.
        return test::FakeReply::json("{\"seen\":\"" + request.header("Authorization").value_or("") + "\"}");
    });
    const Bytes body = auth.request(server.endpoints().drive + "about", "108", never);
    // With 30 seconds left the token is refreshed first, so the header must hold the newly issued
    // token, not "old-access".
    EXPECT_EQ(std::string(body.begin(), body.end()), "{\"seen\":\"Bearer " + fake.lastIssuedAccessToken() + "\"}");
    const auto gets = server.requests("GET", "/drive/v3/about");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].method, "GET");
}

TEST_F(GoogleAuthTest, SignInExchangeAndSaveGiveTheAccount) {
    // The extra scope and unusual order show that exchange keeps the scope text as granted.
    fake.addCode("code-1", "108", send + " openid " + drive, "1//signed-in");
    const OAuthToken token = GoogleAuth::exchange({{"client_id", "cid.apps.googleusercontent.com"},
                                                   {"client_secret", "s3cret"},
                                                   {"code", "code-1"},
                                                   {"grant_type", "authorization_code"}},
                                                  std::nullopt, server.endpoints(), never);
    EXPECT_EQ(token.refreshToken, "1//signed-in");
    EXPECT_EQ(token.scope, send + " openid " + drive);

    // The token does not name its account: save looks up the profile with the access token and
    // uses the id found there for the storage key.
    const GoogleAccount account = auth.save(token, never);
    EXPECT_EQ(account, (GoogleAccount{"108", "ann@example.com", "Ann", true}));
    EXPECT_EQ(decodeJSON<OAuthToken>(*storedText()), token);
    const auto profileRequests = server.requests("GET", "/v1/userinfo");
    ASSERT_EQ(profileRequests.size(), 1u);
    EXPECT_EQ(profileRequests[0].header("Authorization"), "Bearer " + token.accessToken);

    // Saving again for the same account replaces its token.
    OAuthToken second = token;
    second.refreshToken = "1//again";
    // The access token is unchanged, so the lookup still leads to account "108" and the same entry
    // is overwritten.
    auth.save(second, never);
    EXPECT_EQ(decodeJSON<OAuthToken>(*storedText()), second);
}

TEST_F(GoogleAuthTest, ACodeExchangeWithoutARefreshTokenIsRefused) {
    fake.addCode("code-2", "108", drive, "");
    // A token that could not be renewed is refused here, before there is anything to pass to save.
    EXPECT_EQ(errorOf([&] {
                  GoogleAuth::exchange({{"client_id", "cid.apps.googleusercontent.com"},
                                        {"client_secret", "s3cret"},
                                        {"code", "code-2"},
                                        {"grant_type", "authorization_code"}},
                                       std::nullopt, server.endpoints(), never);
              }),
              "Google did not grant background access. Please reconnect and accept the requested permissions.");
    EXPECT_FALSE(AppCredentials::store().read("google.108"));
}

TEST_F(GoogleAuthTest, SavingChecksTheScopesAsWholeWords) {
    fake.addAccount({"200", "bo@example.com", std::nullopt, std::nullopt});
    fake.addAccount({"201", "cy@example.com", "", false});
    // The Drive scope decides whether save succeeds, and the send scope only sets the account's
    // last field. Adding "x" to a scope makes a different word: on send it gives false, on drive
    // it gives a refusal. A missing name falls back to the email address, while an empty name, as
    // for "201", stays empty.
    struct Case {
        std::string sub;
        std::string scope;
        std::optional<GoogleAccount> account;  // nothing: refused
    } cases[] = {
        {"200", drive + " " + send, GoogleAccount{"200", "bo@example.com", "bo@example.com", true}},
        {"200", "openid " + drive, GoogleAccount{"200", "bo@example.com", "bo@example.com", false}},
        {"200", drive + " " + send + "x", GoogleAccount{"200", "bo@example.com", "bo@example.com", false}},
        {"201", drive, GoogleAccount{"201", "cy@example.com", "", false}},
        {"200", send, std::nullopt},
        {"200", drive + "x " + send, std::nullopt},
        {"200", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        // The request count keeps access tokens distinct between cases, since each save adds one
        // request: "access-200-0", then "access-200-1".
        const std::string access = "access-" + c.sub + "-" + std::to_string(server.requestCount());
        fake.addAccessToken(access, c.sub);
        // Clears what an accepted case stored for the same account, so the check after a refusal
        // cannot see an older token. On the first pass there is nothing to remove.
        AppCredentials::remove("google." + c.sub);
        const OAuthToken token{access, "r", Date::now().adding(3600), c.scope};
        const std::size_t requestsBefore = server.requests("GET", "/v1/userinfo").size();
        if (c.account) {
            EXPECT_EQ(auth.save(token, never), *c.account);
            EXPECT_EQ(AppCredentials::read("google." + c.sub), [&] {
                const std::string text = encodeJSON(token, false);
                return std::optional<Bytes>(Bytes(text.begin(), text.end()));
            }());
        } else {
            EXPECT_EQ(errorOf([&] { auth.save(token, never); }),
                      "Read-only Drive access is required to back up this account.");
            EXPECT_FALSE(AppCredentials::contains("google." + c.sub));
        }
        // The profile is looked up in either case.
        EXPECT_EQ(server.requests("GET", "/v1/userinfo").size(), requestsBefore + 1);
    }
}

TEST_F(GoogleAuthTest, MalformedProfilesAreDecodingErrors) {
    // The first profile lacks the account id, and the second has text where email_verified needs a
    // boolean.
    for (const char* body : {R"({"email":"a@b.c"})", R"({"sub":"1","email":"a@b.c","email_verified":"yes"})"}) {
        server.enqueue("GET", "/v1/userinfo", test::FakeReply::json(body));
        EXPECT_THROW(auth.save(OAuthToken{"a", "r", Date::now(), drive}, never), DecodingError) << body;
    }
    // Decoding fails before anything is written, so in this test's new folder the credentials file
    // is never created.
    EXPECT_FALSE(fs::exists(data.path() / "Credentials" / "credentials.json"));
}

}  // namespace
}  // namespace dorovuzeze
