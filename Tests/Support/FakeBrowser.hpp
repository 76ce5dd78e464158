#pragma once
// A stand-in for the user's browser during a sign-in: it is the URL opener, reads the
// authorization URL the way Google's page would, and drives the loopback callback with raw
// HTTP requests (idle connections, stray and malformed requests, requests in pieces).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dorovuzeze::test {

// The authorization URL as Google's page reads it.
struct AuthorizationPage {
    std::string address;                                     // scheme, host and path, without the query
    std::vector<std::pair<std::string, std::string>> items;  // decoded, in the URL's order

    static AuthorizationPage parse(const std::string& url);
    // The value of the one item with this name; nothing when it is absent or repeated.
    std::optional<std::string> item(std::string_view name) const;
    std::vector<std::string> names() const;
    // The port of the "redirect_uri" item, which must read http://127.0.0.1:<port>; 0 otherwise.
    std::uint16_t redirectPort() const;
    std::string state() const { return item("state").value_or(""); }
};

// What the listener sent back on one connection.
struct BrowserReply {
    std::string raw;  // every byte received until the server closed
    bool answered() const { return !raw.empty(); }
    std::string statusLine() const;  // "HTTP/1.1 200 OK"
    std::string body() const;        // after the blank line
};

// One raw connection to the callback, held open for as long as the object lives.
class BrowserConnection {
public:
    explicit BrowserConnection(std::uint16_t port);  // throws std::runtime_error when refused
    ~BrowserConnection();
    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;

    void send(std::string_view bytes);
    void finishSending();  // the peer sees the end of the request stream
    // Reads until the server closes the connection (or `limit` passes, which fails the test).
    BrowserReply readReply(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    int fd_ = -1;
};

// Whether anything accepts connections on 127.0.0.1 at the port.
bool canConnect(std::uint16_t port);

// Sends the request in the given pieces (a short pause between them), optionally ends the
// sending side, and reads the reply.
BrowserReply sendRequest(std::uint16_t port, const std::vector<std::string>& pieces, bool finishSending = false);
// A browser's GET of the target on the callback.
std::string getRequest(std::string_view target);
BrowserReply get(std::uint16_t port, std::string_view target);

class FakeGoogleAuth;
struct FakeGoogleProfile;

// A user who grants `scope` on Google's page: registers the profile's account with the fake
// server, and answers each page with a fresh code of that account on the page's callback.
std::function<void(const AuthorizationPage&)> grantingConsent(FakeGoogleAuth& auth, const FakeGoogleProfile& profile,
                                                              const std::string& scope);

// The URL opener handed to the sign-in. Each opening records the URL and runs the script on a
// thread of its own, as a browser works beside the application.
class FakeBrowser {
public:
    using Script = std::function<void(const AuthorizationPage&)>;

    explicit FakeBrowser(Script script = {}, bool opens = true);
    ~FakeBrowser();  // waits for the script

    std::function<bool(const std::string&)> opener();
    void join();  // waits for every script started so far
    std::vector<std::string> openedURLs() const;

private:
    Script script_;
    bool opens_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::thread> threads_;
};

}  // namespace dorovuzeze::test
