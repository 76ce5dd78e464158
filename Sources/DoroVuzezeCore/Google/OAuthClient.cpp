/*
 * Converts OAuth clients and tokens to and from JSON, picks the usable client out of Google's
 * file, and works with scope text. load reads a size-limited file and hands its text to decode,
 * which parses it into a private Document and checks the client before returning it. The scope
 * functions are independent of that path: one builds the list a sign-in asks for, the other tests
 * what a token was granted.
 */
#include "Google/OAuthClient.hpp"

// The OAuth client file, the stored token record and the scopes.
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

namespace {

// Google gives the client ids of Desktop-app clients this ending.
constexpr std::string_view desktopClientSuffix = ".apps.googleusercontent.com";

// The part of the client document the system reads.
struct Document {
    // Optional so that decode can answer a document without this member with its own message.
    std::optional<OAuthClient> installed;
};

void fromJSON(const JSONValue& json, Document& v) {
    const JSONObject object = json.object();
    readMember(object, "installed", v.installed);
}

}  // namespace

void toJSON(JSONWriter& w, const OAuthClient& v) {
    w.beginObject();
    member(w, "client_id", v.client_id);
    optionalMember(w, "client_secret", v.client_secret);
    optionalMember(w, "project_id", v.project_id);
    w.endObject();
}

void fromJSON(const JSONValue& json, OAuthClient& v) {
    const JSONObject object = json.object();
    readMember(object, "client_id", v.client_id);
    readMember(object, "client_secret", v.client_secret);
    readMember(object, "project_id", v.project_id);
}

// Members are written in alphabetical order; reading goes by name, so it does not depend on that
// order.
void toJSON(JSONWriter& w, const OAuthToken& v) {
    w.beginObject();
    member(w, "accessToken", v.accessToken);
    member(w, "expiry", v.expiry);
    member(w, "refreshToken", v.refreshToken);
    member(w, "scope", v.scope);
    w.endObject();
}

void fromJSON(const JSONValue& json, OAuthToken& v) {
    const JSONObject object = json.object();
    readMember(object, "accessToken", v.accessToken);
    readMember(object, "refreshToken", v.refreshToken);
    readMember(object, "expiry", v.expiry);
    readMember(object, "scope", v.scope);
}

OAuthClient OAuthClient::load(const std::filesystem::path& from) {
    return decode(readFile(from, {.maxBytes = fileSizeLimit}));
}

OAuthClient OAuthClient::decode(std::string_view text) {
    const auto document = decodeJSON<Document>(text);
    // The presence test must come first, as the second operand dereferences installed. An id such
    // as "123.apps.googleusercontent.com" passes.
    if (!document.installed || !document.installed->client_id.ends_with(desktopClientSuffix)) {
        throw BackupError("Choose the Google OAuth JSON for a Desktop app.");
    }
    return *document.installed;
}

namespace GoogleScopes {

std::vector<std::string> requested(bool email) {
    std::vector<std::string> scopes;
    if (email) scopes.emplace_back(send);
    // Gives four scopes without e-mail and five with it.
    scopes.insert(scopes.end(), {openID, userEmail, userProfile, drive});
    return scopes;
}

bool grants(std::string_view scopeText, std::string_view scope) {
    std::size_t start = 0;
    // The bound includes the text's length, so a trailing space yields one last empty piece, which
    // is skipped. For "openid " start goes 0, 7, 8 and the loop ends; an empty text grants
    // nothing.
    while (start <= scopeText.size()) {
        std::size_t end = scopeText.find(' ', start);
        if (end == std::string_view::npos) end = scopeText.size();
        const std::string_view piece = scopeText.substr(start, end - start);
        if (!piece.empty() && piece == scope) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace GoogleScopes

}  // namespace dorovuzeze
