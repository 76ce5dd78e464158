/*
 * Tests the browser half of a Google sign-in against fakes, from the local port that takes the
 * redirect to the token request that follows. The first test drives a LoopbackListener directly;
 * the others run GoogleSignIn on the test thread, while a FakeBrowser handler plays the user by
 * sending callbacks to the port named in the opened URL. The shared fixture holds the fake server,
 * the client and one cancellation source. Handlers use local variables of the test, so the tests
 * join the browser before they read what a handler stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "GoogleOAuth.hpp"
#include "Platform/LoopbackListener.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// Interleaves two connections: the one opened first sends half a request, then stays open while
// the second is served in full. A buffer shared between them would mix "first " into the second
// reply, and a listener that serves one connection at a time would hang here.
TEST(LoopbackListener, ServesEachConnectionWithItsOwnBufferAndRefusesOnceClosed) {
    std::atomic<int> sent{0};
    auto listener = std::make_unique<LoopbackListener>([&](std::string_view received, bool peerFinished) {
        // The text passed in is what this connection has sent so far, not just the last piece,
        // which is why "second " and "request" come back as one line. The blank line ends a
        // request; a peer that has finished sending also gets an answer, as nothing more can
        // arrive.
        if (received.find("\r\n\r\n") == std::string_view::npos && !peerFinished) {
            return LoopbackListener::Decision::readMore();
        }
        return LoopbackListener::Decision::respond("got " + std::string(received.substr(0, received.find('\r'))),
                                                   [&] { ++sent; });
    });
    std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);

    BrowserConnection idle(port);
    idle.send("first ");
    BrowserConnection other(port);
    other.send("second ");
    other.send("request\r\n\r\n");
    EXPECT_EQ(other.readReply().raw, "got second request");
    idle.send("request\r\n\r\n");
    EXPECT_EQ(idle.readReply().raw, "got first request");
    // The sent callback runs after the reply left, so the browser may read it first.
    for (int i = 0; i < 200 && sent.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sent.load(), 2);

    // This connection has sent nothing when the listener closes, so it must be ended without a
    // reply rather than left hanging.
    BrowserConnection open(port);
    listener->close();
    EXPECT_FALSE(open.readReply().answered());
    EXPECT_FALSE(canConnect(port));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Browser sign-in

namespace {

using namespace std::chrono_literals;

// The exact bytes the listener sends for a page.
std::string page(std::string_view status, std::string_view text) {
    // The tests compare whole replies as text, so a change in header order, spelling or spacing
    // fails them. Content-Length counts the bytes of the text.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(text);
}

// Sent as soon as a callback with the right state and a code arrives, before the token exchange
// has a result. The browser can therefore see this page even when the sign-in fails afterwards.
const std::string successPage = page("200 OK", "You can return to DoroVuzeze. This window may be closed.");
const std::string invalidPage = page("400 Bad Request", "Invalid sign-in callback.");
const std::string missingCodePage = page("400 Bad Request", "Missing authorization code.");
const std::string cancelledPage = page("200 OK", "Sign-in cancelled. Return to DoroVuzeze.");

// Member order matters: auth takes its endpoints from google and fakeAuth refers into it, so
// google has to be built first and destroyed last.
class GoogleSignInTest : public ::testing::Test {
protected:
    FakeGoogleServer google;
    OAuthClient client{"123-abc.apps.googleusercontent.com", "shh", std::nullopt};
    GoogleAuth auth{client, google.endpoints()};
    CancellationSource cancel;
    FakeGoogleAuth& fakeAuth = FakeGoogleAuth::of(google);
    const std::string grantedScope = "openid https://www.googleapis.com/auth/drive.readonly";

    // Registers the client and one code that the fake token endpoint will accept. Tests that
    // exchange the code more than once add it again themselves.
    void SetUp() override {
        fakeAuth.expectClient(client.client_id, client.client_secret);
        fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
    }

    // The callback the browser comes back with after consent; the fake token endpoint then
    // checks the code verifier against the page's challenge.
    BrowserReply consent(const AuthorizationPage& page, std::string_view code = "4%2F0Ab-c_d") {
        // The challenge has to be registered before the callback is sent, because the callback is
        // what sets off the exchange that checks it. The code is "4/0Ab-c_d" here but
        // "4%2F0Ab-c_d" in the query, so the sign-in must decode it.
        fakeAuth.requireChallenge("4/0Ab-c_d", page.item("code_challenge").value_or(""));
        return get(page.redirectPort(), "/?state=" + page.state() + "&code=" + std::string(code) + "&scope=x");
    }

    // Blocks the test thread until the sign-in returns or throws, so callbacks have to come from
    // the browser's handler. Each call makes a new GoogleSignIn but takes its token from the
    // fixture's one source: once cancel has fired, later calls in the same test start out
    // cancelled.
    OAuthToken signIn(FakeBrowser& browser, bool sendEmail = false, std::optional<std::string> hint = std::nullopt,
                      std::chrono::duration<double> timeLimit = GoogleSignIn::defaultTimeLimit) {
        GoogleSignIn signIn(browser.opener(), timeLimit);
        return signIn.authorize(auth, sendEmail, hint, cancel.token());
    }

    // Reads the port from the last opened URL, so it works after the sign-in has ended. It returns
    // 0 if no URL was opened.
    std::uint16_t portOf(const FakeBrowser& browser) {
        auto urls = browser.openedURLs();
        return urls.empty() ? 0 : AuthorizationPage::parse(urls.back()).redirectPort();
    }
};

// Covers the URL with and without the mail scope, and with a hint that is absent, filled or empty.
// The exchange is then checked down to the bytes of its body.
TEST_F(GoogleSignInTest, AuthorizationURLHoldsThePKCERequestAndTheCodeIsExchanged) {
    struct Case {
        bool sendEmail;
        std::optional<std::string> hint;
        std::string scope;
    };
    const std::string base = "openid https://www.googleapis.com/auth/userinfo.email "
                             "https://www.googleapis.com/auth/userinfo.profile "
                             "https://www.googleapis.com/auth/drive.readonly";
    const std::vector<Case> cases = {
        {false, std::nullopt, base},
        {true, "some.one+backup@example.com", "https://www.googleapis.com/auth/gmail.send " + base},
        {false, "", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint.value_or("no hint"));
        // Earlier passes leave their token requests in the log, and the check below expects
        // exactly one.
        google.clearRequests();
        fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
        AuthorizationPage seen;
        FakeBrowser browser([&](const AuthorizationPage& page) {
            seen = page;
            EXPECT_EQ(consent(page).raw, successPage);
        });
        OAuthToken token = signIn(browser, c.sendEmail, c.hint);
        // The handler writes to seen, so it must have finished before the checks below read it.
        browser.join();

        EXPECT_EQ(seen.address, google.endpoints().authorization);
        std::vector<std::string> names = seen.names();
        std::sort(names.begin(), names.end());
        std::vector<std::string> expectedNames = {"access_type", "client_id", "code_challenge",
                                                  "code_challenge_method", "prompt", "redirect_uri",
                                                  "response_type", "scope", "state"};
        // The names are compared in sorted order, and login_hint belongs at index 4, between
        // code_challenge_method and prompt. An empty hint still counts as given: the third case
        // expects the parameter with an empty value.
        if (c.hint) expectedNames.insert(expectedNames.begin() + 4, "login_hint");
        EXPECT_EQ(names, expectedNames);
        EXPECT_EQ(seen.item("client_id"), client.client_id);
        EXPECT_EQ(seen.item("redirect_uri"), "http://127.0.0.1:" + std::to_string(seen.redirectPort()));
        EXPECT_NE(seen.redirectPort(), 0);
        EXPECT_EQ(seen.item("response_type"), "code");
        EXPECT_EQ(seen.item("scope"), c.scope);
        EXPECT_EQ(seen.item("access_type"), "offline");
        EXPECT_EQ(seen.item("prompt"), "consent select_account");
        // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits
        // a character, rounded up.
        EXPECT_EQ(seen.state().size(), 43u);
        EXPECT_EQ(seen.item("code_challenge_method"), "S256");
        EXPECT_EQ(seen.item("login_hint"), c.hint);

        auto exchanges = google.requests("POST", "/token");
        ASSERT_EQ(exchanges.size(), 1u);
        auto fields = exchanges[0].formFields();
        std::string verifier = fields["code_verifier"];
        EXPECT_EQ(verifier.size(), 43u);
        // The state travels through the browser's URL while the verifier must stay with the app
        // until the exchange, so the two may not be the same value.
        EXPECT_NE(verifier, seen.state());
        EXPECT_EQ(seen.item("code_challenge").value_or("").size(), 43u);
        // Compares the raw body, which fixes the field order and the escaping. The code was
        // decoded from the callback and must be encoded again, and redirect_uri must carry the
        // same port as in the authorization URL.
        EXPECT_EQ(exchanges[0].body, "client_id=123-abc.apps.googleusercontent.com&client_secret=shh&code=4%2F0Ab-c_d"
                                     "&code_verifier=" + verifier +
                                     "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                     std::to_string(seen.redirectPort()));
        // The fake endpoint answers only when the verifier matches the page's challenge.
        EXPECT_EQ(token.accessToken, fakeAuth.lastIssuedAccessToken());
        EXPECT_EQ(token.refreshToken, "refresh-for-code");
        EXPECT_EQ(token.scope, grantedScope);
        EXPECT_FALSE(canConnect(seen.redirectPort()));
    }

    // A verifier that does not belong to the challenge is refused there.
    fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
    // The callback itself is valid, so the browser gets the success page. Only the exchange fails,
    // because the registered challenge has the right length but does not belong to the verifier,
    // and signIn reports the HTTP 400.
    FakeBrowser mismatched([&](const AuthorizationPage& page) {
        fakeAuth.requireChallenge("4/0Ab-c_d", std::string(43, 'A'));
        EXPECT_EQ(get(page.redirectPort(), "/?state=" + page.state() + "&code=4%2F0Ab-c_d").raw, successPage);
    });
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(mismatched); }), "The service returned HTTP 400.");
}

// Sends a series of bad requests to one waiting sign-in, then the real callback. The sign-in must
// survive them all and exchange only the last code.
TEST_F(GoogleSignInTest, StrayAndMalformedRequestsAreAnsweredWhileTheSignInWaits) {
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        std::uint16_t port = auth.redirectPort();
        const std::string state = auth.state();
        // A browser's pre-connection that never sends anything.
        BrowserConnection idle(port);
        idle.send("GET /?st");

        // The padding alone is 16384 bytes, so the request passes the limit before any blank line
        // arrives. It is sent in two pieces, the first of 9000 bytes, so the limit has to apply to
        // the total.
        const std::string oversized = "GET /?state=" + state + "&code=c&pad=" + std::string(16384, 'x');
        std::string exact = getRequest("/?state=" + state + "&code");  // a code without a value
        // Pads the request to exactly the limit by adding a header before the closing blank line.
        // "\r\nX-Pad: " takes 9 bytes, so a request of 100 bytes would get 16275 x's: 100 + 9 +
        // 16275 = 16384.
        exact.insert(exact.size() - 4, "\r\nX-Pad: " + std::string(16384 - exact.size() - 9, 'x'));
        ASSERT_EQ(exact.size(), 16384u);

        struct Case {
            std::string name;
            std::vector<std::string> pieces;
            std::string reply;
            bool finishSending = false;  // the browser ends its side after the pieces
        };
        // The expected page shows the order of the checks. Method, path, escapes and a single
        // matching state come first and give invalidPage; only then does a code without a value
        // give missingCodePage. With a repeated code the first one counts, even if empty. A
        // request over the limit gets no reply at all.
        const std::vector<Case> cases = {
            {"favicon", {getRequest("/favicon.ico")}, invalidPage},
            {"wrong state", {getRequest("/?state=" + state + "x&code=c")}, invalidPage},
            {"no query", {getRequest("/")}, invalidPage},
            {"other path", {getRequest("/callback?state=" + state + "&code=c")}, invalidPage},
            {"repeated state", {getRequest("/?state=" + state + "&state=" + state + "&code=c")}, invalidPage},
            {"state without value", {getRequest("/?state&code=c")}, invalidPage},
            {"error with a wrong state", {getRequest("/?state=nope&error=access_denied")}, invalidPage},
            {"POST", {"POST /?state=" + state + "&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, invalidPage},
            {"lower-case get", {"get /?state=" + state + "&code=c HTTP/1.1\r\n\r\n"}, invalidPage},
            {"only a method", {"GET\r\n\r\n"}, invalidPage},
            {"bad escape", {getRequest("/?state=" + state + "&code=%zz")}, invalidPage},
            {"not UTF-8", {getRequest("/?state=" + state + "&code=%FF")}, invalidPage},
            {"ended before the blank line", {"GET /?state=" + state}, missingCodePage, true},
            {"code without value, 16384 bytes", {exact}, missingCodePage},
            {"first code without value", {getRequest("/?state=" + state + "&code&code=c")}, missingCodePage},
            {"more than 16384 bytes", {oversized.substr(0, 9000), oversized.substr(9000)}, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(sendRequest(port, c.pieces, c.finishSending).raw, c.reply);
        }

        // The real callback, in three pieces, while the idle connection is still open.
        fakeAuth.requireChallenge("4/0Ab-c_d", auth.item("code_challenge").value_or(""));
        // The code comes before the state here, unlike in the other callbacks, so the order of the
        // parameters must not matter.
        std::string callback = getRequest("/?code=4%2F0Ab-c_d&state=" + state);
        EXPECT_EQ(sendRequest(port, {callback.substr(0, 7), callback.substr(7, 30), callback.substr(37)}).raw,
                  successPage);
    });
    OAuthToken token = signIn(browser);
    browser.join();
    auto exchanges = google.requests("POST", "/token");
    // A single exchange shows that none of the earlier requests, several of which carried
    // "code=c", was taken as the callback.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].formFields()["code"], "4/0Ab-c_d");
    EXPECT_EQ(token.accessToken, fakeAuth.lastIssuedAccessToken());
}

TEST_F(GoogleSignInTest, ASecondCallbackDuringTheExchangeIsAnsweredAndChangesNothing) {
    // The token endpoint holds its answer until the later callbacks have been answered, so they
    // arrive while the exchange runs however slow the machine is.
    std::promise<void> exchangeBegan;
    std::atomic<bool> began{false};
    std::promise<void> laterCallbacksAnswered;
    std::shared_future<void> release = laterCallbacksAnswered.get_future().share();
    google.route("POST", "/token", [&](const FakeRequest&) {
        // A promise can be set only once and throws the second time. The flag keeps an unexpected
        // second token request from throwing here, so it shows up in the request count below.
        if (!began.exchange(true)) exchangeBegan.set_value();
        // The wait is bounded so that a failure in the browser handler ends the test instead of
        // blocking it for good.
        EXPECT_EQ(release.wait_for(10s), std::future_status::ready);
        return FakeReply::json(R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-1"})");
    });
    std::atomic<bool> returned{false};
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=first").raw, successPage);
        // Without this wait the second callback could arrive before the exchange has begun, and
        // the test would no longer cover that overlap.
        EXPECT_EQ(exchangeBegan.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=second").raw, successPage);
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&error=access_denied").raw, cancelledPage);
        // Has to be checked before the token endpoint is released, since signIn may return at any
        // moment after that.
        EXPECT_FALSE(returned.load());
        laterCallbacksAnswered.set_value();
    });
    OAuthToken token = signIn(browser);
    returned = true;
    browser.join();
    auto exchanges = google.requests("POST", "/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].formFields()["code"], "first");
    EXPECT_EQ(token.accessToken, "at-1");
}

TEST_F(GoogleSignInTest, AnErrorCallbackEndsTheSignInAsNotGranted) {
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        // The callback carries both a code and an error. The error wins: the browser gets the
        // cancelled page and no token request is made.
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=c&error=access_denied").raw,
                  cancelledPage);
    });
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(browser); }), "Google access was not granted.");
    browser.join();
    EXPECT_EQ(google.requests("POST", "/token").size(), 0u);
    EXPECT_FALSE(canConnect(portOf(browser)));
}

TEST_F(GoogleSignInTest, CancellingEndsTheSignInAtOnceAndClosesThePort) {
    // Kept outside the handler so the connection is still open after the sign-in ends; its
    // half-sent request must then get no answer.
    std::unique_ptr<BrowserConnection> idle;
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        idle = std::make_unique<BrowserConnection>(auth.redirectPort());
        idle->send("GET /?state=");
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(signIn(browser), CancellationError);
    // The limit includes the 50 ms pause in the handler, and is far below what waiting for the
    // idle connection or the time limit would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    browser.join();
    EXPECT_FALSE(idle->readReply().answered());
    EXPECT_FALSE(canConnect(portOf(browser)));

    // Cancelled before it starts: the call ends at once.
    FakeBrowser second;
    // The fixture's source is already cancelled, so this call has to end without any callback from
    // the browser.
    EXPECT_THROW(signIn(second), CancellationError);
    EXPECT_FALSE(canConnect(portOf(second)));
    EXPECT_EQ(google.requests("POST", "/token").size(), 0u);
}

TEST_F(GoogleSignInTest, ABrowserThatCannotOpenOrNeverReturnsEndsTheSignIn) {
    // The false makes the opener report failure. The listener's port is already part of the URL by
    // then, so it has to be closed on this path too.
    FakeBrowser unavailable({}, false);
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(unavailable); }), "Could not open your browser.");
    EXPECT_FALSE(canConnect(portOf(unavailable)));

    FakeBrowser silent;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(silent, false, std::nullopt, 200ms); }),
              "Google sign-in timed out. Please try again.");
    // The lower bound shows that the error comes from the time limit having run out, not from an
    // earlier failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_FALSE(canConnect(portOf(silent)));
}

}  // namespace
