/*
 * Checks, over real loopback sockets, how the owner of a connection is found, how the listener
 * serves and drops connections, and how a browser sign-in runs from the authorization address to
 * the token. Connections of another user come from a forked child that talks to the test through
 * two pipes. In the sign-in tests the test's thread waits in authorize while the fake browser's
 * handler sends callbacks to the redirect port, and a fake server answers the code exchange.
 * Results written by the handler are therefore read only after the browser has been joined.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "FakeBrowser.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/GoogleSignIn.hpp"
#include "Google/OAuthClient.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/LoopbackListener.hpp"
#include "System/SocketOwner.hpp"
#include "System/UniqueFD.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

// A connection to 127.0.0.1 at the port from an IPv4 socket, or from an IPv6 one to the mapped
// address; -1 when refused. Makes only system calls, so a forked child may use it.
int connectToLoopback(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Both addresses are filled in whatever the family is, and the connect call below picks the
    // one that fits the socket.
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
    const int connected = family == AF_INET ? ::connect(fd, reinterpret_cast<const sockaddr*>(&v4), sizeof v4)
                                            : ::connect(fd, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    if (connected == 0) return fd;
    ::close(fd);
    return -1;
}

// Connections to a loopback port from a process of another user: a forked child becomes the user,
// opens `count` connections (IPv4, or IPv6 to the mapped address), sends `request` on each and
// holds them until finish(), which tells how the listener treated them.
class OtherUserConnections {
public:
    // All three values staying at -1 means that the child never reported, which differs from a
    // count of zero.
    struct Outcome {
        int answered = -1;  // received at least one byte
        int closed = -1;    // closed by the listener without an answer
        int open = -1;      // neither
    };

    // The request and one slot per connection are allocated here, before the fork, because the
    // child must not allocate memory: another thread may have held the allocator's lock at that
    // moment.
    OtherUserConnections(const passwd& user, std::uint16_t port, int count, std::string request = {},
                         int family = AF_INET)
        : request_(std::move(request)), fds_(static_cast<std::size_t>(count), -1) {
        // One pipe carries the go signal to the child; the other brings back the letter R and
        // later the three counts.
        if (::pipe2(toChild_, O_CLOEXEC) != 0 || ::pipe2(fromChild_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        // Plain copies, so the child does not depend on the user record.
        const uid_t uid = user.pw_uid;
        const gid_t gid = user.pw_gid;
        // Everything the child needs is made before the fork: it only makes system calls.
        child_ = ::fork();
        // runChild never returns, so the lines below run only in the parent. Closing its copy of
        // the child's write end matters: otherwise a child that died would leave the parent
        // waiting for the full timeout instead of seeing the end of the pipe.
        if (child_ == 0) runChild(uid, gid, port, family);
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
    }
    // Covers a test that leaves early through an assertion: the child is still stopped and reaped.
    // After an explicit finish() child_ is -1 and nothing happens here.
    ~OtherUserConnections() {
        if (child_ > 0) finish();
    }

    // Waits until every connection is made; false when the child could not make them.
    bool ready() {
        char answer = 0;
        pollfd wait{fromChild_[0], POLLIN, 0};
        // A child that exits early closes its pipe end, so poll wakes, read returns 0 and the
        // result is false without the 30 seconds running out.
        return ::poll(&wait, 1, 30'000) == 1 && ::read(fromChild_[0], &answer, 1) == 1 && answer == 'R';
    }

    // Lets the child count, collects the counts, then kills and reaps it, which closes its
    // connections. Call it after ready(), which takes the R off the pipe; otherwise that byte
    // would stand in front of the counts. A second call returns an outcome of -1 values.
    Outcome finish() {
        Outcome outcome;
        if (child_ <= 0) return outcome;
        const char go = 'G';
        [[maybe_unused]] const ssize_t told = ::write(toChild_[1], &go, 1);
        int counts[3] = {-1, -1, -1};
        pollfd wait{fromChild_[0], POLLIN, 0};
        // The three counts are written in one call far below the size a pipe keeps whole, so a
        // shorter read means that no report came.
        if (::poll(&wait, 1, 30'000) == 1 && ::read(fromChild_[0], counts, sizeof counts) == sizeof counts) {
            outcome = {counts[0], counts[1], counts[2]};
        }
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        // Marks the child as reaped, so neither a later call nor the destructor signals a process
        // id that may have been reused.
        child_ = -1;
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        return outcome;
    }

private:
    // Runs the child to its end: drop inherited descriptors, become the other user, connect,
    // report, wait, count. With kept pipe ends 5 and 8 the closed ranges are 3 to 4, 6 to 7 and 9
    // upwards; an empty range is rejected by the call and changes nothing. It leaves through
    // _exit, so no exit handlers or destructors copied from the parent run.
    [[noreturn]] void runChild(uid_t uid, gid_t gid, std::uint16_t port, int family) {
        // Only the two pipe ends stay: a copy of a connection the listener has just accepted
        // would keep it open after the listener closed it.
        const int keep[2] = {std::min(toChild_[0], fromChild_[1]), std::max(toChild_[0], fromChild_[1])};
        ::close_range(3, static_cast<unsigned>(keep[0]) - 1, 0);
        ::close_range(static_cast<unsigned>(keep[0]) + 1, static_cast<unsigned>(keep[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(keep[1]) + 1, ~0u, 0);
        // One descriptor per connection, with some to spare for the standard streams and the pipe
        // ends.
        const rlim_t wanted = fds_.size() + 64;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = wanted;
        // The hard limit is only ever raised, never lowered.
        limit.rlim_max = std::max(limit.rlim_max, wanted);
        // The order matters: raising the hard limit and changing groups need privileges that are
        // gone after setuid, so the user id comes last. Any step that fails ends the child, and
        // ready() then reports false.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0) {
            _exit(2);
        }
        for (int& fd : fds_) {
            fd = connectToLoopback(family, port);
            if (fd < 0) _exit(3);
            // The listener may already have closed this connection. Without MSG_NOSIGNAL the send
            // could then kill the child before it had counted anything.
            if (!request_.empty()) ::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL);
        }
        const char ready = 'R';
        if (::write(fromChild_[1], &ready, 1) != 1) _exit(4);
        char go = 0;
        // Blocks with every connection open until finish() writes; a parent that has gone away
        // gives 0 bytes and ends the child.
        if (::read(toChild_[0], &go, 1) != 1) _exit(5);
        int counts[3] = {0, 0, 0};
        for (const int fd : fds_) {
            char byte = 0;
            // Looks without waiting. A byte means answered, even if the connection was closed
            // afterwards, since data is delivered before the end. Zero or an error such as a reset
            // means closed, and EAGAIN means that the connection is still open with nothing to
            // read.
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n > 0)
                ++counts[0];
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ++counts[1];
            else
                ++counts[2];
        }
        _exit(::write(fromChild_[1], counts, sizeof counts) == sizeof counts ? 0 : 6);
    }

    std::string request_;
    // Only the child fills these in; in the parent they stay -1, and there is nothing for it to
    // close.
    std::vector<int> fds_;
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    // Above zero exactly while there is a child to reap.
    pid_t child_ = -1;
};

// The descriptor limit of a desktop session's programs, for as long as the object lives.
class DescriptorLimit {
public:
    // Only the soft limit changes, capped at the hard one so that the call is not rejected. With
    // the hard limit untouched, the destructor can put the old value back without privileges.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lowered = before_;
        lowered.rlim_cur = std::min(soft, before_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

private:
    rlimit before_{};
};

// A listening socket on 127.0.0.1 whose accepted connections a test inspects itself.
struct PlainListener {
    // Opened before the constructor's body runs and owned from then on, so the descriptor is
    // closed even when the body throws.
    UniqueFD fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    PlainListener() {
        // The port is left at zero, so the kernel picks a free one at bind, and getsockname then
        // tells which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 16) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listen failed");
        }
        port = ntohs(address.sin_port);
    }
    // Blocks until a connection is waiting. Connections made earlier stay in the backlog, so a
    // test may connect first and accept later on the same thread.
    UniqueFD accept() { return UniqueFD(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

// Null when the system has no such user, and the tests then skip. The record lies in storage that
// getpwnam reuses, so another lookup may overwrite it.
const passwd* nobodyUser() { return ::getpwnam("nobody"); }

TEST(LoopbackPeerOwner, TellsWhoseProcessOpenedTheOtherEndByEitherRoute) {
    const passwd* nobody = nobodyUser();
    if (!nobody) GTEST_SKIP() << "no user nobody";
    struct Case {
        std::string name;
        bool otherUser;
        int family;
    };
    const std::vector<Case> cases = {
        {"this user over IPv4", false, AF_INET},
        {"this user from an IPv6 socket", false, AF_INET6},
        {"another user over IPv4", true, AF_INET},
        {"another user from an IPv6 socket", true, AF_INET6},
    };
    PlainListener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OtherUserConnections> other;
        UniqueFD own;
        if (c.otherUser) {
            other = std::make_unique<OtherUserConnections>(*nobody, listener.port, 1, "", c.family);
            ASSERT_TRUE(other->ready());
        } else {
            own.reset(connectToLoopback(c.family, listener.port));
            ASSERT_TRUE(own);
        }
        const UniqueFD accepted = listener.accept();
        ASSERT_TRUE(accepted);
        // The other side belongs either to the forked child's new user or to the user this test
        // runs as; both routes and the combined call must agree on it.
        const uid_t expected = c.otherUser ? nobody->pw_uid : ::geteuid();
        EXPECT_EQ(loopbackPeerOwnerBySocketDiagnostics(accepted.get()), expected);
        EXPECT_EQ(loopbackPeerOwnerFromTables(accepted.get()), expected);
        EXPECT_EQ(loopbackPeerOwner(accepted.get()), expected);

        // Once the other end is gone without a trace, nobody can be named.
        if (other) {
            // The child has been reaped when this returns, so the kernel has already closed its
            // end.
            other->finish();
        } else {
            // Lingering for zero seconds makes the close send a reset, so this end does not stay
            // behind in a closing state that could still be looked up.
            const linger abort{1, 0};
            ::setsockopt(own.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            own.reset();
        }
        // Waits at most 200 times 10 ms, two seconds, and stops as soon as no owner is found. The
        // condition asks whether there is an owner, not which, so user id 0 counts as one.
        for (int i = 0; i < 200 && loopbackPeerOwner(accepted.get()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(loopbackPeerOwnerBySocketDiagnostics(accepted.get()), std::nullopt);
        EXPECT_EQ(loopbackPeerOwnerFromTables(accepted.get()), std::nullopt);
        EXPECT_EQ(loopbackPeerOwner(accepted.get()), std::nullopt);
    }
}

TEST(LoopbackListener, ServesEachConnectionWithItsOwnBufferAndRefusesOnceClosed) {
    // Declared before the listener, whose callback refers to it, so it outlives the listener;
    // atomic because the listener works on another thread.
    std::atomic<int> sent{0};
    auto listener = std::make_unique<LoopbackListener>([&](std::string_view received, bool peerFinished) {
        // Asks for more until the blank line has come or the peer has ended its side; without the
        // second condition a request cut short would never be answered.
        if (received.find("\r\n\r\n") == std::string_view::npos && !peerFinished) {
            return LoopbackListener::Decision::readMore();
        }
        // Echoes the first line up to the carriage return, so the reply shows exactly which bytes
        // this connection's buffer held.
        return LoopbackListener::Decision::respond("got " + std::string(received.substr(0, received.find('\r'))),
                                                   [&] { ++sent; });
    });
    std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);

    // The two requests are interleaved on purpose: half of the first, all of the second, then the
    // rest of the first. A shared buffer would mix the words and change both replies.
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

    // A connection that has sent nothing must also end when the listener closes, not only new
    // attempts be refused.
    BrowserConnection open(port);
    listener->close();
    EXPECT_FALSE(open.readReply().answered());
    EXPECT_FALSE(canConnect(port));
}

TEST(LoopbackListener, AQuietConnectionIsClosedAndTheQuietestMakesRoomForANewOne) {
    LoopbackListener listener(
        [](std::string_view received, bool) {
            if (received.find("\r\n\r\n") == std::string_view::npos) return LoopbackListener::Decision::readMore();
            return LoopbackListener::Decision::respond("done");
        },
        16384, LoopbackLimits{std::chrono::milliseconds(300), 3});

    // A connection that goes quiet is closed unanswered, one that keeps sending is not.
    {
        BrowserConnection quiet(listener.port());
        quiet.send("GET /");
        EXPECT_FALSE(quiet.readReply().answered());
        BrowserConnection slow(listener.port());
        // Five waits of 100 ms add up to 500 ms, beyond the limit, yet no single gap reaches it.
        // This shows that the time counts from the last bytes received and not from the start.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            slow.send("x");
        }
        slow.send("\r\n\r\n");
        EXPECT_EQ(slow.readReply().raw, "done");
    }
    // With three open, a fourth is served at once and the quietest of the three is closed.
    {
        BrowserConnection first(listener.port());
        first.send("a");
        // Makes the first connection clearly the quietest, while staying far enough below 300 ms
        // that it is closed for want of room and not for its silence.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        BrowserConnection second(listener.port());
        second.send("b");
        BrowserConnection third(listener.port());
        third.send("c");
        BrowserConnection fourth(listener.port());
        fourth.send("d\r\n\r\n");
        EXPECT_EQ(fourth.readReply().raw, "done");
        EXPECT_FALSE(first.readReply().answered());
        // The second connection was neither closed nor reset by the fourth: its earlier byte and
        // these complete one request.
        second.send("\r\n\r\n");
        EXPECT_EQ(second.readReply().raw, "done");
    }
}

TEST(LoopbackListener, ClosesAnotherUsersConnectionsUnanswered) {
    const passwd* nobody = nobodyUser();
    if (!nobody) GTEST_SKIP() << "no user nobody";
    std::atomic<int> handled{0};
    LoopbackListener listener([&](std::string_view, bool) {
        // Counts the requests that reach the handler, which shows whether a connection was dropped
        // before its bytes were looked at.
        ++handled;
        return LoopbackListener::Decision::respond("hello");
    });
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        OtherUserConnections other(*nobody, listener.port(), 3, "GET / HTTP/1.1\r\n\r\n", family);
        ASSERT_TRUE(other.ready());
        // This user's own connection, made after them, is answered; theirs are closed by then.
        EXPECT_EQ(get(listener.port(), "/").raw, "hello");
        const auto outcome = other.finish();
        EXPECT_EQ(outcome.answered, 0);
        EXPECT_EQ(outcome.closed, 3);
    }
    // One request of this user for each of the two families; the six connections of the other user
    // never got as far as the handler.
    EXPECT_EQ(handled.load(), 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Browser sign-in

namespace {

using namespace std::chrono_literals;

// The exact bytes the listener sends for a page.
std::string page(std::string_view status, std::string_view text) {
    // Tests compare whole replies, so a changed header or order shows up. The length counts the
    // text's bytes: "Invalid sign-in callback." gives Content-Length: 25.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(text);
}

const std::string successPage = page("200 OK", "You can return to DoroVuzeze. This window may be closed.");
const std::string invalidPage = page("400 Bad Request", "Invalid sign-in callback.");
const std::string missingCodePage = page("400 Bad Request", "Missing authorization code.");
const std::string cancelledPage = page("200 OK", "Sign-in cancelled. Return to DoroVuzeze.");

class GoogleSignInTest : public ::testing::Test {
protected:
    // Members are built in the order written: the server must exist before auth asks for its
    // endpoints and before fakeAuth is looked up from it.
    FakeGoogleServer google;
    OAuthClient client{"123-abc.apps.googleusercontent.com", "shh", std::nullopt};
    GoogleAuth auth{client, google.endpoints()};
    // One source serves every sign-in of a test, so once cancelled it also stops any sign-in
    // started later in that test.
    CancellationSource cancel;
    FakeGoogleAuth& fakeAuth = FakeGoogleAuth::of(google);
    const std::string grantedScope = "openid https://www.googleapis.com/auth/drive.readonly";

    void SetUp() override {
        fakeAuth.expectClient(client.client_id, client.client_secret);
        fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
    }

    // The callback the browser comes back with after consent; the fake token endpoint then
    // checks the code verifier against the page's challenge.
    BrowserReply consent(const AuthorizationPage& page, std::string_view code = "4%2F0Ab-c_d") {
        // The challenge has to be set before the callback is sent, because the exchange may begin
        // as soon as the listener has the code. The default code is 4/0Ab-c_d with its slash
        // escaped as %2F.
        fakeAuth.requireChallenge("4/0Ab-c_d", page.item("code_challenge").value_or(""));
        return get(page.redirectPort(), "/?state=" + page.state() + "&code=" + std::string(code) + "&scope=x");
    }

    // Runs a whole sign-in on the calling thread and returns or throws when it ends; the browser's
    // handler must be able to proceed meanwhile.
    OAuthToken signIn(FakeBrowser& browser, bool sendEmail = false, std::optional<std::string> hint = std::nullopt,
                      std::chrono::duration<double> timeLimit = GoogleSignIn::defaultTimeLimit) {
        GoogleSignIn signIn(browser.opener(), timeLimit);
        return signIn.authorize(auth, sendEmail, hint, cancel.token());
    }

    // Takes the port from the last address handed to the browser, or 0 when none was, a port to
    // which no connection can be made.
    std::uint16_t portOf(const FakeBrowser& browser) {
        auto urls = browser.openedURLs();
        return urls.empty() ? 0 : AuthorizationPage::parse(urls.back()).redirectPort();
    }
};

TEST_F(GoogleSignInTest, AuthorizationURLHoldsThePKCERequestAndTheCodeIsExchanged) {
    struct Case {
        bool sendEmail;
        std::optional<std::string> hint;
        std::string scope;
    };
    const std::string base =
        "openid https://www.googleapis.com/auth/userinfo.email "
        "https://www.googleapis.com/auth/userinfo.profile "
        "https://www.googleapis.com/auth/drive.readonly";
    // The last case tells an empty hint from an absent one: an empty hint is still sent, as
    // login_hint without text, whereas nullopt leaves the item out.
    const std::vector<Case> cases = {
        {false, std::nullopt, base},
        {true, "some.one+backup@example.com", "https://www.googleapis.com/auth/gmail.send " + base},
        {false, "", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint.value_or("no hint"));
        google.clearRequests();
        // Every case exchanges the same code, so it is registered afresh each time.
        fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
        AuthorizationPage seen;
        FakeBrowser browser([&](const AuthorizationPage& page) {
            seen = page;
            EXPECT_EQ(consent(page).raw, successPage);
        });
        OAuthToken token = signIn(browser, c.sendEmail, c.hint);
        // Only after this may seen be read, since the handler fills it in on the browser's side.
        browser.join();

        EXPECT_EQ(seen.address, google.endpoints().authorization);
        std::vector<std::string> names = seen.names();
        // Sorting leaves the order of the items free but still catches a missing, extra or
        // repeated one.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expectedNames = {"access_type",           "client_id", "code_challenge",
                                                  "code_challenge_method", "prompt",    "redirect_uri",
                                                  "response_type",         "scope",     "state"};
        // Four names sort before login_hint, the last of them code_challenge_method, so position 4
        // keeps the expected list sorted.
        if (c.hint) expectedNames.insert(expectedNames.begin() + 4, "login_hint");
        EXPECT_EQ(names, expectedNames);
        EXPECT_EQ(seen.item("client_id"), client.client_id);
        EXPECT_EQ(seen.item("redirect_uri"), "http://127.0.0.1:" + std::to_string(seen.redirectPort()));
        EXPECT_NE(seen.redirectPort(), 0);
        EXPECT_EQ(seen.item("response_type"), "code");
        EXPECT_EQ(seen.item("scope"), c.scope);
        EXPECT_EQ(seen.item("access_type"), "offline");
        EXPECT_EQ(seen.item("prompt"), "consent select_account");
        EXPECT_EQ(seen.state().size(), 43u);
        EXPECT_EQ(seen.item("code_challenge_method"), "S256");
        EXPECT_EQ(seen.item("login_hint"), c.hint);

        auto exchanges = google.requests("POST", "/token");
        ASSERT_EQ(exchanges.size(), 1u);
        auto fields = exchanges[0].formFields();
        std::string verifier = fields["code_verifier"];
        // 43 characters is the shortest verifier that PKCE allows.
        EXPECT_EQ(verifier.size(), 43u);
        // The state travels openly in the browser's address, so using it as the verifier too would
        // undo the protection PKCE gives.
        EXPECT_NE(verifier, seen.state());
        // The challenge is a SHA-256 digest in base64url: 32 bytes are 256 bits, at 6 bits a
        // character that makes 43 characters without padding.
        EXPECT_EQ(seen.item("code_challenge").value_or("").size(), 43u);
        // The code is escaped again for the form, and the redirect address must repeat the one
        // from the authorization request, port included.
        EXPECT_EQ(exchanges[0].body,
                  "client_id=123-abc.apps.googleusercontent.com&client_secret=shh&code=4%2F0Ab-c_d"
                  "&code_verifier=" +
                      verifier + "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                      std::to_string(seen.redirectPort()));
        // The fake endpoint answers only when the verifier matches the page's challenge.
        EXPECT_EQ(token.accessToken, fakeAuth.lastIssuedAccessToken());
        EXPECT_EQ(token.refreshToken, "refresh-for-code");
        EXPECT_EQ(token.scope, grantedScope);
        // By the time the call returns, the listener has gone.
        EXPECT_FALSE(canConnect(seen.redirectPort()));
    }

    // A verifier that does not belong to the challenge is refused there.
    fakeAuth.addCode("4/0Ab-c_d", "sub-1", grantedScope);
    FakeBrowser mismatched([&](const AuthorizationPage& page) {
        // Has the length of a real challenge but does not match the verifier, so only the
        // comparison itself can refuse it.
        fakeAuth.requireChallenge("4/0Ab-c_d", std::string(43, 'A'));
        // The browser still sees success, because the page answers the callback and not the
        // outcome of the exchange; the refusal comes out of signIn.
        EXPECT_EQ(get(page.redirectPort(), "/?state=" + page.state() + "&code=4%2F0Ab-c_d").raw, successPage);
    });
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(mismatched); }), "The service returned HTTP 400.");
}

TEST_F(GoogleSignInTest, StrayAndMalformedRequestsAreAnsweredWhileTheSignInWaits) {
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        std::uint16_t port = auth.redirectPort();
        const std::string state = auth.state();
        // A browser's pre-connection that never sends anything.
        BrowserConnection idle(port);
        idle.send("GET /?st");

        // The padding alone fills the limit, so the request as a whole is certain to pass it.
        const std::string oversized = "GET /?state=" + state + "&code=c&pad=" + std::string(16384, 'x');
        std::string exact = getRequest("/?state=" + state + "&code");  // a code without a value
        // Inserts a header before the final blank line to reach the limit exactly. The header's
        // start, with its line break, takes 9 bytes: a request of 200 bytes gets 16175 letters,
        // and 200 + 9 + 16175 = 16384.
        exact.insert(exact.size() - 4, "\r\nX-Pad: " + std::string(16384 - exact.size() - 9, 'x'));
        ASSERT_EQ(exact.size(), 16384u);

        struct Case {
            std::string name;
            std::vector<std::string> pieces;
            std::string reply;
            bool finishSending = false;  // the browser ends its side after the pieces
        };
        // The replies show the order of the checks: a bad request line, path, escape or state
        // gives the invalid page, and only a request with the right state can be told that its
        // code is missing. The first code item decides, so a later one with a value does not help.
        // A request over the limit gets no reply at all.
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
        // Here the code comes before the state, so the order of the items does not matter. The
        // cuts fall after "GET /?c" and 8 characters into the state, so neither item arrives whole
        // in one piece.
        std::string callback = getRequest("/?code=4%2F0Ab-c_d&state=" + state);
        EXPECT_EQ(sendRequest(port, {callback.substr(0, 7), callback.substr(7, 30), callback.substr(37)}).raw,
                  successPage);
    });
    OAuthToken token = signIn(browser);
    browser.join();
    auto exchanges = google.requests("POST", "/token");
    // Several refused requests carried a code as well; a single exchange shows that none of them
    // was used.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].formFields()["code"], "4/0Ab-c_d");
    EXPECT_EQ(token.accessToken, fakeAuth.lastIssuedAccessToken());
}

TEST_F(GoogleSignInTest, AnotherUsersCallbackAndFloodAreClosedAndTheBrowsersAnswerIsServedAtOnce) {
    const passwd* nobody = nobodyUser();
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // The descriptors a desktop program may hold.
    const DescriptorLimit limit(1024);
    // Kept outside the handler, because the connections end inside it while the counts are checked
    // after the sign-in.
    OtherUserConnections::Outcome first;
    OtherUserConnections::Outcome flood;
    FakeBrowser browser([&](const AuthorizationPage& page) {
        // Another user read the address, with its port and state, on the opener's command line:
        // it answers first with a code of its own, then holds 3,000 idle connections open.
        OtherUserConnections forged(*nobody, page.redirectPort(), 1,
                                    getRequest("/?state=" + page.state() + "&code=4%2Fforged"));
        ASSERT_TRUE(forged.ready());
        // Nearly three times the descriptors allowed above, so the listener can only keep up by
        // letting these connections go as they come.
        OtherUserConnections idle(*nobody, page.redirectPort(), 3000);
        ASSERT_TRUE(idle.ready());
        // The browser's own pre-connections, more than may be open at once, stay idle too.
        std::vector<std::unique_ptr<BrowserConnection>> preconnections;
        for (int i = 0; i < 100; ++i)
            preconnections.push_back(std::make_unique<BrowserConnection>(page.redirectPort()));

        EXPECT_EQ(consent(page).raw, successPage);
        // Asked only after the browser's answer was served, so the counts cover the time in which
        // the real callback had to get through.
        first = forged.finish();
        flood = idle.finish();
    });
    OAuthToken token = signIn(browser);
    browser.join();
    EXPECT_EQ(first.answered, 0);
    EXPECT_EQ(first.closed, 1);
    EXPECT_EQ(flood.answered, 0);
    // Every one was closed by the listener; none was still held open when the child looked.
    EXPECT_EQ(flood.closed, 3000);
    auto exchanges = google.requests("POST", "/token");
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
    // Shared, so that the route could wait on it again if it were called a second time.
    std::shared_future<void> release = laterCallbacksAnswered.get_future().share();
    google.route("POST", "/token", [&](const FakeRequest&) {
        // Only the first request gets false back from the swap; setting the promise twice would
        // throw.
        if (!began.exchange(true)) exchangeBegan.set_value();
        // The limit keeps a sign-in that goes wrong from hanging the test for good.
        EXPECT_EQ(release.wait_for(10s), std::future_status::ready);
        return FakeReply::json(R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-1"})");
    });
    std::atomic<bool> returned{false};
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=first").raw, successPage);
        EXPECT_EQ(exchangeBegan.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=second").raw, successPage);
        // Even a refusal gets its usual page at this point, but it must not end the sign-in, which
        // already has its code.
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&error=access_denied").raw, cancelledPage);
        // Shows that the later callbacks really fell within the exchange; the endpoint is released
        // only on the next line.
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
        // Carries a code next to the error: the error wins, and the code is not exchanged.
        EXPECT_EQ(get(auth.redirectPort(), "/?state=" + auth.state() + "&code=c&error=access_denied").raw,
                  cancelledPage);
    });
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(browser); }), "Google access was not granted.");
    browser.join();
    EXPECT_EQ(google.requests("POST", "/token").size(), 0u);
    EXPECT_FALSE(canConnect(portOf(browser)));
}

TEST_F(GoogleSignInTest, CancellingEndsTheSignInAtOnceAndClosesThePort) {
    // Lives outside the handler so that the connection is still there to be read after the sign-in
    // has ended.
    std::unique_ptr<BrowserConnection> idle;
    FakeBrowser browser([&](const AuthorizationPage& auth) {
        idle = std::make_unique<BrowserConnection>(auth.redirectPort());
        idle->send("GET /?state=");
        // Gives the sign-in time to be waiting, so that the cancellation has to wake it.
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(signIn(browser), CancellationError);
    // Bounds the whole call, including the 50 ms pause, so a cancellation noticed only at some
    // later check would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    browser.join();
    EXPECT_FALSE(idle->readReply().answered());
    EXPECT_FALSE(canConnect(portOf(browser)));

    // Cancelled before it starts: the call ends at once.
    FakeBrowser second;
    // The same source is still cancelled, so this sign-in meets a token that was set before it
    // began.
    EXPECT_THROW(signIn(second), CancellationError);
    // Holds whether or not an address was handed to the browser: without one the port is 0, and
    // otherwise its listener must be closed.
    EXPECT_FALSE(canConnect(portOf(second)));
    EXPECT_EQ(google.requests("POST", "/token").size(), 0u);
}

TEST_F(GoogleSignInTest, ABrowserThatCannotOpenOrNeverReturnsEndsTheSignIn) {
    // This opener reports failure, so the sign-in must end with its own message instead of waiting
    // for a callback.
    FakeBrowser unavailable({}, false);
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(unavailable); }), "Could not open your browser.");
    EXPECT_FALSE(canConnect(portOf(unavailable)));

    FakeBrowser silent;
    auto start = std::chrono::steady_clock::now();
    // A limit of 200 ms replaces the default, so the test need not wait that long for a browser
    // that opens but never calls back.
    EXPECT_EQ(errorOf<BackupError>([&] { signIn(silent, false, std::nullopt, 200ms); }),
              "Google sign-in timed out. Please try again.");
    // The error must come from the limit running out and not earlier for some other reason.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_FALSE(canConnect(portOf(silent)));
}

}  // namespace
