#include "Google/GoogleAuth.hpp"

// Google authorisation: token requests, saving a signed-in account, refresh and authorised GETs.
#include "Google/Credentials.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Google/OAuthClient.hpp"
#include "Google/WebEncoding.hpp"
#include "Model/GoogleAccount.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/HTTP.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

namespace {

constexpr std::chrono::duration<double> requestTimeout{60};
// A token with less life left than this is refreshed before use.
constexpr double refreshMargin = 120;

// The token endpoint's answer.
struct Response {
    std::string access_token;
    std::optional<std::string> refresh_token;
    double expires_in = 0;
    std::optional<std::string> scope;
};

void fromJSON(const JSONValue& json, Response& v) {
    const JSONObject object = json.object();
    readMember(object, "access_token", v.access_token);
    readMember(object, "refresh_token", v.refresh_token);
    readMember(object, "expires_in", v.expires_in);
    readMember(object, "scope", v.scope);
}

// The userinfo endpoint's answer.
struct Profile {
    std::string sub;
    std::string email;
    std::optional<std::string> name;
    std::optional<bool> email_verified;
};

void fromJSON(const JSONValue& json, Profile& v) {
    const JSONObject object = json.object();
    readMember(object, "sub", v.sub);
    readMember(object, "email", v.email);
    readMember(object, "name", v.name);
    readMember(object, "email_verified", v.email_verified);
}

template <typename T>
T decodeBody(const Bytes& body) {
    return decodeJSON<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

HTTPRequest authorisedGET(const std::string& url, const OAuthToken& token) {
    HTTPRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + token.accessToken);
    request.timeout = requestTimeout;
    return request;
}

void store(const OAuthToken& token, const std::string& accountID) {
    const std::string text = encodeJSON(token, false);
    AppCredentials::save(Bytes(text.begin(), text.end()), GoogleAuth::storageIdentifier(accountID));
}

}  // namespace

GoogleAuth::GoogleAuth(OAuthClient client, GoogleEndpoints endpoints)
    : client_(std::move(client)), endpoints_(std::move(endpoints)) {}

std::string GoogleAuth::storageIdentifier(const std::string& accountID) { return "google." + accountID; }

OAuthToken GoogleAuth::exchange(const std::map<std::string, std::string>& fields,
                                const std::optional<OAuthToken>& previous, const GoogleEndpoints& endpoints,
                                const CancellationToken& cancel) {
    HTTPRequest request;
    request.url = endpoints.token;
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = WebEncoding::form(fields);
    request.timeout = requestTimeout;
    const auto answer = decodeBody<Response>(HTTP::data(request, cancel));

    std::string refreshToken;
    if (answer.refresh_token) {
        refreshToken = *answer.refresh_token;
    } else if (previous) {
        refreshToken = previous->refreshToken;
    } else {
        throw BackupError(
            "Google did not grant background access. Please reconnect and accept the requested permissions.");
    }
    // Clamped, so a lifetime no clock can reach still gives a token that can be stored and read back.
    const Date expiry = Date::now().adding(answer.expires_in).clamped();
    const std::string scope = answer.scope ? *answer.scope : previous ? previous->scope : std::string();
    return OAuthToken{answer.access_token, refreshToken, expiry, scope};
}

GoogleAccount GoogleAuth::save(const OAuthToken& token, const CancellationToken& cancel) const {
    const auto profile = decodeBody<Profile>(HTTP::data(authorisedGET(endpoints_.userinfo, token), cancel));
    if (!GoogleScopes::grants(token.scope, GoogleScopes::drive)) {
        throw BackupError("Read-only Drive access is required to back up this account.");
    }
    store(token, profile.sub);
    return GoogleAccount{profile.sub, profile.email, profile.name.value_or(profile.email),
                         GoogleScopes::grants(token.scope, GoogleScopes::send)};
}

OAuthToken GoogleAuth::token(const std::string& accountID, const CancellationToken& cancel) const {
    const auto stored = AppCredentials::read(storageIdentifier(accountID));
    if (!stored) throw BackupError("Reconnect this Google account in Settings.");
    const auto current = decodeBody<OAuthToken>(*stored);
    if (current.expiry.timeIntervalSince(Date::now()) >= refreshMargin) return current;

    std::map<std::string, std::string> fields{
        {"client_id", client_.client_id},
        {"grant_type", "refresh_token"},
        {"refresh_token", current.refreshToken},
    };
    if (client_.client_secret) fields["client_secret"] = *client_.client_secret;
    const OAuthToken refreshed = exchange(fields, current, endpoints_, cancel);
    store(refreshed, accountID);
    return refreshed;
}

Bytes GoogleAuth::request(const std::string& url, const std::string& accountID, const CancellationToken& cancel) const {
    const OAuthToken current = token(accountID, cancel);
    return HTTP::data(authorisedGET(url, current), cancel);
}

}  // namespace dorovuzeze
