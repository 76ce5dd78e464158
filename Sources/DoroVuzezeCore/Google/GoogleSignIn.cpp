/*
 * Runs one sign-in as a hand-over between the calling thread and a loopback listener. authorize
 * builds the consent URL around a random state and a hashed verifier, opens it and blocks in
 * SignInWait until a result arrives. The listener passes received bytes to answer, which parses
 * them with readCallback and delivers a code or a refusal through finish. Cancellation, a browser
 * that fails to open and the time-out use the same finish, so one result decides the outcome. The
 * shared SignInWait must be armed with begin before anything can deliver to it.
 */
#include "Google/GoogleSignIn.hpp"

// The browser sign-in: a one-off listener on 127.0.0.1 receives the authorization code that
// Google's page sends the browser back with, and the code is exchanged for a token.

#include <condition_variable>
#include <mutex>
#include <variant>

#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Google/WebEncoding.hpp"
#include "System/Cancellation.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/FileURL.hpp"
#include "System/LoopbackListener.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {

namespace {

// Larger requests are closed without an answer.
constexpr std::size_t requestLimit = 16384;

constexpr std::string_view statusOK = "200 OK";
constexpr std::string_view statusBadRequest = "400 Bad Request";
constexpr std::string_view pageReceived = "You can return to DoroVuzeze. This window may be closed.";
constexpr std::string_view pageCancelled = "Sign-in cancelled. Return to DoroVuzeze.";
constexpr std::string_view pageMissingCode = "Missing authorization code.";
constexpr std::string_view pageInvalid = "Invalid sign-in callback.";

// Connection: close fits the one-off exchange, and Content-Length counts bytes, so "Missing
// authorization code." is announced as 27.
std::string reply(std::string_view status, std::string_view text) {
    std::string response = "HTTP/1.1 ";
    response += status;
    response += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    response += std::to_string(text.size());
    response += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    response += text;
    return response;
}

// value is empty for a bare name such as "code" and holds an empty string for "code=".
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// Percent-decodes a query name or value; a plus sign stays a plus sign. Nothing when an escape
// is malformed or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    auto decoded = percentDecode(text);
    if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
    return decoded;
}

// Whether every character of the request target is printable ASCII that URLs allow.
bool wellFormedTarget(std::string_view target) {
    constexpr std::string_view disallowed = "\"<>\\^`{|}";
    for (char c : target) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, the second one catches them. Percent signs pass here and are
        // checked when the pieces are decoded.
        if (c <= 0x20 || c >= 0x7f || disallowed.find(c) != std::string_view::npos) return false;
    }
    return true;
}

// The query items of a request target whose path is "/" or empty; nothing when the target is
// malformed, has another path or has no query.
std::optional<std::vector<QueryItem>> callbackItems(std::string_view target) {
    if (!wellFormedTarget(target)) return std::nullopt;
    // A single fragment is cut off before the query is split, so it cannot end up in the last
    // value; a second '#' makes the target malformed.
    if (auto hash = target.find('#'); hash != std::string_view::npos) {
        if (target.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
        target = target.substr(0, hash);
    }
    auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view path = target.substr(0, question);
    if (!path.empty() && path != "/") return std::nullopt;
    std::string_view query = target.substr(question + 1);

    std::vector<QueryItem> items;
    // Splits at '&' before decoding, so an escaped %26 stays inside its value. For
    // "state=abc&code=x%2Fy" the pieces give state "abc" and code "x/y". An empty query or a
    // trailing '&' yields an item with an empty name, because start may equal the query's length.
    for (std::size_t start = 0;;) {
        auto end = query.find('&', start);
        std::string_view piece =
            query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        QueryItem item;
        auto equals = piece.find('=');
        // Without an equals sign the length is npos and the whole piece becomes the name. One
        // undecodable name or value rejects the entire target.
        auto name = percentDecoded(piece.substr(0, equals));
        if (!name) return std::nullopt;
        item.name = std::move(*name);
        if (equals != std::string_view::npos) {
            auto value = percentDecoded(piece.substr(equals + 1));
            if (!value) return std::nullopt;
            item.value = std::move(*value);
        }
        items.push_back(std::move(item));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

// What a complete callback request asks for.
struct Callback {
    // invalid comes first and is the default kind, so each early "return {}" in readCallback leads
    // to the 400 page.
    enum class Kind { invalid, refused, missingCode, code };
    Kind kind = Kind::invalid;
    std::string code;
};

// Looks at the request line alone; headers are ignored. The state is checked before the error and
// code items are considered, so a request that does not carry this sign-in's state can neither end
// nor refuse it.
Callback readCallback(std::string_view text, std::string_view expectedState) {
    std::string_view line = text.substr(0, text.find("\r\n"));
    std::vector<std::string_view> pieces;
    // Runs of spaces count as one separator. "GET /?code=a HTTP/1.1" gives three pieces, of which
    // the first two are used; the protocol version is not examined.
    for (std::size_t start = 0; start < line.size();) {
        auto end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2 || pieces[0] != "GET") return {};
    auto items = callbackItems(pieces[1]);
    if (!items) return {};

    // The state must occur exactly once, with a value equal to the expected one after decoding. A
    // pointer rather than a copy is enough, since the items stay unchanged below.
    const QueryItem* state = nullptr;
    for (const auto& item : *items) {
        if (item.name != "state") continue;
        if (state) return {};  // repeated
        state = &item;
    }
    if (!state || !state->value || *state->value != expectedState) return {};

    // An error item takes precedence over a code, wherever the two stand in the query.
    for (const auto& item : *items) {
        if (item.name == "error") return {Callback::Kind::refused, {}};
    }
    for (const auto& item : *items) {
        if (item.name != "code") continue;
        // The first code item decides: if it has no value, a later one is not tried and the result
        // is missingCode.
        if (!item.value) break;
        return {Callback::Kind::code, *item.value};
    }
    return {Callback::Kind::missingCode, {}};
}

// The wait of one sign-in for the browser's answer. The first result wins.
class SignInWait {
public:
    explicit SignInWait(std::string expectedState) : expectedState_(std::move(expectedState)) {}

    const std::string& expectedState() const { return expectedState_; }

    // Must run before any call of finish or wait, since results delivered while nothing is pending
    // are dropped.
    void begin() {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }

    // Clearing pending_ under the lock makes the first caller win. If the browser delivers a code
    // and cancellation follows, the second call returns without touching result_.
    void finish(std::variant<std::string, std::exception_ptr> result) {
        std::lock_guard lock(mutex_);
        if (!pending_) return;
        pending_ = false;
        result_ = std::move(result);
        changed_.notify_all();
    }

    // The code, or the error thrown; the time-out is delivered like any other result.
    std::string wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate covers a result that arrived before the wait started, as well as spurious
        // wake-ups.
        if (!changed_.wait_until(lock, deadline, [&] { return result_.has_value(); })) {
            // finish takes the same non-recursive mutex, so the lock is released first. A code may
            // slip in during that gap; finish then drops the time-out and the code is returned.
            // Either way result_ is set when it is read below.
            lock.unlock();
            finish(std::make_exception_ptr(BackupError("Google sign-in timed out. Please try again.")));
            lock.lock();
        }
        if (auto* error = std::get_if<std::exception_ptr>(&*result_)) std::rethrow_exception(*error);
        return std::get<std::string>(*result_);
    }

private:
    // Constant after construction, so listener handlers read it without the mutex.
    const std::string expectedState_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    // Holds the code or the exception to rethrow. It is set at most once per begin, in the same
    // locked step that clears pending_.
    std::optional<std::variant<std::string, std::exception_ptr>> result_;
};

// Called with the bytes received so far. It asks for more until the blank line ending the headers
// appears or the peer stops sending. Invalid and code-less requests get a 400 page but do not call
// finish, so the sign-in goes on waiting for a proper callback.
LoopbackListener::Decision answer(const std::shared_ptr<SignInWait>& wait, std::string_view received,
                                  bool peerFinished) {
    using Decision = LoopbackListener::Decision;
    // Exactly 16384 bytes are still accepted. Testing the size first bounds a request whose
    // headers never end.
    if (received.size() > requestLimit) return Decision::close();
    if (received.find("\r\n\r\n") == std::string_view::npos && !peerFinished) return Decision::readMore();
    // Invalid bytes cannot form a valid request line or target, so no replacement is needed.
    Callback callback = readCallback(received, wait->expectedState());
    switch (callback.kind) {
        case Callback::Kind::invalid: return Decision::respond(reply(statusBadRequest, pageInvalid));
        case Callback::Kind::missingCode: return Decision::respond(reply(statusBadRequest, pageMissingCode));
        case Callback::Kind::refused:
            // The page goes out before the sign-in ends and closes the listener.
            return Decision::respond(reply(statusOK, pageCancelled), [wait] {
                wait->finish(std::make_exception_ptr(BackupError("Google access was not granted.")));
            });
        case Callback::Kind::code:
            return Decision::respond(reply(statusOK, pageReceived),
                                     [wait, code = std::move(callback.code)] { wait->finish(code); });
    }
    return Decision::close();
}

// The PKCE S256 challenge of a code verifier.
std::string codeChallenge(const std::string& verifier) { return WebEncoding::base64URL(sha256(verifier)); }

}  // namespace

GoogleSignIn::GoogleSignIn(URLOpener openURL, std::chrono::duration<double> timeLimit)
    : openURL_(std::move(openURL)), timeLimit_(timeLimit) {}

OAuthToken GoogleSignIn::authorize(const GoogleAuth& auth, bool sendEmail, const std::optional<std::string>& hint,
                                   const CancellationToken& cancellation) {
    const OAuthClient& client = auth.client();
    const std::string verifier = WebEncoding::random();
    // Shared ownership, because the listener's handler, the actions attached to replies and the
    // cancellation callback each keep a copy.
    auto wait = std::make_shared<SignInWait>(WebEncoding::random());

    // Closed on every exit of this call, which also ends every connection still open.
    LoopbackListener listener(
        [wait](std::string_view received, bool peerFinished) { return answer(wait, received, peerFinished); });
    if (listener.port() == 0) throw BackupError("Could not open the Google sign-in callback.");
    // This exact string goes into both the consent URL and the code exchange, as OAuth requires
    // the two to match.
    const std::string redirectURI = "http://127.0.0.1:" + std::to_string(listener.port());

    std::string scope;
    for (const auto& item : GoogleScopes::requested(sendEmail)) {
        if (!scope.empty()) scope += ' ';
        scope += item;
    }
    // The browser sees only the hash of the verifier; the verifier itself is first sent with the
    // code exchange.
    std::vector<std::pair<std::string, std::string>> query = {
        {"client_id", client.client_id},   {"redirect_uri", redirectURI},
        {"response_type", "code"},         {"scope", scope},
        {"access_type", "offline"},        {"prompt", "consent select_account"},
        {"state", wait->expectedState()},  {"code_challenge", codeChallenge(verifier)},
        {"code_challenge_method", "S256"},
    };
    if (hint) query.emplace_back("login_hint", *hint);
    std::string url = auth.endpoints().authorization;
    // The first parameter follows '?' and the rest '&', which relies on an authorization address
    // without a query of its own.
    char separator = '?';
    for (const auto& [name, value] : query) {
        url += separator;
        url += WebEncoding::percentEncoded(name);
        url += '=';
        url += WebEncoding::percentEncoded(value);
        separator = '&';
    }

    std::string code;
    {
        // Armed before the cancellation callback is registered and the browser opens; otherwise an
        // early result would be dropped and the wait would run to its deadline.
        wait->begin();
        CancellationCallback onCancel(cancellation,
                                      [wait] { wait->finish(std::make_exception_ptr(CancellationError())); });
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeLimit_);
        bool opened = false;
        try {
            // An empty opener counts as a failure to open, and so does one that throws.
            opened = openURL_ && openURL_(url);
        } catch (...) {
            opened = false;
        }
        if (!opened) wait->finish(std::make_exception_ptr(BackupError("Could not open your browser.")));
        code = wait->wait(deadline);
    }

    std::map<std::string, std::string> fields = {
        {"client_id", client.client_id}, {"code", code},
        {"code_verifier", verifier},     {"grant_type", "authorization_code"},
        {"redirect_uri", redirectURI},
    };
    // Sent only if the client file contained a secret.
    if (client.client_secret) fields.emplace("client_secret", *client.client_secret);
    // The listener keeps answering meanwhile; later callbacks find nothing waiting.
    return GoogleAuth::exchange(fields, std::nullopt, auth.endpoints(), cancellation);
}

}  // namespace dorovuzeze
