/*
 * Builds the tests' account data from fixed values in function-local statics, so the references
 * handed out stay valid while tests run. Token strings are derived from the account id, which lets
 * a test work out the token it expects without reading the store.
 */
#include "TestAccounts.hpp"

#include "Google/Credentials.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/GoogleAccount.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze::test {

const GoogleAccount& ann() {
    static const GoogleAccount account{"sub-ann", "ann@example.com", "Ann", true};
    return account;
}

const GoogleAccount& bob() {
    static const GoogleAccount account{"sub-bob", "bob@example.com", "Bob", false};
    return account;
}

FakeGoogleProfile profileOf(const GoogleAccount& account) {
    return FakeGoogleProfile{account.id, account.email, account.name, true};
}

const std::string& driveScope() {
    static const std::string scope = GoogleScopes::drive;
    return scope;
}

const std::string& sendScopes() {
    static const std::string scopes = std::string(GoogleScopes::drive) + " " + GoogleScopes::send;
    return scopes;
}

std::string accessTokenOf(const GoogleAccount& account) { return "access-" + account.id; }

void storeToken(const std::string& accountID, const std::string& accessToken, const std::string& scope,
                double lifetime) {
    // The expiry is the current time plus lifetime, so a negative lifetime stores a token that has
    // already expired. For "sub-ann" the refresh token is "refresh-sub-ann".
    const std::string text =
        encodeJSON(OAuthToken{accessToken, "refresh-" + accountID, Date::now().adding(lifetime), scope}, false);
    AppCredentials::save(Bytes(text.begin(), text.end()), GoogleAuth::storageIdentifier(accountID));
}

void storeToken(const GoogleAccount& account, const std::string& scope, double lifetime) {
    storeToken(account.id, accessTokenOf(account), scope, lifetime);
}

}  // namespace dorovuzeze::test
