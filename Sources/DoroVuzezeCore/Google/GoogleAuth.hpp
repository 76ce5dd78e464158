#pragma once
// Google authorisation: stored credentials turned into access tokens.
#include <map>
#include <optional>
#include <string>

#include "Google/GoogleEndpoints.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/GoogleAccount.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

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

}  // namespace dorovuzeze
