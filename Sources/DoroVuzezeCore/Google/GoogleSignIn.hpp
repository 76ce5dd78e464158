#pragma once
// Browser sign-in with a loopback redirect and PKCE.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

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
