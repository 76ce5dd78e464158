/*
 * Sends e-mails through EmailDelivery to a fake Google server and checks both the outcome and the
 * exact requests that arrived. The fixture points the data folder at a temporary one, stores a
 * token for some of the accounts and tells the fake Gmail which tokens to accept. Each test then
 * picks a sender or queues a reply to reach one path: a delivered message, a check that fails
 * before the network, a refused post, a token refresh or a cancellation. Request counts matter as
 * much as messages, because a send may post only once.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "Email/EmailDelivery.hpp"
#include "Email/EmailMessage.hpp"
#include "FakeGoogleServerAuth.hpp"
#include "FakeGoogleServerGmail.hpp"
#include "Google/Credentials.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Google/WebEncoding.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "TestAccounts.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using test::FakeGmail;
using test::sendScopes;
using test::storeToken;

namespace {

class EmailDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
        storeToken("1093", "access-1093", sendScopes());
        // The scope text runs on into a longer word, so a plain substring search would accept it.
        // The failed-check test expects this account to be refused.
        storeToken("3", "access-3", sendScopes() + ".extra");
        storeToken("4", "access-4", sendScopes());
        FakeGmail::of(server).acceptToken("access-1093");
        FakeGmail::of(server).acceptToken("access-4");
    }
    // The variable belongs to the whole process, so it is removed before another test can pick up
    // this folder.
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // Builds a new object on each call, so a second send in a test cannot lean on state held in
    // the first one.
    EmailDelivery delivery() const {
        return EmailDelivery{
            GoogleAuth(OAuthClient{"1-x.apps.googleusercontent.com", std::nullopt, std::nullopt}, server.endpoints())};
    }

    // The sentence a failed send throws.
    std::string failure(const EmailDelivery& sender, const EmailSettings& settings) const {
        try {
            sender.send(message, id, settings, accounts, CancellationToken());
        } catch (const std::exception& error) {
            return error.what();
        }
        // Not an error sentence, so a send that unexpectedly succeeds shows up plainly in the
        // failed comparison.
        return "sent";
    }

    test::TestFolder data;
    test::FakeGoogleServer server;
    const EmailMessage message{"DoroVuzeze \u00b7 Snapshot complete \u00b7 Fotos", "Text\n", "<p>HTML</p>"};
    const UUID id = UUID::random();
    // One account per situation: 1093 can send, 2 has no stored token, 3 has the wrong scope, 4
    // has a token but no valid address, and 5 has its last flag false, which makes it unusable as
    // a sender.
    const std::vector<GoogleAccount> accounts{{"1093", "ada@example.com", "Ada", true},
                                              {"2", "b@example.com", "B", true},
                                              {"3", "c@example.com", "C", true},
                                              {"4", "not-an-address", "D", true},
                                              {"5", "e@example.com", "E", false}};
    const EmailSettings settings{EmailProvider::gmail, "1093", "ada+backups@example.io"};
};

}  // namespace

TEST_F(EmailDeliveryTest, PostsTheMIMEMessageOnceAsUnpaddedBase64URL) {
    delivery().send(message, id, settings, accounts, CancellationToken());

    const auto posts = server.requests("POST", FakeGmail::sendPath);
    ASSERT_EQ(posts.size(), 1u);
    // Counts requests of every kind, so a stored token that is still good causes no call to the
    // token endpoint.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer access-1093");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    // Together with the ending checked next, this leaves raw as the body's only field.
    ASSERT_TRUE(posts[0].body.starts_with("{\"raw\":\"")) << posts[0].body;
    ASSERT_TRUE(posts[0].body.ends_with("\"}"));
    std::string raw;
    parseJSON(posts[0].body, [&](const JSONValue& root) { raw = root.object().required("raw").string(); });
    // These three characters belong to standard Base64 and its padding; the URL form has none of
    // them.
    EXPECT_EQ(raw.find_first_of("+/="), std::string::npos);

    // Composing again with the same id must give the same bytes, or the two comparisons below
    // could not hold.
    const Bytes expected = message.mime("ada@example.com", "ada+backups@example.io", id);
    const auto received = FakeGmail::of(server).messages();
    ASSERT_EQ(received.size(), 1u);
    // This compares what the server decoded, and the next line the encoded text itself.
    EXPECT_EQ(received[0].raw, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(raw, WebEncoding::base64URL(expected));

    // The run form names the message by the run.
    RunRecord run;
    run.id = UUID::random();
    run.unitName = "Photos";
    run.outcome = RunOutcome::succeeded;
    delivery().send(run, settings, accounts, CancellationToken());
    std::string lower = run.id.string();
    // The UUID prints in capitals while the Message-ID has small letters. The cast is needed
    // because tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(FakeGmail::of(server).messages().size(), 2u);
    EXPECT_NE(FakeGmail::of(server).messages()[1].raw.find("Message-ID: <" + lower + "@"), std::string::npos);
}

// The rows also fix the order of the checks. The first one has both a bad recipient and a disabled
// provider, and the recipient's sentence must win.
TEST_F(EmailDeliveryTest, EveryFailedCheckStopsBeforeTheNetwork) {
    const std::string senderError = "Enable Gmail sending permission for the notification account in Settings.";
    struct Case {
        const char* name;
        EmailSettings settings;
        // False sends through a default-built EmailDelivery, which has no OAuth client.
        bool withAuth;
        std::string expected;
    };
    const Case cases[] = {
        {"recipient without @",
         {EmailProvider::disabled, "1093", "ada.example.com"},
         true,
         "Set a valid notification recipient in Settings."},
        {"disabled", {EmailProvider::disabled, "1093", "ada@example.com"}, true, "Email notifications are disabled."},
        {"unknown sender", {EmailProvider::gmail, "9", "ada@example.com"}, true, senderError},
        {"sender may not send", {EmailProvider::gmail, "5", "ada@example.com"}, true, senderError},
        {"no OAuth client", settings, false,
         "No Google OAuth client is loaded, so summaries cannot be sent. Import one in Settings \u2192 General \u2192 "
         "Developer connection."},
        {"no stored token",
         {EmailProvider::gmail, "2", "ada@example.com"},
         true,
         "Reconnect this Google account in Settings."},
        {"send scope only inside a longer word",
         {EmailProvider::gmail, "3", "ada@example.com"},
         true,
         "Reconnect with Gmail sending permission."},
        {"sender address invalid",
         {EmailProvider::gmail, "4", "ada@example.com"},
         true,
         "Enter valid sender and recipient email addresses."},
    };
    for (const auto& c : cases) {
        const EmailDelivery sender = c.withAuth ? delivery() : EmailDelivery{};
        EXPECT_EQ(failure(sender, c.settings), c.expected) << c.name;
        // The count is never cleared between rows, so it must stay at zero through the whole
        // table.
        EXPECT_EQ(server.requestCount(), 0u) << c.name;
    }
}

TEST_F(EmailDeliveryTest, RefusedSendsAreOnePostWithTheStatusMessage) {
    const std::pair<int, std::string> cases[] = {
        {503, "The service returned HTTP 503."},
        {401, "Google sign-in expired or was revoked. Reconnect the account in Settings."},
        {429, "The service is rate limiting requests. Please try again later."},
    };
    for (const auto& [status, expected] : cases) {
        // Cleared so that the count below covers this status alone.
        server.clearRequests();
        server.enqueue("POST", FakeGmail::sendPath, test::FakeReply::withStatus(status, "0"));
        EXPECT_EQ(failure(delivery(), settings), expected) << status;
        // Exactly one post, even for 503 and 429: a failed send is not repeated.
        EXPECT_EQ(server.requests("POST", FakeGmail::sendPath).size(), 1u) << status;
    }
    // A token the service does not know is refused by the endpoint itself.
    storeToken("1093", "stale", sendScopes());
    // Nothing is queued here; the fake does not accept "stale" and answers by itself, with the
    // same sentence as the queued 401.
    EXPECT_EQ(failure(delivery(), settings),
              "Google sign-in expired or was revoked. Reconnect the account in Settings.");
    EXPECT_TRUE(FakeGmail::of(server).messages().empty());
}

TEST_F(EmailDeliveryTest, AnExpiringTokenIsRefreshedBeforeTheOneSend) {
    auto& auth = test::FakeGoogleAuth::of(server);
    auth.addRefreshToken("refresh-1093", "1093");
    // The 60 leaves the token so little time that the send renews it first.
    storeToken("1093", "expiring", sendScopes(), 60);

    delivery().send(message, id, settings, accounts, CancellationToken());
    const auto requests = server.requests();
    // One refresh and then one post, in that order; the header check below shows the post carries
    // the new token, not "expiring".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_EQ(requests[1].path, FakeGmail::sendPath);
    // The refresh answers no scope; the stored one, with the send scope, is kept.
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + auth.lastIssuedAccessToken());
    const Bytes expected = message.mime("ada@example.com", "ada+backups@example.io", id);
    ASSERT_EQ(FakeGmail::of(server).messages().size(), 1u);
    EXPECT_EQ(FakeGmail::of(server).messages()[0].raw, std::string(expected.begin(), expected.end()));

    // The refreshed token was stored: the next e-mail needs no refresh.
    delivery().send(message, id, settings, accounts, CancellationToken());
    // Requests were not cleared, so these are totals over both sends: still one refresh, now two
    // posts.
    EXPECT_EQ(server.requests("POST", "/token").size(), 1u);
    EXPECT_EQ(server.requests("POST", FakeGmail::sendPath).size(), 2u);

    // A refused refresh ends the send before Gmail is asked.
    server.clearRequests();
    // Overwrites the refreshed token, so the next send has to refresh again and meets the queued
    // refusal.
    storeToken("1093", "expiring", sendScopes(), 60);
    server.enqueue("POST", "/token", test::FakeReply::json("{\"error\":\"invalid_grant\"}", 400));
    EXPECT_EQ(failure(delivery(), settings), "The service returned HTTP 400.");
    EXPECT_EQ(server.requests("POST", "/token").size(), 1u);
    EXPECT_TRUE(server.requests("POST", FakeGmail::sendPath).empty());
}

TEST_F(EmailDeliveryTest, ACancelledSendMakesNoRequest) {
    CancellationSource source;
    // Cancelled before the send begins, so the token must be looked at before the first request.
    source.cancel();
    EXPECT_THROW(delivery().send(message, id, settings, accounts, source.token()), CancellationError);
    EXPECT_EQ(server.requestCount(), 0u);
}
