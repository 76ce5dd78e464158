/*
 * Runs an HTTP server on a thread of its own and passes each request of the five registered
 * methods through one handler, which records it, picks a scripted reply or a route, waits out the
 * delays and then writes the answer or cuts the connection. Endpoint sets add themselves to a
 * program-wide list that each new server installs before it listens. One mutex guards routes,
 * queues, recorded requests and counters, as tests use them while the server's threads answer. It
 * is never held while a route's handler runs. The destructor first wakes delayed answers, then
 * stops the server and joins its thread.
 */
#include "FakeGoogleServer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "System/ASCII.hpp"
#include "System/Files.hpp"

namespace dorovuzeze::test {
namespace {

// The list is made on the first call. Registrations are static objects in other source files, and
// the order in which those are initialised is not fixed, so a plain global list might not exist
// yet when the first one adds itself.
std::vector<std::pair<std::string, FakeGoogleServer::Installer>>& installers() {
    static std::vector<std::pair<std::string, FakeGoogleServer::Installer>> list;
    return list;
}

using ascii::equalIgnoringCase;
using ascii::hexValue;

// The port of the socket's own end, or of its peer's.
int portOf(int fd, bool peer) {
    // sockaddr_storage has room for either address family. A descriptor that isn't a connected
    // internet socket gives -1, which never equals a real port, so the caller can try every
    // descriptor it finds.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

// The library hands handlers no socket, so the accepted connection is found by its two ports and
// shut down: the client sees the connection close without a single byte of answer.
void dropConnection(int serverPort, int clientPort) {
    // Linux lists the process's open descriptors here, one entry for each, named by its number.
    const UniqueDIR folder(opendir("/proc/self/fd"));
    if (!folder) return;
    while (dirent* item = readdir(folder.get())) {
        int fd = std::atoi(item->d_name);
        // The entries "." and ".." turn into 0 and are skipped together with the standard streams,
        // as is the descriptor that reads this folder.
        if (fd <= 2 || fd == dirfd(folder.get())) continue;
        // A client in the same process has a socket with the two ports the other way round, so
        // comparing both in this order finds only the server's end.
        if (portOf(fd, false) == serverPort && portOf(fd, true) == clientPort) {
            // Shut down but not closed: the descriptor still belongs to the library, which closes
            // it itself. Closing it here could hit an unrelated file that had been given the same
            // number since.
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
}

}  // namespace

std::string percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the sign; otherwise the "%" is kept as it is, so
        // "%4" and "%zz" come out unchanged. Each escape is decoded once: "%2520" gives "%20" and
        // not a space.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> decodedItems(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> items;
    while (!text.empty()) {
        std::size_t end = text.find('&');
        // Without a further "&" the length is npos, and substr takes the rest of the text.
        std::string_view item = text.substr(0, end);
        // The text is split before it is decoded, so an escaped "&" or "=" stays part of its
        // value. Only the first "=" separates: "a=b=c" gives "a" and "b=c", and "a" alone gets an
        // empty value.
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            items.emplace_back(percentDecoded(item), "");
        else
            items.emplace_back(percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1)));
        if (end == std::string_view::npos) break;
        // A final "&" leaves an empty text and ends the loop, so "a=1&" has one item, while "a&&b"
        // has an empty one in the middle.
        text.remove_prefix(end + 1);
    }
    return items;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> FakeRequest::parameter(std::string_view name) const {
    // Names are compared after decoding and, unlike header names, with regard to case.
    for (auto& [key, value] : queryItems())
        if (key == name) return value;
    return std::nullopt;
}

std::map<std::string, std::string> FakeRequest::formFields() const {
    std::map<std::string, std::string> fields;
    // emplace leaves an existing entry alone, so the first value of a repeated field counts.
    for (auto& [key, value] : decodedItems(body)) fields.emplace(key, value);
    return fields;
}

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// For 429 the body is {"error":{"code":429}}. The header's text is sent as given, so a test can
// also send a value that isn't a number.
FakeReply FakeReply::withStatus(int status, std::optional<std::string> retryAfter) {
    FakeReply reply;
    reply.status = status;
    reply.body = "{\"error\":{\"code\":" + std::to_string(status) + "}}";
    if (retryAfter) reply.headers.emplace_back("Retry-After", *retryAfter);
    return reply;
}

FakeReply FakeReply::dropped() {
    FakeReply reply;
    reply.dropConnection = true;
    return reply;
}

FakeGoogleServer::Registration::Registration(std::string name, Installer installer) {
    installers().emplace_back(std::move(name), std::move(installer));
}

struct FakeGoogleServer::Implementation {
    httplib::Server server;
};

FakeGoogleServer::FakeGoogleServer(bool keepAlive) : implementation_(std::make_unique<Implementation>()) {
    // A client that has gone away must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    // Before the server listens, so no request can arrive ahead of the routes.
    for (auto& [name, install] : installers()) install(*this);

    auto& server = implementation_->server;
    // One answer for each connection, so the next request has to open a new one.
    if (!keepAlive) server.set_keep_alive_max_count(1);
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        FakeRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        // The path arrives decoded, but the query is cut from the raw target, so that decodedItems
        // can split it before decoding.
        if (auto mark = request.target.find('?'); mark != std::string::npos)
            recorded.query = request.target.substr(mark + 1);
        for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
        recorded.body = request.body;
        recorded.time = std::chrono::steady_clock::now();
        recorded.clientPort = request.remote_port;
        std::chrono::duration<double> delay{0};
        {
            std::lock_guard lock(mutex_);
            // Counted up and compared under one lock, so requests that arrive together can't miss
            // each other's count.
            mostAtOnce_ = std::max(mostAtOnce_, ++answering_);
            delay = answerDelay_;
        }
        // Counts the request down again however the handler ends, including the early return for a
        // dropped connection. The delay falls within this span, so a waiting answer counts as
        // being answered.
        struct Answered {
            FakeGoogleServer* server;
            ~Answered() {
                std::lock_guard lock(server->mutex_);
                --server->answering_;
            }
        } answered{this};
        FakeReply reply = answer(recorded);
        // The two delays add up: 0.2 s for the server and 0.1 s for the reply make 0.3 s.
        delay += reply.delay;
        if (delay.count() > 0) waitUnlessStopping(delay);
        if (reply.dropConnection) {
            dropConnection(port_, request.remote_port);
            // The client never sees this status, as its connection has been shut down already.
            response.status = 500;
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        response.set_content(reply.body, reply.contentType);
    };
    // The pattern takes any path, so an unknown one also reaches answer(), which records it before
    // replying 404.
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Patch(".*", handle);
    server.Delete(".*", handle);

    // Binding comes before the thread starts, so the port is known, and a failure can be thrown to
    // the caller.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("The fake Google server could not listen on 127.0.0.1.");
    // The constructor returns only once the server runs, so a test can send its first request at
    // once.
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogleServer::~FakeGoogleServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a waiting answer either sees it in its check or is already
        // asleep when the notification comes.
        stopped_ = true;
    }
    stopping_.notify_all();
    implementation_->server.stop();
    // The thread uses the server object, so it has to end before that object is destroyed.
    if (thread_.joinable()) thread_.join();
}

std::string FakeGoogleServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

GoogleEndpoints FakeGoogleServer::endpoints() const { return GoogleEndpoints::at(origin()); }

void FakeGoogleServer::route(std::string method, std::string pathPattern, Handler handler) {
    std::lock_guard lock(mutex_);
    // An invalid pattern makes std::regex throw here, at registration, and not at the first
    // request.
    routes_.push_back(Route{std::move(method), std::regex(pathPattern), std::move(handler)});
}

// Adds behind replies already waiting for the same method and path; a count of 0 adds none.
void FakeGoogleServer::enqueue(const std::string& method, const std::string& path, FakeReply reply, int count) {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[{method, path}];
    for (int i = 0; i < count; ++i) queue.push_back(reply);
}

void FakeGoogleServer::enqueue(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[{method, path}];
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

// Returns a copy, which the caller can go through while further requests come in.
std::vector<FakeRequest> FakeGoogleServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeRequest> FakeGoogleServer::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeRequest> matching;
    for (const auto& request : requests_)
        if (request.method == method && request.path == path) matching.push_back(request);
    return matching;
}

std::size_t FakeGoogleServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeGoogleServer::clearRequests() {
    std::lock_guard lock(mutex_);
    // Only the record is emptied; routes, queued replies and the highest count stay.
    requests_.clear();
}

FakeReply FakeGoogleServer::answer(const FakeRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto queue = queues_.find({request.method, request.path});
        // A used-up queue stays in the map, so it has to be checked for being empty before the
        // request goes on to the routes.
        if (queue != queues_.end() && !queue->second.empty()) {
            FakeReply reply = std::move(queue->second.front());
            queue->second.erase(queue->second.begin());
            return reply;
        }
        // From the last route to the first, so a test can replace an installed endpoint by
        // registering its own afterwards.
        for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
            if (route->method == request.method && std::regex_match(request.path, route->pattern)) {
                // Copied, since the route itself may only be read under the lock, and that ends
                // before the handler is called.
                handler = route->handler;
                break;
            }
        }
    }
    // Handlers run without the lock so they may call back into the server.
    if (!handler) return FakeReply::json("{\"error\":{\"code\":404,\"message\":\"Not Found\"}}", 404);
    return handler(request);
}

void FakeGoogleServer::setAnswerDelay(std::chrono::duration<double> delay) {
    std::lock_guard lock(mutex_);
    answerDelay_ = delay;
}

std::size_t FakeGoogleServer::mostAnsweredAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
}

void FakeGoogleServer::waitUnlessStopping(std::chrono::duration<double> wait) {
    std::unique_lock lock(mutex_);
    // Waiting releases the lock, so other requests go on meanwhile. The condition is checked
    // before sleeping, so once the server is stopping this returns at once.
    stopping_.wait_for(lock, std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait),
                       [this] { return stopped_; });
}

}  // namespace dorovuzeze::test
