/*
 * Runs one HTTP request to its final answer and returns the body or throws. `data` checks the
 * address, then calls `perform` for each attempt and decides from the thrown URLError or the
 * status whether to wait and try again. `perform` drives a new easy handle on the calling thread's
 * multi handle, while libcurl's callbacks fill a Transfer on its stack that becomes the Reply.
 * Threads share only the cache of host names and TLS sessions, guarded by its own mutexes.
 * Transport failures surface as URLError, and unusable statuses as BackupError.
 */
#include "System/HTTP.hpp"

// HTTP requests to Google's services over libcurl: retries of GETs, fixed status messages,
// an idle time-out and cancellation that ends waits and transfers at once.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "System/ASCII.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {
namespace {

// One cache of host names and TLS sessions for every request of the process. Open connections
// are kept per thread instead (see perform): libcurl does not promise that sharing connections
// between threads that use them at the same time is safe.
class SharedCache {
public:
    // The local static is built once even when several threads arrive together. The result is null
    // when libcurl could not make the share, and `perform` then goes on without it.
    static CURLSH* handle() {
        static SharedCache cache;
        return cache.share_;
    }

private:
    // Global initialisation happens here, so `perform` asks for the share before it makes its easy
    // handle.
    SharedCache() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Never cleaned up: requests may still run on other threads while the program exits.
    ~SharedCache() = default;

    // One mutex per kind of data, so a lookup of a host name does not wait for a TLS session. The
    // access mode is ignored: readers exclude each other too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
        static_cast<SharedCache*>(context)->mutexes_[data % kinds].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* context) {
        static_cast<SharedCache*>(context)->mutexes_[data % kinds].unlock();
    }

    static constexpr int kinds = CURL_LOCK_DATA_LAST;
    std::mutex mutexes_[kinds];
    CURLSH* share_ = nullptr;
};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Only numeric loopback addresses and "localhost" (which curl never resolves elsewhere) count: a
// name such as 127.0.0.1.example.com can resolve to any host.
bool isLoopbackHost(std::string host) {
    if (host == "localhost") return true;
    // Addresses give IPv6 hosts in brackets, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Plain http is allowed only to this machine; everything else must use https.
void checkScheme(const std::string& address) {
    // Parsing with libcurl's own parser keeps this check and the later transfer in agreement about
    // the host. With no flags it does not guess a scheme, so "example.com/x" ends as badURL and is
    // not read as http.
    std::unique_ptr<CURLU, URLDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        throw URLError(URLError::Code::badURL, "The address “" + address + "” is not valid.");
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    std::string schemeText = scheme ? ascii::lowercased(scheme) : "";
    std::string hostText = host ? ascii::lowercased(host) : "";
    curl_free(scheme);
    curl_free(host);
    if (schemeText == "https") return;
    if (schemeText == "http" && isLoopbackHost(hostText)) return;
    throw URLError(URLError::Code::unsupportedURL, "A secure connection is required to reach “" + address + "”.");
}

// State of one attempt, reached by the callbacks through a raw pointer, so it must outlive the
// transfer. `lastProgress` starts at construction, which makes resolving and connecting count
// against the idle limit as well.
struct Transfer {
    Bytes body;
    std::map<std::string, std::string> headers;  // lower-cased names, of the last response
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    const CancellationToken* cancel = nullptr;
    std::atomic<bool> idleExpired = false;
    std::chrono::duration<double> idleLimit{60};

    void noteProgress() { lastProgress = std::chrono::steady_clock::now(); }
    // Measures the time since data last moved, not the length of the request, so a long download
    // that keeps moving does not expire.
    bool idleTooLong() const { return std::chrono::steady_clock::now() - lastProgress > idleLimit; }
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    transfer->body.insert(transfer->body.end(), data, data + size * count);
    transfer->noteProgress();
    // Any other count would make libcurl end the transfer with a write error.
    return size * count;
}

size_t writeHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::string_view line(data, size * count);
    transfer->noteProgress();
    // Clearing here keeps a header of a redirect, such as Retry-After, from being taken for one of
    // the final answer. Within one response a repeated name keeps its last value, and the blank
    // line that ends the headers has no colon and is skipped.
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();  // a new response (after a redirect or an interim answer)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->headers.insert_or_assign(ascii::lowercased(trimmed(line.substr(0, colon))),
                                           std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

// libcurl calls this even while nothing moves, so only changed counters count as progress. A
// non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK; `idleExpired` then tells
// `perform` that the cause was the time-out and not a cancellation.
int transferProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
        transfer->downloaded = downloaded;
        transfer->uploaded = uploaded;
        transfer->noteProgress();
    }
    if (transfer->cancel->isCancelled()) return 1;
    if (transfer->idleTooLong()) {
        transfer->idleExpired = true;
        return 1;
    }
    return 0;
}

URLError timedOut() { return URLError(URLError::Code::timedOut, "The request timed out."); }

// Groups libcurl's codes into the few that callers tell apart. The choice matters to `data`, which
// tries a GET again after every code except `cancelled`.
URLError transportError(CURLcode code) {
    using C = URLError::Code;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return URLError(C::cannotFindHost, "A server with the specified hostname could not be found.");
        case CURLE_COULDNT_CONNECT: return URLError(C::cannotConnectToHost, "Could not connect to the server.");
        case CURLE_OPERATION_TIMEDOUT: return timedOut();
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return URLError(C::networkConnectionLost, "The network connection was lost.");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return URLError(C::secureConnectionFailed,
                            "An SSL error has occurred and a secure connection to the server cannot be made.");
        case CURLE_TOO_MANY_REDIRECTS: return URLError(C::httpTooManyRedirects, "There were too many redirects.");
        case CURLE_URL_MALFORMAT: return URLError(C::badURL, "The address is not valid.");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return URLError(C::unsupportedURL, "The address uses an unsupported protocol.");
        case CURLE_ABORTED_BY_CALLBACK: return URLError(C::cancelled, "The request was cancelled.");
        case CURLE_BAD_CONTENT_ENCODING:
            return URLError(C::badServerResponse, "The server’s answer could not be decoded.");
        default: return URLError(C::unknown, std::string("The request failed: ") + curl_easy_strerror(code) + ".");
    }
}

struct Reply {
    long status = 0;
    Bytes body;
    std::map<std::string, std::string> headers;
};

// The transfers of one thread, and with them its open connections, so that the pages of a long
// listing do not each pay for a new connection. It lives as long as the thread.
CURLM* threadMulti() {
    // Null when libcurl could not make it, which `perform` checks. Easy handles must be removed
    // from it before they are cleaned up, since it outlives them.
    thread_local std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    return multi.get();
}

// One attempt: sends the request and waits for the whole answer.
Reply perform(const HTTPRequest& request, const CancellationToken& cancel) {
    CURLSH* share = SharedCache::handle();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    CURLM* const multiHandle = threadMulti();
    if (!easy || !multiHandle) throw URLError(URLError::Code::unknown, "The request could not be started.");

    Transfer transfer;
    transfer.cancel = &cancel;
    transfer.idleLimit = request.timeout;

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for time-outs while resolving names, which would disturb a
    // program with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (share) curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed over https only; a redirect elsewhere ends as its 3xx status.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // Without this libcurl does not call the progress function at all.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, transferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const std::string method = request.effectiveMethod();
    // On a reused connection that turns out dead the client resends by itself; only a GET may
    // be sent twice, so everything else gets a connection of its own.
    if (method != "GET") curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    // A GET with a body goes to the last branch instead, where it is sent as a custom method with
    // its data.
    if (method == "GET" && request.body.empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // HEAD needs this option and not just a custom method name; otherwise libcurl would wait
        // for a body that does not come.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (method == "POST")
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A POST states its size even when it is 0; otherwise libcurl would look for the body
        // through its read callback.
        if (!request.body.empty() || method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // libcurl keeps this pointer and makes no copy, so `request` must stay unchanged until
            // the transfer ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    // An empty "Expect:" removes the header that libcurl adds to larger uploads, and with it the
    // wait for an interim 100 answer.
    curl_slist* headerList = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's form for sending a header with an empty value, whereas "Name:"
        // would remove the header.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList = curl_slist_append(headerList, line.c_str());
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(headerList);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    curl_multi_add_handle(multiHandle, handle);
    // Also runs when a check in the loop throws. Locals are destroyed in reverse order: first the
    // wake-up is withdrawn, then the handle leaves the multi handle, and only then are the header
    // list, the Transfer and the easy handle released.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multiHandle, handle};

    // curl_multi_wakeup may be called from another thread, so a cancellation ends the poll below
    // at once and does not wait for its limit.
    CancellationCallback wake(cancel, [multiHandle] { curl_multi_wakeup(multiHandle); });

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multiHandle, &running);
        int queued = 0;
        bool done = false;
        // The queue belongs to the thread's multi handle, so only a message about this handle ends
        // the attempt.
        while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        cancel.check();
        if (transfer.idleTooLong()) throw timedOut();
        // The limit of 200 milliseconds makes the loop look at the idle time regularly even when
        // no socket stirs.
        curl_multi_poll(multiHandle, nullptr, 0, 200, nullptr);
        cancel.check();
    }

    // Cancellation is checked first, so it wins when the idle limit ran out as well.
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        cancel.check();
        if (transfer.idleExpired) throw timedOut();
    }
    // Stays 0 when no status was received. The empty Reply below has status 0 too, which `data`
    // reports as an invalid response without another attempt.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
        // A redirect to an address that is not https: not followed, reported as its status.
        result = CURLE_OK;
    }
    // The address was checked to be http or https, so this is an answer that is not HTTP.
    if (result == CURLE_WEIRD_SERVER_REPLY || (result == CURLE_UNSUPPORTED_PROTOCOL && status == 0)) return Reply{};
    if (result != CURLE_OK) throw transportError(result);
    return Reply{status, std::move(transfer.body), std::move(transfer.headers)};
}

// The whole value as a number of seconds; an HTTP date or any other text gives nothing.
std::optional<double> retryAfterSeconds(const std::map<std::string, std::string>& headers) {
    auto found = headers.find("retry-after");
    if (found == headers.end()) return std::nullopt;
    std::string_view text = found->second;
    // from_chars does not accept a leading plus, so it is removed first. "+-5" is refused here
    // because the rest would otherwise parse as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the whole text, so "12 s" gives nothing. NaN is refused because it
    // could not be compared with the cap in `data`; infinity passes and is cut to 30 there.
    if (error != std::errc() || end != text.data() + text.size() || std::isnan(seconds)) return std::nullopt;
    return seconds;
}

// The text depends on the status alone; nothing from the body of the answer goes into it.
std::string statusMessage(long status) {
    switch (status) {
        case 401: return "Google sign-in expired or was revoked. Reconnect the account in Settings.";
        case 403: return "Access was denied. Check account permissions and that the required Google API is enabled.";
        case 429: return "The service is rate limiting requests. Please try again later.";
        default: return "The service returned HTTP " + std::to_string(status) + ".";
    }
}

void sleepOnToken(std::chrono::duration<double> wait, const CancellationToken& cancel) { cancel.sleepFor(wait); }

}  // namespace

namespace HTTP {

Bytes data(const HTTPRequest& request, const CancellationToken& cancel) { return data(request, cancel, sleepOnToken); }

Bytes data(const HTTPRequest& request, const CancellationToken& cancel, const BackoffSleep& sleep) {
    checkScheme(request.url);
    const bool retriable = request.effectiveMethod() == "GET";
    // `attempt` counts the attempts already made and `n` is one ahead of it. With no Retry-After
    // the waits are 2, 4 and 8 seconds, and the fourth attempt, where `attempt` is 3, is the last.
    int attempt = 0;
    int n = 1;
    for (;;) {
        cancel.check();
        std::optional<Reply> reply;
        try {
            reply = perform(request, cancel);
        } catch (const URLError& error) {
            // Only URLError is caught, so other exceptions leave at once. A swallowed error leaves
            // `reply` empty, which leads to the wait below.
            if (!retriable || attempt >= 3 || error.code() == URLError::Code::cancelled) throw;
        }
        if (!reply) {
            sleep(std::chrono::duration<double>(std::ldexp(1.0, n)), cancel);
        } else {
            const long status = reply->status;
            if (status == 0) throw BackupError("The server returned an invalid response.");
            if (status >= 200 && status <= 299) return std::move(reply->body);
            // Rate limiting and server errors may pass, so a GET is repeated; other statuses
            // outside 200 to 299 fail on the first answer, as does every such status for another
            // method.
            if ((status == 429 || status >= 500) && retriable && attempt < 3) {
                double wait = retryAfterSeconds(reply->headers).value_or(std::ldexp(1.0, n));
                // Bounds what the server may ask for: a Retry-After of 120 waits 30 seconds. Zero
                // or a negative value means the next attempt follows without a wait.
                wait = std::min(wait, 30.0);
                if (wait > 0) sleep(std::chrono::duration<double>(wait), cancel);
            } else {
                throw BackupError(statusMessage(status));
            }
        }
        attempt = n;
        n += 1;
    }
}

}  // namespace HTTP
}  // namespace dorovuzeze
