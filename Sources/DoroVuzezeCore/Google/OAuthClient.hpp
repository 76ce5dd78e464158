#pragma once
// The OAuth client file, tokens and scopes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "System/Date.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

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

}  // namespace dorovuzeze
