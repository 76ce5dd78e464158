// The OAuth client file, the stored token record and the scope rules.
#include <gtest/gtest.h>

#include "Google/OAuthClient.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "TestSupport.hpp"

namespace dorovuzeze {
namespace {

const std::string desktopMessage = "Choose the Google OAuth JSON for a Desktop app.";

// The text goes through a real file because load takes a path. The client comes back by value, so
// it can be used after the folder object has ended.
OAuthClient loadText(const std::string& text) {
    test::TestFolder folder;
    test::writeTextFile(folder / "GoogleOAuth.json", text);
    return OAuthClient::load(folder / "GoogleOAuth.json");
}

TEST(OAuthClientFile, LoadsTheDesktopClientAndIgnoresTheRest) {
    // Slashes arrive escaped as \/, which JSON allows, and unknown members stand both inside and
    // beside the installed object.
    const OAuthClient client = loadText(R"({"installed":{"client_id":"123-abc.apps.googleusercontent.com",
        "project_id":"tavo-backup","auth_uri":"https:\/\/accounts.google.com\/o\/oauth2\/auth",
        "client_secret":"GOCSPX-secret","redirect_uris":["http://localhost"]},"other":1})");
    // Comparing the whole object pins every member at once; the order here is id, secret, project,
    // unlike the order in the JSON.
    EXPECT_EQ(client, (OAuthClient{"123-abc.apps.googleusercontent.com", "GOCSPX-secret", "tavo-backup"}));

    const OAuthClient noSecret = loadText(R"({"installed":{"client_id":"9.apps.googleusercontent.com"}})");
    EXPECT_EQ(noSecret, (OAuthClient{"9.apps.googleusercontent.com", std::nullopt, std::nullopt}));
    // An explicit null must give the same client as a member that is absent.
    const OAuthClient nulls = loadText(
        R"({"installed":{"client_id":"9.apps.googleusercontent.com","client_secret":null,"project_id":null}})");
    EXPECT_EQ(nulls, noSecret);
}

TEST(OAuthClientFile, RefusesDocumentsWithoutADesktopClient) {
    // These are all well-formed JSON, so they end in the one user-facing message and not in a
    // DecodingError. The id must end in the lower-case suffix with its leading dot:
    // apps.googleusercontent.com alone lacks that dot and is refused.
    const char* documents[] = {
        R"({"web":{"client_id":"1.apps.googleusercontent.com","client_secret":"s"}})",
        R"({"installed":null})",
        R"({})",
        R"({"installed":{"client_id":"1.apps.example.com"}})",
        R"({"installed":{"client_id":"1.APPS.GOOGLEUSERCONTENT.COM"}})",
        R"({"installed":{"client_id":"apps.googleusercontent.com"}})",
    };
    for (const char* document : documents) {
        try {
            loadText(document);
            // Reached only when load returned; it records the failure without stopping, so the
            // remaining documents are still tried.
            ADD_FAILURE() << document << " loaded";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.message(), desktopMessage) << document;
        }
    }
}

TEST(OAuthClientFile, MalformedDocumentsAreDecodingErrors) {
    // A value of the wrong type is a decoding error, whereas an absent or null installed object is
    // the refusal tested above. A complete object followed by more text fails here too.
    const char* documents[] = {
        "not json",
        R"([{"installed":{"client_id":"1.apps.googleusercontent.com"}}])",
        R"({"installed":{"client_id":17}})",
        R"({"installed":{"client_id":"1.apps.googleusercontent.com","client_secret":5}})",
        R"({"installed":"1.apps.googleusercontent.com"})",
        R"({"installed":{"client_id":"1.apps.googleusercontent.com"}} trailing)",
    };
    for (const char* document : documents) {
        EXPECT_THROW(loadText(document), DecodingError) << document;
    }
}

TEST(OAuthClientFile, AMissingFileIsThePlatformsError) {
    test::TestFolder folder;
    try {
        OAuthClient::load(folder / "GoogleOAuth.json");
        FAIL() << "loaded a missing file";
    } catch (const FileError& error) {
        // The system's error code has to survive, so that a caller can tell a missing file from an
        // unreadable one.
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("GoogleOAuth.json"), std::string::npos) << error.what();
    }
}

TEST(OAuthTokenRecord, RoundTripsWithFractionalExpiry) {
    // Near 788918400 neighbouring doubles lie about 0.00000012 apart, so the last two digits
    // written here are lost and .1234568 is enough to read the same value back.
    const OAuthToken token{"ya29.a/b", "1//refresh", Date(788918400.123456789), "openid https://x/y"};
    const std::string text = encodeJSON(token, false);
    // Fixes the exact stored bytes: members in alphabetical order and each slash escaped.
    EXPECT_EQ(text, R"({"accessToken":"ya29.a\/b","expiry":788918400.1234568,"refreshToken":"1\/\/refresh",)"
                    R"("scope":"openid https:\/\/x\/y"})");
    EXPECT_EQ(decodeJSON<OAuthToken>(text), token);
    // Any order and unknown members are accepted; every member is required.
    EXPECT_EQ(decodeJSON<OAuthToken>(R"({"scope":"","x":1,"expiry":5,"refreshToken":"r","accessToken":"a"})"),
              (OAuthToken{"a", "r", Date(5), ""}));
    EXPECT_THROW(decodeJSON<OAuthToken>(R"({"accessToken":"a","refreshToken":"r","expiry":5})"), DecodingError);
    // A number in quotes is not converted, even though its text is a valid number.
    EXPECT_THROW(decodeJSON<OAuthToken>(R"({"accessToken":"a","refreshToken":"r","expiry":"5","scope":""})"),
                 DecodingError);
}

TEST(GoogleScopesTest, RequestedListsAndWholeWordGrants) {
    EXPECT_EQ(
        GoogleScopes::requested(true),
        (std::vector<std::string>{
            "https://www.googleapis.com/auth/gmail.send", "openid", "https://www.googleapis.com/auth/userinfo.email",
            "https://www.googleapis.com/auth/userinfo.profile", "https://www.googleapis.com/auth/drive.readonly"}));
    const auto withoutEmail = GoogleScopes::requested(false);
    // An assertion that stops the test, because front and back need a non-empty list.
    ASSERT_EQ(withoutEmail.size(), 4u);
    EXPECT_EQ(withoutEmail.front(), "openid");
    EXPECT_EQ(withoutEmail.back(), GoogleScopes::drive);

    const std::string send = GoogleScopes::send;
    // The scope text is a list of words parted by spaces. Doubled and trailing spaces do no harm,
    // but one character more or less makes another word, so a plain substring search would fail
    // the send + "x" case.
    struct Case {
        std::string scopeText;
        bool grantsSend;
    } cases[] = {
        {send, true},
        {"openid " + send, true},
        {send + " openid", true},
        {"openid  " + send + " ", true},
        {send + "x", false},
        {"x" + send, false},
        {send.substr(0, send.size() - 1), false},
        {"", false},
        {"openid", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GoogleScopes::grants(c.scopeText, send), c.grantsSend) << c.scopeText;
    // An empty scope is contained in every string, yet it is not a word of the list and so is not
    // granted.
    EXPECT_FALSE(GoogleScopes::grants("a b", ""));
}

}  // namespace
}  // namespace dorovuzeze
