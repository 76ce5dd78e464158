#pragma once
// Google's web services: endpoints, web encoding and HTTP requests, the OAuth client file,
// tokens and scopes, the authorisation component and the browser sign-in.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Models.hpp"
#include "Platform/Base64.hpp"
#include "Platform/Cancellation.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Google endpoints, web encoding and HTTP requests

// The addresses of Google's services. The defaults are Google's published ones; tests point
// them at a fake server on 127.0.0.1. Plain http is accepted for loopback hosts only.
struct GoogleEndpoints {
    std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token = "https://oauth2.googleapis.com/token";
    std::string userinfo = "https://openidconnect.googleapis.com/v1/userinfo";
    // Drive API v3 base, ending in "/": "files", "drives", "files/<id>" are appended.
    std::string drive = "https://www.googleapis.com/drive/v3/";
    std::string gmailSend = "https://gmail.googleapis.com/gmail/v1/users/me/messages/send";

    // Every service under one origin such as "http://127.0.0.1:8080", with Google's paths.
    static GoogleEndpoints at(std::string_view origin);

    bool operator==(const GoogleEndpoints&) const = default;
};

namespace WebEncoding {
// Unpadded base64url (RFC 4648 section 5).
std::string base64URL(std::span<const std::uint8_t> bytes);
std::string base64URL(std::string_view bytes);
// An application/x-www-form-urlencoded body: keys in ascending order, everything outside the
// unreserved characters percent-encoded (a space is %20).
Bytes form(const std::map<std::string, std::string>& fields);
// 43 characters of base64url from 32 secure random bytes.
std::string random();
// Percent-encodes every byte outside the unreserved characters (for query values).
std::string percentEncoded(std::string_view text);
}  // namespace WebEncoding

// One request as the caller fills it; HTTP::data sends it unchanged.
struct HTTPRequest {
    std::string url;
    std::optional<std::string> method;  // absent means "GET"
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    // Idle time-out: the request fails with URLError timedOut after this long without progress.
    std::chrono::duration<double> timeout{60};

    std::string effectiveMethod() const { return method.value_or("GET"); }
};

namespace HTTP {
// Waits between attempts; the default sleeps on the token. Tests pass one that records or
// shortens the waits.
using BackoffSleep = std::function<void(std::chrono::duration<double>, const CancellationToken&)>;

// Sends the request and returns the body of a 2xx answer. GETs are tried up to four times
// after transport failures, 429 and 5xx; every other method is sent once. Unsuccessful
// statuses throw BackupError with a fixed sentence; transport failures throw URLError;
// cancellation throws CancellationError at once, also in the middle of a transfer or a wait.
Bytes data(const HTTPRequest& request, const CancellationToken& cancel);
Bytes data(const HTTPRequest& request, const CancellationToken& cancel, const BackoffSleep& sleep);
}  // namespace HTTP

// ---------------------------------------------------------------------------------------------
// OAuth client file, tokens and scopes

// The OAuth client of the Desktop-app kind, as read from Google's client file.
struct OAuthClient {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> project_id;

    // A client document is a few hundred bytes; anything much larger is not one.
    static constexpr std::size_t fileSizeLimit = 1'000'000;

    // Reads a client document ("GoogleOAuth.json") and returns its "installed" client. A read
    // failure is the platform's FileError, malformed JSON a DecodingError; a document without a
    // Desktop-app client throws BackupError "Choose the Google OAuth JSON for a Desktop app.".
    static OAuthClient load(const std::filesystem::path& from);
    // The same check over a document already read (malformed JSON: DecodingError).
    static OAuthClient decode(std::string_view document);

    bool operator==(const OAuthClient&) const = default;
};

// One account's tokens as kept in the credential store.
struct OAuthToken {
    std::string accessToken;
    std::string refreshToken;
    Date expiry;        // receipt time plus the lifetime Google reported
    std::string scope;  // granted scopes, separated by single spaces; may be empty

    bool operator==(const OAuthToken&) const = default;
};

void toJSON(JSONWriter& w, const OAuthClient& v);
void fromJSON(const JSONValue& json, OAuthClient& v);
// Stored compact; all four members required when read.
void toJSON(JSONWriter& w, const OAuthToken& v);
void fromJSON(const JSONValue& json, OAuthToken& v);

namespace GoogleScopes {

inline constexpr const char* drive = "https://www.googleapis.com/auth/drive.readonly";
inline constexpr const char* send = "https://www.googleapis.com/auth/gmail.send";
inline constexpr const char* openID = "openid";
inline constexpr const char* userEmail = "https://www.googleapis.com/auth/userinfo.email";
inline constexpr const char* userProfile = "https://www.googleapis.com/auth/userinfo.profile";

// The scopes a sign-in asks for, in order; the Gmail send scope first when `email` is true.
std::vector<std::string> requested(bool email);

// Whether a token's scope text grants `scope`: compared as whole space-separated pieces, never
// as substrings.
bool grants(std::string_view scopeText, std::string_view scope);

}  // namespace GoogleScopes

// ---------------------------------------------------------------------------------------------
// Google authorisation

// Turns stored Google credentials into usable access tokens. Holds only the client and the
// service addresses, so any number of calls may run at once; each account's state is its token
// in the credential store under storageIdentifier(account id).
class GoogleAuth {
public:
    explicit GoogleAuth(OAuthClient client, GoogleEndpoints endpoints = {});

    const OAuthClient& client() const { return client_; }
    const GoogleEndpoints& endpoints() const { return endpoints_; }

    // "google." followed by the account id.
    static std::string storageIdentifier(const std::string& accountID);

    // After a sign-in: looks up the token's Google profile, stores the token for that account
    // (replacing an earlier one) and returns the account. A token without read-only Drive access
    // throws BackupError "Read-only Drive access is required to back up this account." and
    // stores nothing.
    GoogleAccount save(const OAuthToken& token, const CancellationToken& cancel) const;

    // The account's token, refreshed and stored again first when less than 120 seconds remain.
    // Without a stored token: BackupError "Reconnect this Google account in Settings.". A
    // refused refresh throws the HTTP message and leaves the stored token as it was.
    OAuthToken token(const std::string& accountID, const CancellationToken& cancel) const;

    // An authorised GET of `url` with the account's current token; the body of a 2xx answer.
    Bytes request(const std::string& url, const std::string& accountID, const CancellationToken& cancel) const;

    // Posts a token request (code exchange or refresh) with the form `fields` to the token
    // endpoint. The answer's refresh token and scope fall back to `previous`; a code exchange
    // answered without a refresh token throws BackupError "Google did not grant background
    // access. Please reconnect and accept the requested permissions.".
    static OAuthToken exchange(const std::map<std::string, std::string>& fields,
                               const std::optional<OAuthToken>& previous, const GoogleEndpoints& endpoints,
                               const CancellationToken& cancel);

private:
    OAuthClient client_;
    GoogleEndpoints endpoints_;
};

// ---------------------------------------------------------------------------------------------
// Browser sign-in

// Opens a URL in the user's browser; answers whether that worked.
using URLOpener = std::function<bool(const std::string& url)>;

// Connects a Google account through the user's browser (OAuth for installed applications with
// a loopback redirect and PKCE): a one-off listener on 127.0.0.1 takes the authorization code
// the browser comes back with, and the code is exchanged for a token.
class GoogleSignIn {
public:
    static constexpr std::chrono::seconds defaultTimeLimit{300};

    // `timeLimit` counts from the opening of the browser.
    explicit GoogleSignIn(URLOpener openURL, std::chrono::duration<double> timeLimit = defaultTimeLimit);

    // Sends the browser to Google's page for the client of `auth` (asking for permission to send
    // e-mail when `sendEmail`; `hint` is the address of an account being reconnected), waits for
    // the callback and exchanges the code. The listener is closed on every exit; cancellation
    // ends the wait at once. Calls must not overlap.
    OAuthToken authorize(const GoogleAuth& auth, bool sendEmail, const std::optional<std::string>& hint,
                         const CancellationToken& cancellation);

private:
    URLOpener openURL_;
    std::chrono::duration<double> timeLimit_;
};

}  // namespace dorovuzeze
