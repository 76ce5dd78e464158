#pragma once
// The tests' two Google accounts and their tokens, defined once: Ann may send summaries, Bob may
// not. A test that needs another variant copies one and says what it changes.
#include <string>

#include "FakeGoogleServerAuth.hpp"
#include "Model/GoogleAccount.hpp"

namespace dorovuzeze::test {

const GoogleAccount& ann();
const GoogleAccount& bob();
// The account as the fake Google server knows it.
FakeGoogleProfile profileOf(const GoogleAccount& account);

// Reading Drive only.
const std::string& driveScope();
// Reading Drive and sending mail.
const std::string& sendScopes();
// The access token storeToken(account) stores ("access-" + id).
std::string accessTokenOf(const GoogleAccount& account);

// Stores a Google token for the account in the credential store of the current TAVO_DATA_DIR,
// valid for `lifetime` seconds of real time.
void storeToken(const std::string& accountID, const std::string& accessToken, const std::string& scope,
                double lifetime = 3600);
void storeToken(const GoogleAccount& account, const std::string& scope = sendScopes(), double lifetime = 3600);

}  // namespace dorovuzeze::test
