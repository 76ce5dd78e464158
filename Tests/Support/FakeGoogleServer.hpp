#pragma once
// A fake of Google's web services on 127.0.0.1 for tests and benchmarks.
//
// Every request is recorded. Answers come, in this order, from the scripted queue of the
// request's method and path, then from the last registered route whose method matches and whose
// path pattern matches the whole path, else 404.
//
// Endpoint sets live in their own files and register themselves once per program:
//
//     static const FakeGoogleServer::Registration drive("drive", [](FakeGoogleServer& server) {
//         server.route("GET", "/drive/v3/files", [&server](const FakeRequest& request) { ... });
//     });
//
// Every server installs every registered set when it starts. State an endpoint set needs is kept
// in `server.extension<MyState>()`: one instance per server, made on first use (with the server
// as argument when `MyState(FakeGoogleServer&)` exists); it does its own locking, since handlers
// run on the server's threads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "Google/GoogleEndpoints.hpp"

namespace dorovuzeze::test {

// Decodes %XX escapes only; a "+" stays a plus sign.
std::string percentDecoded(std::string_view text);
// Decodes "a=1&b=2" (a query or a form body) into its items, in order.
std::vector<std::pair<std::string, std::string>> decodedItems(std::string_view text);

struct FakeRequest {
    std::string method;
    std::string path;   // decoded
    std::string query;  // raw text after "?", empty when there is none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point time;  // when the whole request had arrived
    int clientPort = 0;                          // tells connections apart

    // Case-insensitive; the first field of that name.
    std::optional<std::string> header(std::string_view name) const;
    // Decoded query items.
    std::vector<std::pair<std::string, std::string>> queryItems() const { return decodedItems(query); }
    // The first query item of that name, decoded.
    std::optional<std::string> parameter(std::string_view name) const;
    // The decoded fields of a form body.
    std::map<std::string, std::string> formFields() const;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::duration<double> delay{0};  // wait before answering (ends when the server stops)
    bool dropConnection = false;             // close the connection without any answer

    static FakeReply json(std::string body, int status = 200);
    static FakeReply withStatus(int status, std::optional<std::string> retryAfter = std::nullopt);
    static FakeReply dropped();
    FakeReply& delayedBy(std::chrono::duration<double> wait) {
        delay = wait;
        return *this;
    }
};

class FakeGoogleServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;
    using Installer = std::function<void(FakeGoogleServer&)>;

    // Adds an endpoint set to every server started afterwards in this program.
    struct Registration {
        Registration(std::string name, Installer installer);
    };

    // Without `keepAlive` every connection is closed after one answer.
    explicit FakeGoogleServer(bool keepAlive = false);
    ~FakeGoogleServer();
    FakeGoogleServer(const FakeGoogleServer&) = delete;
    FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

    int port() const { return port_; }
    std::string origin() const;         // "http://127.0.0.1:<port>"
    GoogleEndpoints endpoints() const;  // every service on this server

    // Answers requests of `method` whose path matches `pathPattern` (a regular expression
    // matched against the whole decoded path). Later routes take precedence.
    void route(std::string method, std::string pathPattern, Handler handler);
    // Queues `count` copies of a reply for the next requests of `method` to exactly `path`.
    void enqueue(const std::string& method, const std::string& path, FakeReply reply, int count = 1);
    void enqueue(const std::string& method, const std::string& path, std::vector<FakeReply> replies);

    // Every answer waits this long first, after any delay of its own (ends when the server stops).
    void setAnswerDelay(std::chrono::duration<double> delay);
    // The most requests that were being answered at one time.
    std::size_t mostAnsweredAtOnce() const;

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests(std::string_view method, std::string_view path) const;
    std::size_t requestCount() const;
    void clearRequests();

    template <class T>
    T& extension() {
        std::lock_guard lock(extensionsMutex_);
        auto& slot = extensions_[std::type_index(typeid(T))];
        if (!slot) {
            if constexpr (std::is_constructible_v<T, FakeGoogleServer&>)
                slot = std::make_shared<T>(*this);
            else
                slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }

private:
    struct Implementation;
    FakeReply answer(const FakeRequest& request);
    void waitUnlessStopping(std::chrono::duration<double> wait);

    std::unique_ptr<Implementation> implementation_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
    std::map<std::pair<std::string, std::string>, std::vector<FakeReply>> queues_;
    std::vector<FakeRequest> requests_;
    std::chrono::duration<double> answerDelay_{0};
    std::size_t answering_ = 0;
    std::size_t mostAtOnce_ = 0;

    std::mutex extensionsMutex_;
    std::map<std::type_index, std::shared_ptr<void>> extensions_;
};

}  // namespace dorovuzeze::test
