// The summary e-mail queue: immediate e-mails, daily digests, the back-off, retrying, saving the
// settings, against the fake Gmail of the fake Google server and the test's clock.
#include <gtest/gtest.h>

#include <cctype>

#include "AppTestSupport.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerGmail.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/SyncUnit.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "TestWorld.hpp"

namespace fs = std::filesystem;
using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace std::chrono_literals;

namespace {

// The clock's time when a test begins, in seconds. Run times, back-off and digest limits are
// written as offsets from it, so start + 120 is two minutes into the test.
constexpr double start = 800000000;
constexpr const char* http500 = "The service returned HTTP 500.";

SyncUnit unitWith(const std::string& name, NotificationPolicy policy, const fs::path& destination) {
    SyncUnit unit = makeUnit(name, ann().id, destination);
    // A manual unit without a next run never falls due when a test moves the clock, so no backup
    // adds records of its own.
    unit.schedule.frequency = ScheduleFrequency::manual;
    unit.nextRun.reset();
    unit.notifications = policy;
    return unit;
}

// The run id a message names in its Message-ID, upper case.
std::string messageRun(const std::string& raw) {
    const std::string field = "Message-ID: <";
    const auto at = raw.find(field);
    if (at == std::string::npos) return "";
    // A UUID in text form is 36 characters long. The header carries it in lower case, so it is
    // raised to upper case to compare equal to UUID::string().
    std::string id = raw.substr(at + field.size(), 36);
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// A message as Python's mail parser reads it.
struct ParsedMessage {
    std::string from, to, subject, messageID;
    std::vector<std::string> contents;  // the decoded parts
    std::size_t defects = 0;
};

// Writes the message to the scratch file, lets the Python script read it and turns the JSON it
// prints into a ParsedMessage. An independent parser shows that the message is well formed, not
// merely that it matches the code that wrote it.
ParsedMessage parsed(const std::string& raw, const fs::path& scratch) {
    writeTextFile(scratch, raw);
    const auto result = ProcessRunner::run(
        "/usr/bin/python3",
        {std::string(TEST_SOURCE_DIR) + "/Tests/DoroVuzezeCoreTests/Scripts/parse-mime.py", scratch.string()}, {},
        CancellationToken());
    EXPECT_EQ(result.status, 0) << result.outputText();
    ParsedMessage message;
    parseJSON(result.outputText(), [&](const JSONValue& root) {
        const JSONObject o = root.object();
        message.from = o.required("from").string();
        message.to = o.required("to").string();
        message.subject = o.required("subject").string();
        message.messageID = o.required("messageID").string();
        message.defects = o.required("defects").array().size();
        o.required("parts").array().forEach(
            [&](const JSONValue& part) { message.contents.push_back(part.object().required("content").string()); });
    });
    return message;
}

// Turns records into JSON text, so that comparing two lists covers each field that is saved
// without naming them one by one.
std::vector<std::string> encoded(const std::vector<RunRecord>& runs) {
    std::vector<std::string> texts;
    for (const auto& record : runs) texts.push_back(encodeJSON(record, false));
    return texts;
}

// Tests change the stored configuration first and then call startStore, which writes it out and
// starts from it. Changing it later does not reach a store that is already running, but it still
// serves as the expected value.
class StoreEmail : public ::testing::Test {
protected:
    void SetUp() override {
        env.environment.endpoints = google.endpoints();
        env.writeBundledClient();
        env.clock->set(Date(start));
        stored.accounts = {ann()};
        stored.email = {EmailProvider::gmail, ann().id, "ops@example.org"};
        // The order matters: tests read the diary's digest time back as units[1].
        stored.units = {photos, diary};
        gmail.acceptToken(accessTokenOf(ann()));
    }

    // A finished run of the unit that wants a summary, with the settings of the moment.
    RunRecord finished(const SyncUnit& unit, double startedAt,
                       std::optional<NotificationPolicy> policy = NotificationPolicy::all) const {
        RunRecord record(unit, ann().email, true);
        record.startedAt = Date(startedAt);
        record.endedAt = Date(startedAt + 60);
        record.outcome = RunOutcome::succeeded;
        record.summary.added = 3;
        // Each record carries its own copy of the settings, so a later change in the store does
        // not redirect mail that is already queued.
        record.emailSettings = stored.email;
        record.notificationPolicy = policy;
        return record;
    }

    // The token is stored once start-up is over, so that its first tick's pass finds nothing it
    // may send yet: the test decides when passes run.
    std::unique_ptr<AppStore> startStore() {
        auto store = TestWorld{stored}.start(env);
        storeToken(ann());
        store->refreshCredentialAvailability();
        return store;
    }

    // One whole e-mail pass, after whatever the store was doing.
    static void pass(AppStore& store) {
        // An ASSERT that fails here leaves only this helper, not the test that called it, so the
        // test's own checks still run.
        ASSERT_TRUE(settle(store));
        ASSERT_TRUE(complete(store, store.deliverPendingEmails()));
    }

    // The run ids of the messages Gmail accepted, in order.
    std::vector<std::string> sentRuns() const {
        std::vector<std::string> ids;
        for (const auto& message : gmail.messages()) ids.push_back(messageRun(message.raw));
        return ids;
    }

    // Counts the requests that reached the server, refused ones included, whereas sentRuns sees
    // only accepted messages.
    std::size_t sendRequests() const { return google.requests("POST", FakeGmail::sendPath).size(); }

    // Reads the record from the saved configuration and not from the store's memory, so a change
    // that was never written shows up. An unknown id fails the test without ending it and yields
    // an empty record.
    RunRecord savedRun(const UUID& id) const {
        for (const auto& record : env.storedConfiguration().runs) {
            if (record.id == id) return record;
        }
        ADD_FAILURE() << "no record " << id.string();
        return {};
    }

    // Members are built in this order: the units need the folder of env, and gmail is looked up in
    // google, so neither may move ahead of what it uses.
    AppTestEnvironment env;
    FakeGoogleServer google;
    FakeGmail& gmail = FakeGmail::of(google);
    const SyncUnit photos = unitWith("Photos", NotificationPolicy::all, env.folder / "Disk");
    const SyncUnit diary = unitWith("Diary", NotificationPolicy::daily, env.folder / "Disk");
    AppConfiguration stored;
};

}  // namespace

TEST_F(StoreEmail, ImmediateSummariesGoOutNewestFirstAndTheMessageNamesSenderAndRecipient) {
    const RunRecord r1 = finished(photos, start - 9000);
    const RunRecord r2 = finished(photos, start - 6000);
    RunRecord r3 = finished(photos, start - 3000, std::nullopt);  // an older file: no policy, no settings
    r3.emailSettings.reset();
    // Left running by a crash: interrupted at start-up, then summarised like any ended run.
    RunRecord running = finished(photos, start - 100);
    running.outcome = RunOutcome::running;
    running.endedAt.reset();
    RunRecord unwanted = finished(photos, start - 4000);
    unwanted.notify = false;
    // Daily records wait for their unit's digest: one of a unit now on "all", one of a removed unit.
    const RunRecord dailyOfPhotos = finished(photos, start - 20000, NotificationPolicy::daily);
    // This unit is not in the stored units, which is what makes the record that of a removed unit.
    const RunRecord dailyOfRemoved = finished(unitWith("Gone", NotificationPolicy::daily, env.folder / "Disk"),
                                              start - 30000, NotificationPolicy::daily);
    // Expected order by start time: the crashed run at -100, then r3 at -3000, r2 at -6000 and r1
    // at -9000.
    stored.runs = {running, r3, unwanted, r2, r1, dailyOfPhotos, dailyOfRemoved};
    auto store = startStore();
    // Five seconds on from the start, so the sending time checked below can only come from this
    // pass.
    env.clock->set(Date(start + 5));
    pass(*store);

    EXPECT_EQ(sentRuns(),
              (std::vector<std::string>{running.id.string(), r3.id.string(), r2.id.string(), r1.id.string()}));
    for (const auto& id : {r1.id, r2.id, r3.id}) {
        const RunRecord saved = savedRun(id);
        EXPECT_TRUE(saved.emailSent);
        EXPECT_EQ(saved.emailSentAt, Date(start + 5));
        EXPECT_FALSE(saved.emailError);
        EXPECT_EQ(saved.emailAttempts, 0);
    }
    EXPECT_EQ(savedRun(running.id).outcome, RunOutcome::interrupted);
    EXPECT_TRUE(savedRun(running.id).emailSent);
    for (const auto& id : {unwanted.id, dailyOfPhotos.id, dailyOfRemoved.id}) {
        EXPECT_FALSE(savedRun(id).emailSent);
    }
    // The two daily records still count as pending; the one with notify switched off does not.
    EXPECT_EQ(store->pendingEmails(), 2);

    // What reached Gmail parses as mail from the sending account to the recipient.
    ASSERT_EQ(gmail.messages().size(), 4u);
    // Index 1 is r3, the second newest. It has no settings of its own, so its sender and recipient
    // show that the store's current settings step in.
    const ParsedMessage message = parsed(gmail.messages()[1].raw, env.folder / "message.eml");
    // Built for the moment of the pass, start + 5, so that subject and both bodies can be compared
    // whole.
    const EmailMessage expected(r3, env.environment.calendar(), Date(start + 5));
    EXPECT_EQ(message.from, "DoroVuzeze <ann@example.com>");
    EXPECT_EQ(message.to, "ops@example.org");
    EXPECT_EQ(message.subject, expected.subject);
    // The Message-ID holds the run id in lower case, while UUID::string() gives upper case.
    std::string lowerID = r3.id.string();
    for (char& c : lowerID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(message.messageID, "<" + lowerID + "@dorovuzeze.invalid>");
    EXPECT_EQ(message.defects, 0u);
    EXPECT_EQ(message.contents, (std::vector<std::string>{expected.text, expected.html}));
}

TEST_F(StoreEmail, FailedSendsRecordGmailsAnswerBackOffAndThePassGoesOn) {
    struct Case {
        FakeReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {FakeReply::withStatus(401), "Google sign-in expired or was revoked. Reconnect the account in Settings."},
        {FakeReply::withStatus(403),
         "Access was denied. Check account permissions and that the required Google API is enabled."},
        {FakeReply::withStatus(429), "The service is rate limiting requests. Please try again later."},
        {FakeReply::withStatus(500), http500},
        {FakeReply::dropped(), "The network connection was lost."},
    };
    // Newest first, so the records meet the replies in the order of the table; the last succeeds.
    for (std::size_t i = 0; i <= cases.size(); ++i) stored.runs.push_back(finished(photos, start - 1000 * (i + 1)));
    // Five replies for six records, which start at -1000 down to -6000. Record i meets reply i,
    // and the sixth finds the queue empty and gets the fake's normal answer.
    for (const auto& c : cases) google.enqueue("POST", FakeGmail::sendPath, c.reply);
    auto store = startStore();
    pass(*store);

    // Six requests in a single pass: a failure, even a refused sign-in or a lost connection, does
    // not keep the later records from being tried.
    EXPECT_EQ(sendRequests(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].error);
        const RunRecord saved = savedRun(stored.runs[i].id);
        EXPECT_FALSE(saved.emailSent);
        EXPECT_EQ(saved.emailError, cases[i].error);
        EXPECT_EQ(saved.emailAttempts, 1);
        EXPECT_EQ(saved.nextEmailAttempt, Date(start + 120));
    }
    EXPECT_TRUE(savedRun(stored.runs.back().id).emailSent);
    // A failed send is noted on its record only; the store raises no general error message for it.
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(StoreEmail, BackOffDoublesFrom120SecondsTo21600FromTheNinthFailureAndRetryClearsTheWait) {
    const RunRecord record = finished(photos, start - 600);
    stored.runs = {record};
    auto store = startStore();
    // The wait after failure n is 120 * 2^(n-1) seconds, capped at 21600. The eighth gives 15360;
    // the ninth would give 30720 and is cut to six hours, as is the tenth.
    const std::vector<double> delays = {120, 240, 480, 960, 1920, 3840, 7680, 15360, 21600, 21600};
    for (std::size_t attempt = 1; attempt <= delays.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        google.enqueue("POST", FakeGmail::sendPath, FakeReply::withStatus(500));
        // Only the test moves the clock, so the time read before the pass is also the time of the
        // failure.
        const Date failedAt = env.clock->now();
        pass(*store);
        const RunRecord saved = savedRun(record.id);
        EXPECT_EQ(saved.emailAttempts, static_cast<std::int64_t>(attempt));
        EXPECT_EQ(saved.nextEmailAttempt, failedAt.adding(delays[attempt - 1]));
        // Not due a second early.
        env.clock->advance(delays[attempt - 1] - 1);
        pass(*store);
        EXPECT_EQ(sendRequests(), attempt);
        // The last second makes the record due for the next round. After the first failure, the
        // pass at +119 sends nothing and the one at +120 is attempt two.
        env.clock->advance(1);
    }

    env.clock->advance(-10);  // the last wait has not passed
    store->retryEmails();
    // Read before the event loop runs again: retryEmails clears the wait at once, and the send
    // itself only follows while settling.
    const RunRecord& cleared = store->configuration().runs.front();
    EXPECT_FALSE(cleared.nextEmailAttempt);
    // Retrying lifts the wait but keeps the history: the count stays at 10 and the last error
    // stays until a send succeeds.
    EXPECT_EQ(cleared.emailAttempts, 10);
    EXPECT_EQ(cleared.emailError, http500);
    ASSERT_TRUE(settle(*store));
    const RunRecord sent = savedRun(record.id);
    EXPECT_TRUE(sent.emailSent);
    EXPECT_FALSE(sent.emailError);
    EXPECT_EQ(sent.emailAttempts, 10);
    // Ten failures and the one success. The early passes in the loop added no request.
    EXPECT_EQ(sendRequests(), delays.size() + 1);
}

TEST_F(StoreEmail, ADailyUnitGetsOneDigestOfItsDueRecordsAtMostEvery86400Seconds) {
    const RunRecord d1 = finished(diary, start - 7200, NotificationPolicy::daily);
    const RunRecord d2 = finished(diary, start - 3600, NotificationPolicy::daily);
    RunRecord backingOff = finished(diary, start - 10000, NotificationPolicy::daily);
    // Due at start + 1000 only, so this record misses the first digest and has to wait for the
    // next one.
    backingOff.emailAttempts = 1;
    backingOff.nextEmailAttempt = Date(start + 1000);
    stored.runs = {d2, d1, backingOff};
    auto store = startStore();

    // A failed digest backs off each of its records; the unit's digest time stays.
    google.enqueue("POST", FakeGmail::sendPath, FakeReply::withStatus(500));
    pass(*store);
    for (const auto& id : {d1.id, d2.id}) {
        EXPECT_EQ(savedRun(id).emailError, http500);
        EXPECT_EQ(savedRun(id).emailAttempts, 1);
        EXPECT_EQ(savedRun(id).nextEmailAttempt, Date(start + 120));
    }
    // With no digest time saved, the daily limit does not apply yet and the next try may come
    // after 120 seconds.
    EXPECT_FALSE(env.storedConfiguration().units[1].lastDigestAt);

    env.clock->set(Date(start + 120));
    // Copied before the pass, because sending changes the records. The digest lists them newest
    // first, d2 and then d1.
    const std::vector<RunRecord> covered = {savedRun(d2.id), savedRun(d1.id)};
    pass(*store);
    // One message covers both records, and its Message-ID names the newest of them, d2.
    ASSERT_EQ(sentRuns(), std::vector<std::string>{d2.id.string()});
    const EmailMessage expected(covered, "Diary", env.environment.calendar());
    const ParsedMessage digest = parsed(gmail.messages().front().raw, env.folder / "digest.eml");
    EXPECT_EQ(digest.to, "ops@example.org");
    EXPECT_EQ(digest.subject, expected.subject);
    EXPECT_EQ(digest.contents, (std::vector<std::string>{expected.text, expected.html}));
    for (const auto& id : {d1.id, d2.id}) {
        EXPECT_TRUE(savedRun(id).emailSent);
        EXPECT_EQ(savedRun(id).emailSentAt, Date(start + 120));
    }
    EXPECT_FALSE(savedRun(backingOff.id).emailSent);
    EXPECT_EQ(env.storedConfiguration().units[1].lastDigestAt, Date(start + 120));

    // Due again, but within a day of the last digest; retrying does not lift that.
    env.clock->set(Date(start + 1000));
    pass(*store);
    store->retryEmails();
    ASSERT_TRUE(settle(*store));
    // One second short of a day after the digest at start + 120, so the record stays queued
    // although its own wait ended long ago.
    env.clock->set(Date(start + 120 + 86400 - 1));
    pass(*store);
    EXPECT_EQ(gmail.messages().size(), 1u);

    // Exactly 86400 seconds after the last digest is late enough: the limit includes its boundary.
    env.clock->set(Date(start + 120 + 86400));
    pass(*store);
    EXPECT_EQ(sentRuns(), (std::vector<std::string>{d2.id.string(), backingOff.id.string()}));
    EXPECT_TRUE(savedRun(backingOff.id).emailSent);
    EXPECT_EQ(env.storedConfiguration().units[1].lastDigestAt, Date(start + 120 + 86400));
}

TEST_F(StoreEmail, UnusableSettingsWaitSilentlyAndAMissingClientCountsAsAFailure) {
    GoogleAccount sender = bob();
    // Bob may send but has no stored token yet, so mail through him cannot go out for now.
    sender.canSendEmail = true;
    stored.accounts.push_back(sender);
    RunRecord viaBob = finished(photos, start - 600);
    viaBob.emailSettings = EmailSettings{EmailProvider::gmail, sender.id, "ops@example.org"};
    stored.runs = {viaBob};
    auto store = startStore();
    pass(*store);
    RunRecord saved = savedRun(viaBob.id);
    EXPECT_FALSE(saved.emailSent);
    // Waiting for a usable account is not a failure: no attempt is counted, no error is noted and
    // no request is made.
    EXPECT_EQ(saved.emailAttempts, 0);
    EXPECT_FALSE(saved.emailError);
    EXPECT_EQ(sendRequests(), 0u);

    // Turning summaries off later withdraws nothing that was queued with its own settings.
    store->saveEmail(EmailSettings{});
    // The token is what was missing. Once the store has looked at the credentials again, the
    // waiting record goes out on the next pass.
    storeToken(sender.id, "access-bob", sendScopes());
    gmail.acceptToken("access-bob");
    store->refreshCredentialAvailability();
    pass(*store);
    EXPECT_TRUE(savedRun(viaBob.id).emailSent);
    ASSERT_EQ(gmail.messages().size(), 1u);
    // The token shows which account sent it: the record's own sender, Bob, even though the store's
    // settings are now off.
    EXPECT_EQ(gmail.messages()[0].accessToken, "access-bob");

    // Without an OAuth client every due record is tried, fails and backs off.
    store.reset();
    fs::remove(env.resources / "GoogleOAuth.json");
    const RunRecord orphan = finished(photos, start - 300);
    stored.runs = {orphan};
    store = startStore();
    // Makes sure the start really found no client; otherwise the failure checked below could have
    // another cause.
    ASSERT_FALSE(store->auth());
    pass(*store);
    saved = savedRun(orphan.id);
    EXPECT_EQ(saved.emailError,
              "No Google OAuth client is loaded, so summaries cannot be sent. Import one in Settings \u2192 General "
              "\u2192 Developer connection.");
    EXPECT_EQ(saved.emailAttempts, 1);
    EXPECT_EQ(saved.nextEmailAttempt, Date(start + 120));
}

TEST_F(StoreEmail, ARequestThatMeetsARunningPassIsDropped) {
    stored.runs = {finished(photos, start - 200), finished(photos, start - 400)};
    for (auto& record : stored.runs) record.nextEmailAttempt = Date(start + 10);  // none at start-up
    // The delayed reply holds the first pass open for a second, long enough for the second request
    // to meet it.
    google.enqueue("POST", FakeGmail::sendPath, FakeReply::json("{\"id\":\"slow\"}").delayedBy(1s));
    auto store = startStore();
    env.clock->set(Date(start + 10));
    // Spawned, not awaited, so that the test can act while the pass is still under way.
    store->tasks().spawn(store->deliverPendingEmails());
    // Once the server has the request, the pass is certain to be in the middle of a send.
    ASSERT_TRUE(waitUntil([&] { return sendRequests() == 1; }));
    EXPECT_TRUE(store->processingEmail());

    // The limit of 300 ms is shorter than the reply's delay, so this can only succeed if the
    // second call returns at once and does not wait for the first.
    ASSERT_TRUE(complete(*store, store->deliverPendingEmails(), 300ms));
    EXPECT_TRUE(store->processingEmail());
    ASSERT_TRUE(waitUntil([&] { return !store->processingEmail(); }));
    // One request for each record, both from the first pass; the dropped call neither sent
    // anything nor queued another pass.
    EXPECT_EQ(sendRequests(), 2u);
    EXPECT_EQ(store->pendingEmails(), 0);
}

TEST_F(StoreEmail, QuittingDuringASendCountsNoAttempt) {
    RunRecord record = finished(photos, start - 200);
    record.nextEmailAttempt = Date(start + 10);  // none at start-up
    stored.runs = {record};
    // A reply this late cannot arrive during the test, so quitting has to abandon the send.
    google.enqueue("POST", FakeGmail::sendPath, FakeReply::json("{\"id\":\"late\"}").delayedBy(30s));
    auto store = startStore();
    env.clock->set(Date(start + 10));
    store->tasks().spawn(store->deliverPendingEmails());
    ASSERT_TRUE(waitUntil([&] { return sendRequests() == 1; }));

    const auto quitStarted = std::chrono::steady_clock::now();
    store.reset();
    // Far below the 30 seconds of the reply, with room for a slow machine: ending the store must
    // not wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - quitStarted, 3s);
    const RunRecord saved = savedRun(record.id);
    EXPECT_FALSE(saved.emailSent);
    EXPECT_FALSE(saved.emailError);
    EXPECT_EQ(saved.emailAttempts, 0);
    // The old due time stays as it was, so the record is still queued and due for the next start.
    EXPECT_EQ(saved.nextEmailAttempt, Date(start + 10));
}

TEST_F(StoreEmail, SavingSettingsChecksThemFirstAndTouchesNoRecord) {
    GoogleAccount sender = bob();
    sender.canSendEmail = true;
    // Ann has both permission and token. Bob has the permission but no token, and Cy gets a token
    // below but lacks the permission, so each refusal comes from its own check.
    stored.accounts = {ann(), sender, {"sub-cy", "cy@example.com", "Cy", false}};
    stored.runs = {finished(photos, start - 200)};
    // Kept back so the pass at start-up leaves the record alone.
    stored.runs[0].nextEmailAttempt = Date(start + 600);
    auto store = startStore();
    storeToken("sub-cy", "access-cy", sendScopes());
    store->refreshCredentialAvailability();
    // The whole file as text, to show that a refused change does not even rewrite it.
    const std::string before = env.configurationText();

    struct Case {
        EmailSettings settings;
        std::string error;
    };
    // The address is taken as typed: a domain without a dot is refused, and so is a leading blank,
    // which is not trimmed. The third case names an account that is not in the list.
    const std::vector<Case> refused = {
        {{EmailProvider::gmail, "sub-ann", "ops@example"}, "Enter a valid recipient email address."},
        {{EmailProvider::gmail, "sub-ann", " ops@example.org"}, "Enter a valid recipient email address."},
        {{EmailProvider::gmail, "sub-zed", "ops@example.org"}, "Choose a Google account for email summaries."},
        {{EmailProvider::gmail, "sub-cy", "ops@example.org"},
         "Reconnect this account and allow Gmail sending permission first."},
        {{EmailProvider::gmail, "sub-bob", "ops@example.org"},
         "Reconnect this Google account before enabling email summaries."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(errorOf<BackupError>([&] { store->saveEmail(c.settings); }), c.error);
        EXPECT_EQ(store->configuration().email, stored.email);
        EXPECT_EQ(env.configurationText(), before);
    }

    // Disabled settings are saved without a check of account or address; the second case is
    // complete and goes through them all.
    for (const EmailSettings& accepted : {EmailSettings{EmailProvider::disabled, "", "not an address"},
                                          EmailSettings{EmailProvider::gmail, "sub-ann", "team@example.org"}}) {
        store->saveEmail(accepted);
        EXPECT_EQ(store->configuration().email, accepted);
        EXPECT_EQ(env.storedConfiguration().email, accepted);
        // The queued record keeps the recipient it was made with, although the settings now name
        // another.
        EXPECT_EQ(encoded(env.storedConfiguration().runs), encoded(stored.runs));
    }
}

TEST_F(StoreEmail, NothingIsSentOrSavedWhileTheConfigurationIsUnreadable) {
    // This schema version makes the store treat the file as unreadable, which the assertion below
    // confirms.
    stored.schemaVersion = 2;
    stored.runs = {finished(photos, start - 200)};
    auto store = startStore();
    ASSERT_FALSE(store->configurationIsReadable());
    const std::string before = env.configurationText();

    pass(*store);
    // An explicit retry is held back just like an ordinary pass.
    store->retryEmails();
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(sendRequests(), 0u);
    EXPECT_EQ(errorOf<BackupError>([&] { store->saveEmail(EmailSettings{}); }),
              "Configuration could not be loaded. It has been preserved; automatic backups are paused.");
    EXPECT_EQ(store->configuration().email, stored.email);
    // The same text as before shows that neither the pass, the retry nor the refused save has
    // written to the file.
    EXPECT_EQ(env.configurationText(), before);
}
