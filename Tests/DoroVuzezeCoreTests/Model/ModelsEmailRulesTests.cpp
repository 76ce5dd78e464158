/*
 * Exercises the rules around summary emails, Drive folder links and locale-aware formatting,
 * mostly through tables of inputs and expected results. Status rows start from a fresh finished
 * run and apply one change to it, while the settings checks pass accounts and a credential lookup
 * in as arguments. The address rule is compared with a regular expression and then tried on very
 * long text. The formatting tests give the zone and locale with every call, so the results do not
 * depend on the machine's own settings.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Model/DriveLink.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunEmailStatus.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/Formatting.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;

namespace {

// Shared by several tests. In June this zone is four hours behind UTC, so 18:05 UTC is shown as
// 2:05 PM.
const CalendarContext newYork("America/New_York", "en_US");

// The neutral starting point for the status table: succeeded, notifications wanted, nothing sent,
// no error and no stored policy. A row needs to set only what makes it differ.
RunRecord finishedRun() {
    RunRecord run;
    run.id = UUID::random();
    run.outcome = RunOutcome::succeeded;
    run.notify = true;
    return run;
}

const GoogleAccount sender{"1093", "ada@example.com", "Ada", true};

}  // namespace

// Rows are listed in order of precedence, and some deliberately satisfy more than one rule. The
// first is sent although notify is false, the "off for this backup" row also carries an error, and
// a running run with an error reports the failure. Moving a rule in the implementation changes one
// of these results.
TEST(RunEmailStatus, FirstMatchingRowDecides) {
    using enum RunEmailStatus::Tone;
    const Date twoFive = Date::fromUnix(1781028300);  // 14:05 in New York
    struct Case {
        const char* name;
        std::function<void(RunRecord&)> change;
        RunEmailStatus expected;
    };
    const Case cases[] = {
        {"sent with a time",
         [&](RunRecord& r) {
             r.emailSent = true;
             r.emailSentAt = twoFive;
             r.notify = false;
         },
         {"Email summary sent 2:05\u202fPM", "Emailed 2:05\u202fPM", sent}},
        {"sent without a time", [](RunRecord& r) { r.emailSent = true; }, {"Email summary sent", "Emailed", sent}},
        {"off for this backup",
         [](RunRecord& r) {
             r.notify = false;
             r.notificationPolicy = NotificationPolicy::off;
             r.emailError = "x";
         },
         {"No email \u2014 summaries are off for this backup", "No email", off}},
        {"off without a stored policy",
         [](RunRecord& r) { r.notify = false; },
         {"No email \u2014 summaries were off", "No email", off}},
        {"failure of a running run",
         [](RunRecord& r) {
             r.outcome = RunOutcome::running;
             r.emailError = "The service returned HTTP 503.";
         },
         {"Email summary failed: The service returned HTTP 503.", "Email failed", problem}},
        {"running",
         [](RunRecord& r) { r.outcome = RunOutcome::running; },
         {"Email summary sends when this snapshot finishes", "Email pending", pending}},
        {"daily policy",
         [](RunRecord& r) { r.notificationPolicy = NotificationPolicy::daily; },
         {"Waiting for the daily summary", "In the daily summary", pending}},
        {"queued",
         [](RunRecord& r) { r.notificationPolicy = NotificationPolicy::all; },
         {"Email summary queued", "Email queued", pending}},
    };
    for (const auto& c : cases) {
        // A new run for each row keeps one row's change from leaking into the next.
        RunRecord run = finishedRun();
        c.change(run);
        EXPECT_EQ(RunEmailStatus::of(run, newYork), c.expected) << c.name;
    }
}

TEST(EmailDefaults, FirstSendingAccountTurnsOnGmail) {
    const EmailSettings off;
    // With nothing configured, the account supplies both the sender and the recipient.
    EXPECT_EQ(EmailDefaults::applying(off, sender, true),
              (EmailSettings{EmailProvider::gmail, "1093", "ada@example.com"}));
    // A recipient that was already entered is kept; only the provider and the account are filled
    // in.
    EXPECT_EQ(EmailDefaults::applying({EmailProvider::disabled, "", "me@example.org"}, sender, true),
              (EmailSettings{EmailProvider::gmail, "1093", "me@example.org"}));
    // An empty result means the settings stay as they are. It is returned when the last argument
    // is false, when the account may not send email, and when Gmail is already chosen, even for a
    // different account.
    EXPECT_EQ(EmailDefaults::applying(off, sender, false), std::nullopt);
    EXPECT_EQ(EmailDefaults::applying(off, {"2", "b@example.com", "B", false}, true), std::nullopt);
    EXPECT_EQ(EmailDefaults::applying({EmailProvider::gmail, "9", "x@example.com"}, sender, true), std::nullopt);
}

TEST(EmailSettingsValidation, ChecksInOrder) {
    // The identifier "1093" appears twice, and the second entry may not send. The valid rows below
    // pass only if the lookup stops at the first match.
    const std::vector<GoogleAccount> accounts{{"1093", "ada@example.com", "Ada", true},
                                              {"2", "b@example.com", "B", false},
                                              {"1093", "dup@example.com", "Dup", false}};
    // Credentials exist for account "2" as well, so its row can fail only on the sending
    // permission.
    const auto stored = [](const std::string& id) { return id == "1093" || id == "2"; };
    const auto none = [](const std::string&) { return false; };
    struct Case {
        EmailSettings settings;
        bool credentials;
        std::optional<std::string> expected;
    };
    const std::string recipientError = "Enter a valid recipient email address.";
    // The order of the checks shows in rows with several problems. Disabled settings pass with
    // every field empty. An unknown account with recipient "bad" reports the recipient, and the
    // same account with a good address reports the account. Sending permission comes next, and
    // missing credentials are reported for an account that passes the earlier checks.
    const Case cases[] = {
        {{EmailProvider::disabled, "", ""}, true, std::nullopt},
        {{EmailProvider::gmail, "1093", "me@example.org"}, true, std::nullopt},
        {{EmailProvider::gmail, "1093", " me@example.org"}, true, recipientError},
        {{EmailProvider::gmail, "1093", "me@exampleorg"}, true, recipientError},
        {{EmailProvider::gmail, "1093", "me@example.o"}, true, recipientError},
        {{EmailProvider::gmail, "1093", "me@-example.org"}, true, recipientError},
        {{EmailProvider::gmail, "gone", "bad"}, true, recipientError},
        {{EmailProvider::gmail, "gone", "me@example.org"}, true, "Choose a Google account for email summaries."},
        {{EmailProvider::gmail, "2", "me@example.org"},
         true,
         "Reconnect this account and allow Gmail sending permission first."},
        {{EmailProvider::gmail, "1093", "me@example.org"},
         false,
         "Reconnect this Google account before enabling email summaries."},
    };
    for (const auto& c : cases) {
        // Each lambda has its own type, so both are converted to CredentialCheck to give the
        // conditional expression a common type.
        EXPECT_EQ(EmailSettingsValidation::error(c.settings, accounts,
                                                 c.credentials ? EmailSettingsValidation::CredentialCheck(stored)
                                                               : EmailSettingsValidation::CredentialCheck(none)),
                  c.expected)
            << c.settings.recipient << " / " << c.settings.accountID;
    }

    const EmailSettings current{EmailProvider::gmail, "gone", "bad"};
    // These settings are unchanged and also invalid, so there is nothing to save.
    EXPECT_FALSE(EmailSettingsValidation::canSave(current, current, accounts, stored));
    // A change alone is not enough: account "2" lacks the sending permission, so validation still
    // blocks it.
    EXPECT_FALSE(
        EmailSettingsValidation::canSave({EmailProvider::gmail, "2", "me@example.org"}, current, accounts, stored));
    EXPECT_TRUE(
        EmailSettingsValidation::canSave({EmailProvider::gmail, "1093", "me@example.org"}, current, accounts, stored));
    // Turning email off can be saved even though the current settings name an account that no
    // longer exists.
    EXPECT_TRUE(EmailSettingsValidation::canSave(EmailSettings{}, current, accounts, stored));
}

TEST(AddressPattern, AgreesWithTheRegularExpression) {
    // ECMAScript's "$" matches only at the very end, as the pattern requires.
    const std::regex pattern(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\\.[A-Za-z]{2,}$");
    const std::pair<std::string, bool> cases[] = {
        {"ada+backups@example.io", true},
        {"a@b.co", true},
        {"a@b1.co", true},
        {"a@b-c.d.co", true},
        {"x.y!#$%&'*/=?^_`{|}~-@mail.example.com", true},
        {"..@a..b.co", true},
        {"adaexample.com", false},
        {"ada@example-.com", false},
        {"ada@-example.com", false},
        {"ada@example.c", false},
        {"ada@example.c0m", false},
        {"ada@example.com ", false},
        {" ada@example.com", false},
        {"ada @example.com", false},
        {"ada@example.com\n", false},
        {"ada@exa mple.com", false},
        {"@example.com", false},
        {"ada@.com", false},
        {"ada@a.", false},
        {"ada@@example.com", false},
        {"ada@example@example.com", false},
        {"ad\xc3\xa9@example.com", false},
        {"ada@ex\xc3\xa4mple.com", false},
        {"ada@example.\xc3\xa9\xc3\xa9", false},
        {"", false},
        {"a@b.c.d", false},
        {"a@b.c.de", true},
        {"a@b_c.de", false},
    };
    for (const auto& [text, expected] : cases) {
        // Checks the table itself against the expression. A failure labelled "table entry" means
        // the expected value is wrong, while a failure in the next check alone points at
        // isEmailAddress.
        EXPECT_EQ(std::regex_match(text, pattern), expected) << "table entry " << text;
        EXPECT_EQ(isEmailAddress(text), expected) << text;
    }
}

TEST(AddressPattern, LongPastedTextIsDecidedInOnePass) {
    // 1 << 20 is 1,048,576 characters. The regular expression is not run on these inputs, since
    // common std::regex implementations recurse with the length of the text and can exhaust the
    // stack.
    const std::string megabyte(1 << 20, 'a');
    // There is no upper limit on length, so a huge local part is still accepted.
    EXPECT_TRUE(isEmailAddress(megabyte + "@example.com"));
    // The domain has to start with a letter or digit, so a long row of dots fails despite its
    // valid ending.
    EXPECT_FALSE(isEmailAddress("a@" + std::string(1 << 20, '.') + "a.com"));
    EXPECT_FALSE(isEmailAddress(megabyte));
    EXPECT_FALSE(isEmailAddress(megabyte + "@" + megabyte + "-"));
    std::string pasted;
    while (pasted.size() < (1u << 20)) pasted += "ada@example.com, ";
    // The text begins with a complete address, but the whole string has to be one address, so the
    // commas and spaces rule it out.
    EXPECT_FALSE(isEmailAddress(pasted));
}

TEST(DriveLink, FolderLinks) {
    // One character past the longest accepted folder identifier; the 200-character one still gives
    // a link.
    const std::string id201(201, 'a');
    const std::string id200(200, 'a');
    struct Case {
        DriveLocation location;
        std::optional<std::string> email;
        std::optional<std::string> expected;
    };
    // A bad identifier yields no link at all, whereas a bad email address only drops the authuser
    // part. In the address, +, & and = are percent-encoded, because in a query they would read as
    // a space, a new parameter or a separator; the at sign stays as it is. The shared drive's
    // identifier does not appear in the link.
    const Case cases[] = {
        {{"root", "My Drive", std::nullopt}, std::nullopt, "https://drive.google.com/drive/my-drive"},
        {{"1AbC-d_9", "Team", "0AFx"},
         "ada@example.com",
         "https://drive.google.com/drive/folders/1AbC-d_9?authuser=ada@example.com"},
        {{"1AbC", "Team", std::nullopt},
         "ada+b&c=d@example.com",
         "https://drive.google.com/drive/folders/1AbC?authuser=ada%2Bb%26c%3Dd@example.com"},
        {{"1AbC", "Team", std::nullopt}, "not an address", "https://drive.google.com/drive/folders/1AbC"},
        {{id200, "Long", std::nullopt}, std::nullopt, "https://drive.google.com/drive/folders/" + id200},
        {{id201, "Too long", std::nullopt}, "ada@example.com", std::nullopt},
        {{"a/b", "Slash", std::nullopt}, std::nullopt, std::nullopt},
        {{"a.b", "Dot", std::nullopt}, std::nullopt, std::nullopt},
        {{"", "Empty", std::nullopt}, std::nullopt, std::nullopt},
        {{"r\xc3\xa9", "Accent", std::nullopt}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DriveLink::folder(c.location, c.email), c.expected) << c.location.id;
}

TEST(Formatting, ByteCountsInTheFileStyle) {
    const CalendarContext us("UTC", "en_US");
    // Units step by 1000, with no decimals for KB, one for MB and two from GB upwards, and
    // trailing zeros dropped. Rounding can carry into the next unit: 999499 stays at 999 KB, but
    // 999999 would round to 1000 KB and becomes 1 MB. Negative counts keep their sign.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999999, "1 MB"},
        {1500000, "1.5 MB"},
        {123456789, "123.5 MB"},
        {1230000000, "1.23 GB"},
        {2000000000, "2 GB"},
        {1234567890123, "1.23 TB"},
        {-1500000, "-1.5 MB"},
        {INT64_MAX, "9.22 EB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(formatByteCount(bytes, us), expected) << bytes;
    EXPECT_EQ(formatByteCount(1500000, CalendarContext("UTC", "de_DE")), "1,5 MB");
}

TEST(Formatting, DatesInTheLocaleAndZone) {
    const Date moment = Date::fromUnix(1781028300);  // 2026-06-09 18:05 UTC
    EXPECT_EQ(formatShortTime(moment, newYork), "2:05\u202fPM");
    EXPECT_EQ(formatDateTime(moment, newYork), "Jun 9, 2026, 2:05\u202fPM");
    EXPECT_EQ(formatDateTime(moment, CalendarContext("Europe/Berlin", "de_DE")), "09.06.2026, 20:05");
    // An explicit pattern overrides the locale's habits: HH gives 14 here, although en_US
    // otherwise shows 2 PM.
    EXPECT_EQ(formatDatePattern(moment, "yyyy-MM-dd HH.mm.ss", newYork), "2026-06-09 14.05.00");
}

TEST(Formatting, KeptFormattersStillFollowEachCallsStyleZoneAndLocale) {
    const Date moment = Date::fromUnix(1781028300);  // 2026-06-09 18:05 UTC
    const CalendarContext berlin("Europe/Berlin", "de_DE");
    const CalendarContext tokyo("Asia/Tokyo", "en_US");
    // The second round repeats the same calls once formatters from the first may be in reuse, and
    // the answers must not change.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(formatShortTime(moment, newYork), "2:05\u202fPM");
        // Tokyo and New York share the en_US locale, so a formatter reused by locale alone would
        // show the wrong hour here.
        EXPECT_EQ(formatShortTime(moment, tokyo), "3:05\u202fAM");
        EXPECT_EQ(formatShortTime(moment, berlin), "20:05");
        // 18:05 UTC plus nine hours crosses midnight, so the date must move to June 10 along with
        // the time.
        EXPECT_EQ(formatDateTime(moment, tokyo), "Jun 10, 2026, 3:05\u202fAM");
        EXPECT_EQ(formatDate(moment, DateStyle::medium, DateStyle::none, newYork), "Jun 9, 2026");
        EXPECT_EQ(formatByteCount(1500000, berlin), "1,5 MB");
        EXPECT_EQ(formatByteCount(1500000, newYork), "1.5 MB");
    }
}
