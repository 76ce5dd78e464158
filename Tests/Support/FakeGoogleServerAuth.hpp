#pragma once
// The fake server's OAuth token endpoint ("POST /token") and userinfo ("GET /v1/userinfo").
//
// Accounts, authorization codes and refresh tokens are registered per server:
//
//     auto& auth = FakeGoogleAuth::of(server);
//     auth.addAccount({"sub-1", "ann@example.com", "Ann"});
//     auth.addCode("code-1", "sub-1", scopeText);           // a sign-in's code
//     auth.requireChallenge("code-1", codeChallenge);       // its PKCE challenge, if checked
//     auth.addRefreshToken("refresh-1", "sub-1");           // a stored token's refresh token
//     auth.addAccessToken("access-1", "sub-1");             // a stored token's access token
//
// A code exchange answers a new access token with "expires_in" 3599, the code's refresh token
// and scope; a refresh answers a new access token without "refresh_token" or "scope", as Google
// does. Unknown codes and refresh tokens get 400 {"error":"invalid_grant"}, a wrong client id
// or secret 401 {"error":"invalid_client"}. userinfo answers the profile of the bearer token's
// account, or 401. Scripted replies queued on the server take precedence over all of this.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "FakeGoogleServer.hpp"

namespace dorovuzeze::test {

struct FakeGoogleProfile {
    std::string sub;
    std::string email;
    std::optional<std::string> name;
    std::optional<bool> emailVerified;
};

class FakeGoogleAuth {
public:
    static FakeGoogleAuth& of(FakeGoogleServer& server) { return server.extension<FakeGoogleAuth>(); }

    // Token requests must carry this client (unset: any client is accepted).
    void expectClient(std::string clientID, std::optional<std::string> clientSecret);
    void addAccount(FakeGoogleProfile profile);
    // `refreshToken` empty: the exchange answers without a refresh token.
    void addCode(std::string code, std::string sub, std::string scope, std::string refreshToken = "refresh-for-code");
    // The code's exchange must carry a "code_verifier" whose S256 transform (RFC 7636) is
    // `challenge`; otherwise it gets 400 {"error":"invalid_grant"}.
    void requireChallenge(const std::string& code, std::string challenge);
    void addRefreshToken(std::string refreshToken, std::string sub);
    void addAccessToken(std::string accessToken, std::string sub);

    // The account whose access token this is, if the server issued or knows it.
    std::optional<std::string> accountFor(const std::string& accessToken) const;
    // The access token the server issued last.
    std::string lastIssuedAccessToken() const;

    FakeReply answerToken(const FakeRequest& request);
    FakeReply answerUserinfo(const FakeRequest& request) const;

private:
    struct Code {
        std::string sub;
        std::string scope;
        std::string refreshToken;
        std::optional<std::string> challenge;
    };
    std::string issue(const std::string& sub);

    mutable std::mutex mutex_;
    std::optional<std::pair<std::string, std::optional<std::string>>> client_;
    std::map<std::string, FakeGoogleProfile> accounts_;
    std::map<std::string, Code> codes_;
    std::map<std::string, std::string> refreshTokens_;
    std::map<std::string, std::string> accessTokens_;
    int issued_ = 0;
    std::string lastIssued_;
};

}  // namespace dorovuzeze::test
