/*
 * Drives the HTTP client, the URL and form encoders and the endpoint table, with nothing beyond
 * loopback contacted. An HTTP test usually queues replies on a fake server, sends a request to its
 * origin through HTTP::data, then checks the returned body or thrown error against the requests
 * the server recorded. Replies are queued before the call that uses them, often more than should
 * be needed, so that a surplus attempt shows up in the request count. Waits takes the place of the
 * real back-off sleep and turns the retry schedule into a list of seconds. The cancellation and
 * time-out tests run on real time instead and put bounds on how long the call took.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FakeGoogleServer.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Google/WebEncoding.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/HTTP.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Leaves the method empty unless one is given; such requests are answered from the replies queued
// under "GET".
HTTPRequest request(const FakeGoogleServer& server, const std::string& path, std::optional<std::string> method = {}) {
    HTTPRequest request;
    request.url = server.origin() + path;
    request.method = std::move(method);
    return request;
}

// Records the back-off waits; `scale` shortens the real sleep (0: no sleep at all).
struct Waits {
    // Holds the waits as asked for, before scaling, so expectations read 2, 4, 8 whatever the
    // scale.
    std::vector<double> seconds;
    double scale = 0;
    // The returned closure keeps a pointer to this object, so the Waits must outlive the
    // HTTP::data call it is passed to.
    HTTP::BackoffSleep sleeper() {
        return [this](std::chrono::duration<double> wait, const CancellationToken& cancel) {
            // Recorded before sleeping, so a wait that ends early by cancellation would still be
            // listed.
            seconds.push_back(wait.count());
            cancel.sleepFor(wait * scale);
        };
    }
};

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs the call and hands back a copy of the error it threw, for checks on its code or message. An
// exception of another type is not caught here and fails the test by leaving its body.
template <class Error>
Error thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    // With nothing caught there is no Error to return, so the failure is recorded first and the
    // throw then ends the test.
    ADD_FAILURE() << "nothing of the expected type was thrown";
    throw std::logic_error("no error");
}

}  // namespace

TEST(WebEncoding, Base64URLIsUnpaddedWithTheURLAlphabet) {
    // The bits of FB FF split into 62, 63 and 60, the last group filled with two zero bits. The
    // URL alphabet writes these as "-", "_" and "8", where plain Base64 would give "+/8=". The
    // explicit length keeps the view to these two bytes.
    EXPECT_EQ(WebEncoding::base64URL(std::string_view("\xFB\xFF", 2)), "-_8");
    EXPECT_EQ(WebEncoding::base64URL(std::string_view()), "");
    EXPECT_EQ(WebEncoding::base64URL(std::string_view("ab")), "YWI");
}

TEST(WebEncoding, FormSortsKeysAndEncodesEverythingButUnreservedCharacters) {
    // The pairs go in with scope first and come out sorted by key. A space becomes %20, not the
    // "+" that many form encoders write.
    EXPECT_EQ(text(WebEncoding::form({{"scope", "a b"}, {"code", "x/y"}})), "code=x%2Fy&scope=a%20b");
    // The accented letter is two bytes in UTF-8 and each is escaped by itself. "&" and "=" inside
    // a value must be escaped, or a reader would take them for separators. An empty value keeps
    // its "=".
    EXPECT_EQ(text(WebEncoding::form({{"b", "\u00e9&="}, {"a", ""}})), "a=&b=%C3%A9%26%3D");
    // A bare "+" would be decoded as a space by form readers, so it has to travel as %2B.
    EXPECT_EQ(text(WebEncoding::form({{"k", "+~-._"}})), "k=%2B~-._");
    EXPECT_TRUE(WebEncoding::form({}).empty());
}

TEST(WebEncoding, RandomGivesFortyThreeURLSafeCharacters) {
    std::string first = WebEncoding::random();
    // 32 bytes are 256 bits, which at 6 bits a character need 43 characters without padding.
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Guards against a constant or reseeded source: two values of this length do not coincide by
    // chance in practice.
    EXPECT_NE(first, WebEncoding::random());
}

TEST(GoogleEndpoints, DefaultsAreGooglesSecureAddressesAndOneOriginServesAll) {
    GoogleEndpoints google;
    for (const auto& address : {google.authorization, google.token, google.userinfo, google.drive, google.gmailSend})
        EXPECT_TRUE(address.starts_with("https://")) << address;
    // The origin ends in a slash here, yet the joined addresses must not contain a double one.
    GoogleEndpoints local = GoogleEndpoints::at("http://127.0.0.1:9/");
    EXPECT_EQ(local.token, "http://127.0.0.1:9/token");
    EXPECT_EQ(local.userinfo, "http://127.0.0.1:9/v1/userinfo");
    EXPECT_EQ(local.drive, "http://127.0.0.1:9/drive/v3/");
    EXPECT_EQ(local.gmailSend, "http://127.0.0.1:9/gmail/v1/users/me/messages/send");
    EXPECT_EQ(local.authorization, "http://127.0.0.1:9/o/oauth2/v2/auth");
}

TEST(HTTP, SendsTheRequestUnchangedAndReturnsTheBody) {
    FakeGoogleServer server;
    // Queued under the bare path, although the request adds "?x=1": the query takes no part in
    // choosing the reply.
    server.enqueue("POST", "/token", FakeReply::json("{\"ok\":true}"));
    HTTPRequest post = request(server, "/token?x=1", "POST");
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Check", "yes"}};
    post.body = WebEncoding::form({{"a", "b c"}});
    EXPECT_EQ(text(HTTP::data(post, {})), "{\"ok\":true}");
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/token");
    EXPECT_EQ(sent[0].query, "x=1");
    EXPECT_EQ(sent[0].body, "a=b%20c");
    // Looked up in lower case although sent as "X-Check", since header names do not depend on
    // case.
    EXPECT_EQ(sent[0].header("x-check"), "yes");
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    // Decoding the recorded body must give back the value that went into the form, "b c" rather
    // than "b%20c".
    EXPECT_EQ(sent[0].formFields().at("a"), "b c");
}

TEST(HTTP, NoContentGivesAnEmptyBody) {
    FakeGoogleServer server;
    server.enqueue("GET", "/empty", FakeReply::json("", 204));
    EXPECT_TRUE(HTTP::data(request(server, "/empty"), {}).empty());
}

TEST(HTTP, UnsuccessfulStatusesGiveTheirMessageAtOnce) {
    const std::pair<int, const char*> cases[] = {
        {401, "Google sign-in expired or was revoked. Reconnect the account in Settings."},
        {403, "Access was denied. Check account permissions and that the required Google API is enabled."},
        {404, "The service returned HTTP 404."},
        {304, "The service returned HTTP 304."},
        {400, "The service returned HTTP 400."},
    };
    for (auto [status, message] : cases) {
        FakeGoogleServer server;
        // Four replies are queued where one should be used, so a mistaken retry would be answered
        // and counted instead of running into an empty queue.
        server.enqueue("GET", "/x", FakeReply::withStatus(status), 4);
        Waits waits;
        auto error = thrownBy<BackupError>([&] { HTTP::data(request(server, "/x"), {}, waits.sleeper()); });
        EXPECT_EQ(error.message(), message) << status;
        EXPECT_EQ(server.requestCount(), 1u) << status;
        // Together with the single request this shows that none of these statuses enters the
        // back-off, not even with a wait of zero.
        EXPECT_TRUE(waits.seconds.empty()) << status;
    }
}

TEST(HTTP, GetAnswered503FourTimesBacksOffTwoFourEightSecondsThenFails) {
    FakeGoogleServer server;
    // One more reply than the four attempts use up, so a fifth attempt would be answered and raise
    // the count.
    server.enqueue("GET", "/busy", FakeReply::withStatus(503), 5);
    Waits waits{.seconds = {}, .scale = 0.02};  // 2, 4, 8 s become 40, 80, 160 ms
    auto error = thrownBy<BackupError>([&] { HTTP::data(request(server, "/busy"), {}, waits.sleeper()); });
    EXPECT_EQ(error.message(), "The service returned HTTP 503.");
    // Three waits lie between four attempts; after the last failure the error is raised without
    // another wait.
    EXPECT_EQ(waits.seconds, (std::vector<double>{2, 4, 8}));
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 4u);
    const double expected[] = {0.04, 0.08, 0.16};
    for (int i = 0; i < 3; ++i) {
        double gap = secondsBetween(sent[i].time, sent[i + 1].time);
        // The gap runs from one arrival at the server to the next, so it contains the whole scaled
        // sleep plus the exchange itself. The lower bound proves that the sleep took place; the
        // 0.3 s above it leaves room for scheduling on a busy machine.
        EXPECT_GE(gap, expected[i]) << i;
        EXPECT_LT(gap, expected[i] + 0.3) << i;
    }
}

TEST(HTTP, PostIsSentExactlyOnce) {
    // A POST may have taken effect even when its answer reports trouble, and repeating it could
    // perform it twice. So the statuses that make a GET retry end a POST at once, even where the
    // reply names a wait of 1 second.
    const std::pair<FakeReply, const char*> cases[] = {
        {FakeReply::withStatus(503), "The service returned HTTP 503."},
        {FakeReply::withStatus(429, "1"), "The service is rate limiting requests. Please try again later."},
    };
    for (const auto& [reply, message] : cases) {
        FakeGoogleServer server;
        server.enqueue("POST", "/send", reply, 4);
        Waits waits;
        auto error = thrownBy<BackupError>([&] { HTTP::data(request(server, "/send", "POST"), {}, waits.sleeper()); });
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_TRUE(waits.seconds.empty());
    }
    FakeGoogleServer server;
    // A dropped connection is the least certain case, because the server has received the request
    // but no answer comes back. It surfaces as a URLError, not as the BackupError used for an HTTP
    // status.
    server.enqueue("POST", "/send", FakeReply::dropped(), 4);
    Waits waits;
    auto lost = thrownBy<URLError>([&] { HTTP::data(request(server, "/send", "POST"), {}, waits.sleeper()); });
    EXPECT_EQ(lost.code(), URLError::Code::networkConnectionLost);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTP, RetryAfterSetsTheWaitUpToThirtySeconds) {
    struct Case {
        const char* retryAfter;
        std::vector<double> waits;
    };
    // An empty list means the sleeper is not called at all, while the retry still happens. 1.5 is
    // taken as it stands and 120 is cut to 30. A date or a number with a trailing letter does not
    // count as seconds, so the first ordinary wait of 2 applies.
    const Case cases[] = {
        {"1.5", {1.5}}, {"120", {30}}, {"0", {}}, {"-3", {}}, {"Wed, 21 Oct 2026 07:28:00 GMT", {2}}, {"1.5s", {2}},
    };
    for (const auto& entry : cases) {
        FakeGoogleServer server;
        server.enqueue("GET", "/limited", {FakeReply::withStatus(429, entry.retryAfter), FakeReply::json("done")});
        Waits waits;
        EXPECT_EQ(text(HTTP::data(request(server, "/limited"), {}, waits.sleeper())), "done");
        EXPECT_EQ(waits.seconds, entry.waits) << entry.retryAfter;
        EXPECT_EQ(server.requestCount(), 2u);
    }
}

TEST(HTTP, RateLimitedThreeTimesThenSuccessReturnsTheFourthBody) {
    FakeGoogleServer server;
    // Without a Retry-After value the 429 follows the same 2, 4, 8 schedule as a 503.
    server.enqueue("GET", "/limited", FakeReply::withStatus(429), 3);
    server.enqueue("GET", "/limited", FakeReply::json("fourth"));
    Waits waits;
    EXPECT_EQ(text(HTTP::data(request(server, "/limited"), {}, waits.sleeper())), "fourth");
    EXPECT_EQ(waits.seconds, (std::vector<double>{2, 4, 8}));

    // The first call has used up all four earlier replies, so this one meets only 429s. A
    // Retry-After of 0 removes the waits but not the cap on attempts.
    server.enqueue("GET", "/limited", FakeReply::withStatus(429, "0"), 4);
    auto error = thrownBy<BackupError>([&] { HTTP::data(request(server, "/limited"), {}, waits.sleeper()); });
    EXPECT_EQ(error.message(), "The service is rate limiting requests. Please try again later.");
}

TEST(HTTP, DroppedConnectionsAreRetriedThenPassedOn) {
    FakeGoogleServer server;
    server.enqueue("GET", "/flaky", FakeReply::dropped(), 3);
    server.enqueue("GET", "/flaky", FakeReply::json("body"));
    Waits waits;
    EXPECT_EQ(text(HTTP::data(request(server, "/flaky"), {}, waits.sleeper())), "body");
    EXPECT_EQ(waits.seconds, (std::vector<double>{2, 4, 8}));

    server.enqueue("GET", "/flaky", FakeReply::dropped(), 4);
    auto error = thrownBy<URLError>([&] { HTTP::data(request(server, "/flaky"), {}, waits.sleeper()); });
    EXPECT_EQ(error.code(), URLError::Code::networkConnectionLost);
    EXPECT_STREQ(error.what(), "The network connection was lost.");
    // Both calls ran against the same server, four attempts each; dropped requests are counted as
    // well.
    EXPECT_EQ(server.requestCount(), 8u);
}

TEST(HTTP, UnreachableServerIsATransportError) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one; getsockname then writes it into the
    // same address, in network byte order.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);  // nothing listens on this port now
    HTTPRequest get;
    get.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    Waits waits;
    auto error = thrownBy<URLError>([&] { HTTP::data(get, {}, waits.sleeper()); });
    EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
    // A refused connection is retried on the same schedule as a dropped one before the error is
    // passed on.
    EXPECT_EQ(waits.seconds, (std::vector<double>{2, 4, 8}));
}

TEST(HTTP, CancellingDuringABackOffEndsTheCallAtOnce) {
    FakeGoogleServer server;
    server.enqueue("GET", "/busy", FakeReply::withStatus(503), 4);
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.cancel();
    });
    auto start = Clock::now();
    // No sleeper is passed, so the real first wait of 2 s is running when the cancellation arrives
    // after 0.2 s. Returning within 0.6 s is possible only if that wait is cut short.
    EXPECT_THROW(HTTP::data(request(server, "/busy"), source.token()), CancellationError);
    // Must come before the thread object is destroyed, which would otherwise terminate the
    // program, and while the captured source still exists.
    canceller.join();
    EXPECT_LT(secondsBetween(start, Clock::now()), 0.6);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTP, CancellingDuringASlowReplyEndsTheTransferAtOnce) {
    FakeGoogleServer server;
    // The delay is far longer than the 200 ms before cancelling, so the call is interrupted while
    // it waits for the answer, not during a back-off.
    server.enqueue("GET", "/slow", FakeReply::json("late").delayedBy(10s));
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.cancel();
    });
    auto start = Clock::now();
    EXPECT_THROW(HTTP::data(request(server, "/slow"), source.token()), CancellationError);
    canceller.join();
    EXPECT_LT(secondsBetween(start, Clock::now()), 0.6);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTP, NoProgressForTheTimeOutIntervalIsATimeOut) {
    FakeGoogleServer server;
    server.enqueue("POST", "/slow", FakeReply::json("late").delayedBy(5s));
    // A POST is not repeated, so the elapsed time below belongs to a single attempt.
    HTTPRequest post = request(server, "/slow", "POST");
    post.timeout = 0.4s;
    auto start = Clock::now();
    auto error = thrownBy<URLError>([&] { HTTP::data(post, {}); });
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
    double elapsed = secondsBetween(start, Clock::now());
    EXPECT_GE(elapsed, 0.4);
    EXPECT_LT(elapsed, 1.5);
    EXPECT_EQ(HTTPRequest{}.timeout, 60s);
}

TEST(HTTP, RedirectsAreFollowedOverHttpsOnly) {
    FakeGoogleServer server;
    FakeReply redirect = FakeReply::json("", 302);
    redirect.headers.emplace_back("Location", server.origin() + "/elsewhere");
    server.enqueue("GET", "/moved", redirect);
    // The target has an answer ready, so following the redirect would return "followed" instead of
    // raising the 302 as an error.
    server.enqueue("GET", "/elsewhere", FakeReply::json("followed"));
    auto error = thrownBy<BackupError>([&] { HTTP::data(request(server, "/moved"), {}); });
    EXPECT_EQ(error.message(), "The service returned HTTP 302.");
    EXPECT_EQ(server.requests("GET", "/elsewhere").size(), 0u);
}

TEST(HTTP, PlainHttpIsRefusedForOtherHostsBeforeSending) {
    // A name that merely begins like a loopback address can resolve anywhere.
    for (const char* address : {"http://example.com/token", "http://127.0.0.1.example.com/token",
                                "http://127.example.com/token", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        HTTPRequest get;
        get.url = address;
        Waits waits;
        auto error = thrownBy<URLError>([&] { HTTP::data(get, {}, waits.sleeper()); });
        // A refused address is final: unlike a failed connection it causes no back-off.
        EXPECT_EQ(error.code(), URLError::Code::unsupportedURL) << address;
        EXPECT_TRUE(waits.seconds.empty());
    }
}

TEST(HTTP, AnAnswerThatIsNotHTTPIsAnInvalidResponse) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the request is made, so a connection arriving before the peer thread
    // reaches accept is queued, not refused.
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int accepted = 0;
    std::thread peer([&] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        ++accepted;
        char buffer[4096];
        (void)!read(connection, buffer, sizeof buffer);
        // No HTTP status line, so the client cannot parse a response; the write leaves out the
        // literal's closing zero byte.
        const char garbage[] = "SSH-2.0-OpenSSH\r\n\r\n";
        (void)!write(connection, garbage, sizeof garbage - 1);
        close(connection);
    });
    HTTPRequest get;
    get.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    Waits waits;
    auto error = thrownBy<BackupError>([&] { HTTP::data(get, {}, waits.sleeper()); });
    // The join also makes it sound to read the plain int that the peer thread incremented.
    peer.join();
    close(listener);
    EXPECT_EQ(error.message(), "The server returned an invalid response.");
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(waits.seconds.empty());
}

TEST(HTTP, GetsReuseAConnectionAndOtherMethodsOpenTheirOwn) {
    FakeGoogleServer server(true);
    server.enqueue("GET", "/page", FakeReply::json("1"), 2);
    server.enqueue("POST", "/send", FakeReply::json("2"));
    HTTP::data(request(server, "/page"), {});
    // Closing the connections after their last answer lets the server stop at once.
    HTTPRequest last = request(server, "/page");
    last.headers.emplace_back("Connection", "close");
    HTTP::data(last, {});
    HTTPRequest post = request(server, "/send", "POST");
    post.headers.emplace_back("Connection", "close");
    HTTP::data(post, {});
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    // The client's port identifies its connection: equal ports mean that the second GET travelled
    // over the one the first had opened.
    EXPECT_EQ(sent[0].clientPort, sent[1].clientPort);
    EXPECT_NE(sent[2].clientPort, sent[1].clientPort);
}
