/*
 * Checks the stored form of the application's configuration by decoding JSON into model objects,
 * inspecting them and encoding them again. One long literal is the shared fixture: it is read and
 * written back as it stands, damaged at a single spot to see which error comes out, and used as
 * the seed for a history of 3000 runs. Other tests build units and run records directly in code
 * and look at the values they start with. The fixture is constant and each test decodes its own
 * copy, so the tests do not depend on order.
 */
#include <gtest/gtest.h>

#include "Model/AppConfiguration.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Schedule.hpp"
#include "Model/Snapshot.hpp"
#include "Model/StoredCases.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;

namespace {

// Every record with every optional member present somewhere, in the stored form.
const char* const fullConfiguration = R"({
  "accounts" : [
    {
      "canSendEmail" : true,
      "email" : "ada@example.com",
      "id" : "1093",
      "name" : "Ada"
    }
  ],
  "email" : {
    "accountID" : "1093",
    "provider" : "gmail",
    "recipient" : "ada+backups@example.com"
  },
  "runs" : [
    {
      "accountEmail" : "ada@example.com",
      "destination" : "\/media\/disk",
      "emailAttempts" : 0,
      "emailSent" : false,
      "id" : "0C7D2B9E-1B7A-4F0E-9F55-3A2F8D6E4B11",
      "notify" : true,
      "outcome" : "running",
      "startedAt" : 787000000.5,
      "summary" : {
        "added" : 0,
        "downloadedBytes" : 0,
        "exported" : 0,
        "removed" : 0,
        "unchanged" : 0,
        "updated" : 0
      },
      "unitID" : "5E1C7A40-2D4B-4C8E-8E0A-7B6F3C2D1A90",
      "unitName" : "Photos"
    },
    {
      "accountEmail" : "ada@example.com",
      "destination" : "\/media\/disk",
      "detail" : "Old snapshots could not be removed.",
      "emailAttempts" : 2,
      "emailError" : "The service returned HTTP 503.",
      "emailSent" : true,
      "emailSentAt" : 786990000,
      "emailSettings" : {
        "accountID" : "1093",
        "provider" : "gmail",
        "recipient" : "ada@example.com"
      },
      "endedAt" : 786980000,
      "id" : "9A1B2C3D-4E5F-4061-8728-394A5B6C7D8E",
      "missedRuns" : 3,
      "nextEmailAttempt" : 786995000,
      "notificationPolicy" : "daily",
      "notify" : true,
      "outcome" : "succeeded",
      "snapshotID" : "1F2E3D4C-5B6A-4798-8A9B-0C1D2E3F4A5B",
      "startedAt" : 786970000,
      "summary" : {
        "added" : 3,
        "downloadedBytes" : 1500000,
        "exported" : 1,
        "removed" : 2,
        "unchanged" : 40,
        "updated" : 4
      },
      "unitID" : "5E1C7A40-2D4B-4C8E-8E0A-7B6F3C2D1A90",
      "unitName" : "Photos"
    }
  ],
  "schemaVersion" : 1,
  "units" : [
    {
      "accountID" : "1093",
      "destinationBookmark" : "AQID",
      "destinationPath" : "\/media\/disk",
      "id" : "5E1C7A40-2D4B-4C8E-8E0A-7B6F3C2D1A90",
      "lastDigestAt" : 786000000,
      "name" : "Photos",
      "nextRun" : 787003200,
      "notifications" : "daily",
      "retentionDays" : 30,
      "schedule" : {
        "frequency" : "weekly",
        "hour" : 21,
        "minute" : 15,
        "weekday" : 7
      },
      "source" : {
        "id" : "0AFx",
        "name" : "Team",
        "sharedDriveID" : "0AFx"
      },
      "theme" : "graphite"
    },
    {
      "accountID" : "1093",
      "destinationBookmark" : "",
      "destinationPath" : "\/home\/ada\/Backups",
      "id" : "6E1C7A40-2D4B-4C8E-8E0A-7B6F3C2D1A90",
      "isEnabled" : false,
      "name" : "Drive",
      "schedule" : {
        "frequency" : "manual",
        "hour" : 9,
        "minute" : 0,
        "weekday" : 2
      },
      "source" : {
        "id" : "root",
        "name" : "My Drive"
      }
    }
  ],
  "usesImportedClient" : true
})";

// Changes only the first occurrence of the pattern, so a caller must pick text whose first match
// is the intended spot. The string is taken by value, which leaves the fixture untouched. A
// pattern that is not found records a failure naming it and returns the text unchanged, and the
// calling test carries on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(AppConfiguration, EmptyObjectReadsWithEveryDefault) {
    const auto configuration = decodeJSON<AppConfiguration>("{}");
    EXPECT_EQ(configuration.schemaVersion, 1);
    EXPECT_TRUE(configuration.accounts.empty());
    EXPECT_TRUE(configuration.units.empty());
    EXPECT_TRUE(configuration.runs.empty());
    EXPECT_EQ(configuration.email, EmailSettings{});
    EXPECT_FALSE(configuration.usesImportedClient);

    // An explicit null counts as a missing member: the version falls back to 1 and the email block
    // to a disabled provider, with no decoding error.
    const auto nulls = decodeJSON<AppConfiguration>(R"({"email":null,"runs":null,"schemaVersion":null})");
    EXPECT_EQ(nulls.schemaVersion, 1);
    EXPECT_EQ(nulls.email.provider, EmailProvider::disabled);
}

TEST(AppConfiguration, EmptyConfigurationWritesAllSixMembersSorted) {
    // The comparison fixes the whole layout: two spaces per level, a space on both sides of the
    // colon, keys in alphabetical order, empty arrays closed on the same line and no newline after
    // the last brace.
    EXPECT_EQ(encodeJSON(AppConfiguration{}),
              "{\n"
              "  \"accounts\" : [],\n"
              "  \"email\" : {\n"
              "    \"accountID\" : \"\",\n"
              "    \"provider\" : \"disabled\",\n"
              "    \"recipient\" : \"\"\n"
              "  },\n"
              "  \"runs\" : [],\n"
              "  \"schemaVersion\" : 1,\n"
              "  \"units\" : [],\n"
              "  \"usesImportedClient\" : false\n"
              "}");
}

TEST(AppConfiguration, FullConfigurationWritesBackByteForByte) {
    const auto configuration = decodeJSON<AppConfiguration>(fullConfiguration);
    // This equality holds only while the fixture is already in the encoder's own form. Keys must
    // stay sorted, slashes escaped, whole-number dates without a fraction (786990000, but
    // 787000000.5), and absent members left out. An edit to the fixture that breaks one of these
    // fails here even though it may still decode correctly.
    EXPECT_EQ(encodeJSON(configuration), fullConfiguration);

    // A fatal assertion, because the lines below index into the vector and would read out of
    // bounds if units were lost.
    ASSERT_EQ(configuration.units.size(), 2u);
    const SyncUnit& team = configuration.units[0];
    EXPECT_EQ(team.accent(), AccentTheme::graphite);
    EXPECT_EQ(team.notificationPolicy(), NotificationPolicy::daily);
    // Four Base64 characters carry three bytes, so "AQID" becomes 1, 2, 3. The second unit's
    // bookmark is an empty string, which must also survive the round trip.
    EXPECT_EQ(team.destinationBookmark, (Bytes{1, 2, 3}));
    EXPECT_EQ(team.schedule, (BackupSchedule{ScheduleFrequency::weekly, 21, 15, 7}));
    const SyncUnit& drive = configuration.units[1];
    // The second unit stores neither a theme nor a notification choice. The accessors supply blue
    // and all in their place, while the encoded text above still omits both members, so a fallback
    // must not be written back into the unit.
    EXPECT_EQ(drive.accent(), AccentTheme::blue);
    EXPECT_EQ(drive.notificationPolicy(), NotificationPolicy::all);
    // The first unit has no isEnabled member and is written back without one, whereas this one
    // stores false. The two states therefore have to stay distinct in the model.
    EXPECT_EQ(drive.isEnabled, false);
    EXPECT_FALSE(drive.source.sharedDriveID);

    ASSERT_EQ(configuration.runs.size(), 2u);
    EXPECT_EQ(configuration.runs[0].outcome, RunOutcome::running);
    EXPECT_FALSE(configuration.runs[0].endedAt);
    EXPECT_EQ(configuration.runs[1].missedRuns, 3);
    EXPECT_EQ(configuration.runs[1].emailSettings->provider, EmailProvider::gmail);
}

TEST(AppConfiguration, MalformedMembersFailTheWholeRead) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> backupError;  // else a decoding error
    };
    const std::string full = fullConfiguration;
    // Each row built from the fixture has one edit, so the error can only come from that edit.
    // Some patterns are longer to reach the right spot: runs come before units in the text, so a
    // bare "daily" would hit a run's notificationPolicy first. Likewise, the eight-space indent in
    // the last row matches only the settings nested in a run, since the top-level email block is
    // indented by four.
    const Case cases[] = {
        {"unknown theme", replaced(full, "\"graphite\"", "\"pink\""), std::nullopt},
        {"unknown frequency", replaced(full, "\"weekly\"", "\"monthly\""), std::nullopt},
        {"unknown outcome", replaced(full, "\"running\"", "\"paused\""), std::nullopt},
        {"unknown policy", replaced(full, "\"notifications\" : \"daily\"", "\"notifications\" : \"weekly\""),
         std::nullopt},
        {"fractional hour", replaced(full, "\"hour\" : 21", "\"hour\" : 21.5"), std::nullopt},
        {"missing required unit member", replaced(full, "\"destinationPath\" : \"\\/media\\/disk\",", ""),
         std::nullopt},
        {"bookmark not Base64", replaced(full, "\"AQID\"", "\"AQI\""), std::nullopt},
        {"provider of wrong type", R"({"email":{"provider":1}})", std::nullopt},
        {"unknown provider", replaced(full, "\"gmail\"", "\"smtp\""), "Unsupported email provider."},
        {"unknown provider in a run",
         replaced(full, "\"provider\" : \"gmail\",\n        \"recipient\"",
                  "\"provider\" : \"smtp\",\n        \"recipient\""),
         "Unsupported email provider."},
    };
    for (const auto& c : cases) {
        try {
            decodeJSON<AppConfiguration>(c.text);
            // Reaching this line means the damaged text decoded without an exception. The failure
            // is non-fatal, so the remaining rows still run.
            ADD_FAILURE() << c.name << " was read";
        } catch (const BackupError& error) {
            // Where the row expects a decoding error the optional is empty, and an empty optional
            // never equals a string. This one comparison therefore checks both the kind of error
            // and its message.
            EXPECT_EQ(c.backupError, error.message()) << c.name;
        } catch (const DecodingError&) {
            // A decoding error is wrong for rows that name a message, which is the case for
            // unknown email providers.
            EXPECT_FALSE(c.backupError) << c.name;
        }
    }
}

TEST(EmailSettings, LegacyAndMissingValuesReadAsDisabled) {
    // The provider "mailgun" is still accepted and read as disabled, unlike "smtp", which is
    // rejected above. Its account and recipient are kept, and the unknown member "extra" is
    // ignored.
    const auto legacy = decodeJSON<AppConfiguration>(
        R"({"email":{"provider":"mailgun","accountID":"7","recipient":"a@example.com"},"extra":[1]})");
    EXPECT_EQ(legacy.email, (EmailSettings{EmailProvider::disabled, "7", "a@example.com"}));
    EXPECT_EQ(decodeJSON<EmailSettings>(R"({"provider":null})"), EmailSettings{});
    // A null recipient reads as an empty string and does not affect the provider next to it.
    EXPECT_EQ(decodeJSON<EmailSettings>(R"({"provider":"gmail","recipient":null})"),
              (EmailSettings{EmailProvider::gmail, "", ""}));
}

TEST(SyncUnit, NewUnitTakesItsFirstDueMoment) {
    // Zone and locale are passed in explicitly, so the due moment does not depend on the machine
    // running the test.
    const CalendarContext utc("UTC", "en_US");
    const Date tenOClock = Date::fromUnix(1780999200);  // 2026-06-09 10:00 UTC
    const SyncUnit daily(UUID::random(), "Drive", "1093", {"root", "My Drive", std::nullopt}, "/media/disk", {},
                         BackupSchedule{}, std::nullopt, std::nullopt, std::nullopt, tenOClock, utc);
    ASSERT_TRUE(daily.nextRun);
    // The default schedule is due at 09:00. At 10:00 that hour has already passed today, so the
    // first run falls on the next day, 23 hours later.
    EXPECT_EQ(daily.nextRun->unixSeconds(), 1780999200 + 23 * 3600);
    EXPECT_FALSE(daily.isEnabled);
    EXPECT_FALSE(daily.lastDigestAt);

    const SyncUnit manual(UUID::random(), "Drive", "1093", {"root", "My Drive", std::nullopt}, "/media/disk", {},
                          BackupSchedule{ScheduleFrequency::manual, 9, 0, 2}, 7, AccentTheme::coral,
                          NotificationPolicy::off, tenOClock, utc);
    // A manual schedule has no due moment, even though it carries an hour and a minute.
    EXPECT_FALSE(manual.nextRun);
    // An unset optional is left out of the text altogether; it is not written as null.
    EXPECT_EQ(encodeJSON(manual).find("nextRun"), std::string::npos);
    EXPECT_EQ(manual.accent(), AccentTheme::coral);
}

TEST(RunRecord, NewRecordOfAUnitIsRunning) {
    SyncUnit unit;
    unit.id = UUID::random();
    unit.name = "Photos";
    unit.destinationPath = "/media/disk";
    // Taken before the records are built, so startedAt can be equal to or later than it but not
    // earlier.
    const Date before = Date::now();
    const RunRecord first(unit, "ada@example.com", true);
    const RunRecord second(unit, "ada@example.com", false);
    // Both records come from the same unit, so the identifier has to be generated per record and
    // not derived from the unit.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.unitID, unit.id);
    EXPECT_EQ(first.unitName, "Photos");
    EXPECT_EQ(first.destination, "/media/disk");
    EXPECT_EQ(first.accountEmail, "ada@example.com");
    EXPECT_GE(first.startedAt, before);
    EXPECT_EQ(first.outcome, RunOutcome::running);
    EXPECT_EQ(first.summary, RunSummary{});
    EXPECT_TRUE(first.notify);
    EXPECT_FALSE(second.notify);
    EXPECT_EQ(first.emailAttempts, 0);
    EXPECT_FALSE(first.emailSent || first.endedAt || first.emailSettings || first.missedRuns ||
                 first.notificationPolicy);
    EXPECT_EQ(encodeJSON(first).find("endedAt"), std::string::npos);
}

TEST(StoredEnumerations, CasesTitlesAndDetails) {
    std::vector<std::string> themes;
    // Pairs the stored value with the displayed title, because the two can differ: "sage" is shown
    // as Mint and "graphite" as Slate. Changing a title leaves saved files readable, while
    // changing a raw value does not. The list also fixes the order of the cases.
    for (auto theme : allCases<AccentTheme>()) themes.push_back(std::string(rawValue(theme)) + "=" + title(theme));
    EXPECT_EQ(themes, (std::vector<std::string>{"blue=Blue", "sage=Mint", "teal=Teal", "indigo=Indigo", "violet=Violet",
                                                "coral=Coral", "sunshine=Sunshine", "graphite=Slate"}));
    EXPECT_EQ(fallbackAccentTheme, AccentTheme::blue);
    std::vector<std::string> policies;
    for (auto policy : allCases<NotificationPolicy>()) policies.push_back(title(policy) + ": " + detail(policy));
    EXPECT_EQ(policies,
              (std::vector<std::string>{
                  "All: An email after every snapshot.",
                  "Daily: One email covering every snapshot since the last summary, and never more than one a day.",
                  "Off: No email for this backup."}));
    EXPECT_EQ(fromRawValue<EmailProvider>("gmail"), EmailProvider::gmail);
    // Text that matches no case gives an empty optional here, not an exception. Matching is exact,
    // including capital letters.
    EXPECT_EQ(fromRawValue<RunOutcome>("Interrupted"), std::nullopt);
}

TEST(AppConfiguration, LongRunHistoryReadsBackAndFailsAtItsFirstBadRecord) {
    // Long enough to be read on several threads.
    const auto sample = decodeJSON<AppConfiguration>(fullConfiguration);
    AppConfiguration configuration = sample;
    configuration.runs.clear();
    for (int i = 0; i < 3000; ++i) {
        // Even positions copy the running record and odd ones the succeeded record. That is why
        // record 2999 is compared with the second sample, and why record 1500 is sure to contain a
        // "running" outcome to damage.
        RunRecord run = sample.runs[static_cast<std::size_t>(i % 2)];
        run.id = UUID::random();
        // The number in the name marks each record, which lets the checks below find a given one
        // in the text.
        run.unitName = "Unit " + std::to_string(i);
        configuration.runs.push_back(run);
    }
    const std::string text = encodeJSON(configuration);
    const auto read = decodeJSON<AppConfiguration>(text);
    ASSERT_EQ(read.runs.size(), 3000u);
    EXPECT_EQ(read.runs[2999].unitName, "Unit 2999");
    EXPECT_EQ(read.runs[2999].emailSettings, sample.runs[1].emailSettings);
    // Equal text shows that records read in parallel were put back in their original order with
    // nothing lost.
    EXPECT_EQ(encodeJSON(read), text);

    // Record 1500 has an unknown outcome, record 2500 (read on another thread) no unit name.
    auto broken = replaced(text, "\"unitName\" : \"Unit 2500\"", "\"unitNames\" : \"Unit 2500\"");
    const std::string running = "\"outcome\" : \"running\"";
    // Keys are sorted, so a record's outcome is written before its unit name. Searching backwards
    // from the name "Unit 1500" therefore finds the outcome of that same record.
    const auto at = broken.rfind(running, broken.find("\"Unit 1500\""));
    // The match must lie after the name of record 1499; otherwise the edit would land in an
    // earlier record.
    ASSERT_GT(at, broken.find("\"Unit 1499\""));
    broken.replace(at, running.size(), "\"outcome\" : \"paused\"");
    try {
        decodeJSON<AppConfiguration>(broken);
        ADD_FAILURE() << "the broken history was read";
    } catch (const DecodingError& error) {
        // Both damaged records would raise an error, but the one reported must belong to record
        // 1500, the earlier in the file, whichever thread meets its error first. A missing unit
        // name reported here would mean the result depends on thread timing.
        EXPECT_EQ(error.detail(), "unknown stored value \"paused\"");
    }
}
