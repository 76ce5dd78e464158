/*
 * Plays the browser's part of a sign-in over real loopback sockets. The function from opener()
 * records a URL and hands the parsed page to the script on a new thread; the script usually
 * answers through get(), which sends a raw request to the port named in the page's redirect_uri
 * and reads until the server closes. The recorded URLs and the threads are shared under one mutex,
 * and join() must run before the object goes away. Trouble surfaces as test failures: malformed
 * queries and overdue replies are reported directly, and exceptions in a script are turned into
 * failures.
 */
#include "FakeBrowser.hpp"

#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerAuth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace dorovuzeze::test {

namespace {

// Fails the test on a character that a URL may not carry raw in its query, or a malformed
// escape. Google reads "+" as a space, so a literal plus must come escaped.
void checkQueryText(std::string_view query) {
    // Bytes from 0x80 up fail on either kind of char: as negative values they miss the lower
    // bound, as unsigned ones the upper.
    for (std::size_t i = 0; i < query.size(); ++i) {
        char c = query[i];
        EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '+' && c != '#') << "raw character in " << query;
        if (c == '%') {
            // Both hex digits must lie inside the text, so a query that ends in "%4" fails without
            // reading past its end.
            EXPECT_TRUE(i + 2 < query.size() && std::isxdigit(static_cast<unsigned char>(query[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(query[i + 2])))
                << "malformed escape in " << query;
        }
    }
}

// Address and port go in network byte order, as the socket calls expect.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

AuthorizationPage AuthorizationPage::parse(const std::string& url) {
    AuthorizationPage page;
    auto question = url.find('?');
    page.address = url.substr(0, question);
    if (question == std::string::npos) return page;
    std::string_view query = std::string_view(url).substr(question + 1);
    // Checked before decoding, because afterwards a properly escaped plus could not be told from a
    // raw one.
    checkQueryText(query);
    page.items = decodedItems(query);
    return page;
}

std::optional<std::string> AuthorizationPage::item(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : items) {
        if (key != name) continue;
        // A second match makes the name ambiguous, so it yields nothing instead of either value.
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

std::vector<std::string> AuthorizationPage::names() const {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.first);
    return out;
}

std::uint16_t AuthorizationPage::redirectPort() const {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    auto redirect = item("redirect_uri").value_or("");
    if (redirect.rfind(prefix, 0) != 0) return 0;
    std::string digits = redirect.substr(prefix.size());
    // At most five digits keeps stoul from overflowing; it still lets 70000 through, which the
    // range check below turns into 0. A trailing slash or path is not a digit and also gives 0.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    unsigned long port = std::stoul(digits);
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

std::string BrowserReply::statusLine() const { return raw.substr(0, raw.find("\r\n")); }

std::string BrowserReply::body() const {
    // Four characters are skipped for the blank line itself; a reply whose headers never ended has
    // an empty body.
    auto blank = raw.find("\r\n\r\n");
    return blank == std::string::npos ? std::string() : raw.substr(blank + 4);
}

BrowserConnection::BrowserConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(port);
    // A destructor does not run for an object whose constructor throws, so the socket is closed
    // here before the exception leaves.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connection to port " + std::to_string(port) + " refused");
    }
}

BrowserConnection::~BrowserConnection() { ::close(fd_); }

void BrowserConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take just part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The listener may close an oversized request while it is still arriving.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Closes the sending half alone, so the reply can still be read.
void BrowserConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

BrowserReply BrowserConnection::readReply(std::chrono::milliseconds limit) {
    BrowserReply reply;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        // The remaining time is worked out anew in each round, so a peer that trickles bytes
        // cannot stretch the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the listener neither answered nor closed the connection";
            return reply;
        }
        pollfd fd{fd_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.raw.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return reply;  // closed (a reset counts as closed without more bytes)
        }
    }
}

bool canConnect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    // Connecting is the whole test: no byte is sent, so a listener sees a connection that opens
    // and closes at once.
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

BrowserReply sendRequest(std::uint16_t port, const std::vector<std::string>& pieces, bool finishSending) {
    BrowserConnection connection(port);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The pause makes it likely that the listener receives the pieces in separate reads; TCP
        // by itself keeps no boundaries between them.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        connection.send(pieces[i]);
    }
    if (finishSending) connection.finishSending();
    return connection.readReply();
}

// Carries no Connection header, so under HTTP/1.1 it is up to the listener to close; readReply()
// waits for that.
std::string getRequest(std::string_view target) {
    std::string request = "GET ";
    request += target;
    request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: FakeBrowser\r\nAccept: */*\r\n\r\n";
    return request;
}

BrowserReply get(std::uint16_t port, std::string_view target) { return sendRequest(port, {getRequest(target)}); }

std::function<void(const AuthorizationPage&)> grantingConsent(FakeGoogleAuth& auth, const FakeGoogleProfile& profile,
                                                              const std::string& scope) {
    auth.addAccount(profile);
    // The server is captured by reference and must outlive the returned function; the subject and
    // scope are copied. For the subject "sub-a" the code is "code-sub-a" and the refresh token
    // "refresh-sub-a".
    return [&auth, sub = profile.sub, scope](const AuthorizationPage& page) {
        // Registered before the callback carries it, since the application may redeem the code at
        // once.
        auth.addCode("code-" + sub, sub, scope, "refresh-" + sub);
        get(page.redirectPort(), "/?state=" + page.state() + "&code=code-" + sub);
    };
}

FakeBrowser::FakeBrowser(Script script, bool opens) : script_(std::move(script)), opens_(opens) {}

// Script threads use this object's members, and destroying a thread that was not joined would
// terminate the program.
FakeBrowser::~FakeBrowser() { join(); }

std::function<bool(const std::string&)> FakeBrowser::opener() {
    return [this](const std::string& url) {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        // The URL is recorded even when the opening is reported as failed, so a test can see the
        // attempt.
        if (!opens_) return false;
        if (script_) {
            // The page is parsed on the caller's thread, before the new one starts, so the thread
            // owns its copy and does not depend on the URL reference.
            threads_.emplace_back([this, page = AuthorizationPage::parse(url)] {
                // An exception that left the thread function would terminate the whole program.
                try {
                    script_(page);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "the browser stopped: " << error.what();
                }
            });
        }
        return true;
    };
}

void FakeBrowser::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined without it, so a script that calls
        // openedURLs() can finish while this waits.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

std::vector<std::string> FakeBrowser::openedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

}  // namespace dorovuzeze::test
