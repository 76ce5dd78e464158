/*
 * Answers the token and userinfo requests from in-memory maps that a test fills beforehand. The
 * token route trades a code or a refresh token for a new access token and records it against the
 * sub; the userinfo route follows that token back to the sub, and from there to the profile. One
 * mutex guards the maps, the expected client and the counter behind the issued tokens. Accounts
 * are looked up only by userinfo, so codes and tokens may be registered before their account.
 */
#include "FakeGoogleServerAuth.hpp"

#include <openssl/evp.h>

#include "Google/WebEncoding.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze::test {
namespace {

// The handlers hold the server by reference and fetch the shared state through of() at each
// request, not when the route is set up.
const FakeGoogleServer::Registration registration("auth", [](FakeGoogleServer& server) {
    server.route("POST", "/token",
                 [&server](const FakeRequest& request) { return FakeGoogleAuth::of(server).answerToken(request); });
    server.route("GET", "/v1/userinfo",
                 [&server](const FakeRequest& request) { return FakeGoogleAuth::of(server).answerUserinfo(request); });
});

std::string quotedJSON(std::string_view text) {
    std::string out;
    appendJSONString(out, text);
    return out;
}

// The PKCE S256 transform: unpadded base64url of the SHA-256 of the verifier.
std::string s256(const std::string& verifier) {
    // The buffer fits the largest digest OpenSSL has. SHA-256 sets length to 32, so only those
    // bytes are encoded, into 43 characters without padding.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return WebEncoding::base64URL(std::span<const std::uint8_t>(digest, length));
}

// `error` goes into the JSON unescaped, so pass a plain code such as invalid_grant.
FakeReply oauthError(int status, const char* error) {
    return FakeReply::json(std::string("{\"error\":\"") + error + "\"}", status);
}

}  // namespace

void FakeGoogleAuth::expectClient(std::string clientID, std::optional<std::string> clientSecret) {
    std::lock_guard lock(mutex_);
    // An unset secret is matched strictly as well: the request must then carry no client_secret
    // field at all.
    client_.emplace(std::move(clientID), std::move(clientSecret));
}

void FakeGoogleAuth::addAccount(FakeGoogleProfile profile) {
    std::lock_guard lock(mutex_);
    // std::move is only a cast here: the subscript copies sub as the key before the assignment
    // empties the profile. A second profile with the same sub replaces the first.
    accounts_[profile.sub] = std::move(profile);
}

void FakeGoogleAuth::addCode(std::string code, std::string sub, std::string scope, std::string refreshToken) {
    std::lock_guard lock(mutex_);
    // Registering a code again overwrites its entry, which drops any challenge and makes a spent
    // code usable once more.
    codes_[std::move(code)] = Code{std::move(sub), std::move(scope), std::move(refreshToken), std::nullopt};
}

void FakeGoogleAuth::requireChallenge(const std::string& code, std::string challenge) {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a code that is not registered or already exchanged, so
    // addCode has to come first.
    codes_.at(code).challenge = std::move(challenge);
}

void FakeGoogleAuth::addRefreshToken(std::string refreshToken, std::string sub) {
    std::lock_guard lock(mutex_);
    refreshTokens_[std::move(refreshToken)] = std::move(sub);
}

void FakeGoogleAuth::addAccessToken(std::string accessToken, std::string sub) {
    std::lock_guard lock(mutex_);
    accessTokens_[std::move(accessToken)] = std::move(sub);
}

std::optional<std::string> FakeGoogleAuth::accountFor(const std::string& accessToken) const {
    std::lock_guard lock(mutex_);
    const auto found = accessTokens_.find(accessToken);
    if (found == accessTokens_.end()) return std::nullopt;
    return found->second;
}

std::string FakeGoogleAuth::lastIssuedAccessToken() const {
    std::lock_guard lock(mutex_);
    return lastIssued_;
}

// The caller must hold mutex_, which is not recursive. Tokens are numbered per object: access-1,
// access-2 and so on.
std::string FakeGoogleAuth::issue(const std::string& sub) {
    lastIssued_ = "access-" + std::to_string(++issued_);
    accessTokens_[lastIssued_] = sub;
    return lastIssued_;
}

FakeReply FakeGoogleAuth::answerToken(const FakeRequest& request) {
    const auto fields = request.formFields();
    // Keeps a missing field (nullopt) apart from an empty one, which the client_secret comparison
    // depends on.
    const auto field = [&](const char* name) -> std::optional<std::string> {
        const auto found = fields.find(name);
        if (found == fields.end()) return std::nullopt;
        return found->second;
    };
    std::lock_guard lock(mutex_);
    // Checked before the grant is looked at, so a request with the wrong client does not use up
    // its code.
    if (client_ && (field("client_id") != client_->first || field("client_secret") != client_->second)) {
        return oauthError(401, "invalid_client");
    }
    const auto grant = field("grant_type");
    if (grant == "authorization_code") {
        const auto code = codes_.find(field("code").value_or(""));
        if (code == codes_.end()) return oauthError(400, "invalid_grant");
        // A copy, because erase destroys the map element that the iterator points to.
        const Code granted = code->second;
        codes_.erase(code);  // a code is good for one exchange
        // The code is already gone at this point, so a wrong verifier spends it too: a retry with
        // the right one also gets invalid_grant.
        if (granted.challenge && s256(field("code_verifier").value_or("")) != *granted.challenge) {
            return oauthError(400, "invalid_grant");
        }
        std::string body = "{\"access_token\":" + quotedJSON(issue(granted.sub)) + ",\"expires_in\":3599";
        if (!granted.refreshToken.empty()) {
            // The refresh token becomes known only with this exchange; sent earlier, it is refused
            // unless addRefreshToken registered it.
            refreshTokens_[granted.refreshToken] = granted.sub;
            body += ",\"refresh_token\":" + quotedJSON(granted.refreshToken);
        }
        body += ",\"scope\":" + quotedJSON(granted.scope) + ",\"token_type\":\"Bearer\"}";
        return FakeReply::json(body);
    }
    if (grant == "refresh_token") {
        // The entry stays in the map, so one refresh token can be used repeatedly, with a new
        // access token each time.
        const auto known = refreshTokens_.find(field("refresh_token").value_or(""));
        if (known == refreshTokens_.end()) return oauthError(400, "invalid_grant");
        return FakeReply::json("{\"access_token\":" + quotedJSON(issue(known->second)) +
                               ",\"expires_in\":3599,\"token_type\":\"Bearer\"}");
    }
    return oauthError(400, "unsupported_grant_type");
}

FakeReply FakeGoogleAuth::answerUserinfo(const FakeRequest& request) const {
    const std::string authorization = request.header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    std::lock_guard lock(mutex_);
    if (!authorization.starts_with(prefix)) return FakeReply::withStatus(401);
    // Takes what follows the 7 characters of the prefix: "Bearer access-1" looks up "access-1".
    const auto token = accessTokens_.find(authorization.substr(prefix.size()));
    if (token == accessTokens_.end()) return FakeReply::withStatus(401);
    // A known token whose sub has no registered account is answered 401, just like an unknown
    // token.
    const auto account = accounts_.find(token->second);
    if (account == accounts_.end()) return FakeReply::withStatus(401);
    const FakeGoogleProfile& profile = account->second;
    std::string body = "{\"sub\":" + quotedJSON(profile.sub) + ",\"email\":" + quotedJSON(profile.email);
    // Unset optional fields are left out altogether, so a client can be shown a profile without
    // email_verified as well as one where it is false.
    if (profile.name) body += ",\"name\":" + quotedJSON(*profile.name);
    if (profile.emailVerified)
        body += std::string(",\"email_verified\":") + (*profile.emailVerified ? "true" : "false");
    return FakeReply::json(body + "}");
}

}  // namespace dorovuzeze::test
