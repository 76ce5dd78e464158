/*
 * Checks the e-mails that EmailMessage builds from one run or from a digest of several: subject,
 * plain text, HTML and the final MIME bytes. A fixed run, time zone and locale make the expected
 * texts exact. The first test pins a whole HTML document; later ones compare only the card that
 * varies and use the rest, the frame, to show that nothing else changed. The MIME tests inspect
 * the raw bytes, then hand them to a Python script and compare what it parsed with the composed
 * parts.
 */
#include <gtest/gtest.h>

#include "Email/EmailMessage.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "Model/StoredCases.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;

namespace {

// Zone and locale are given outright, so the expected dates do not depend on the machine running
// the tests.
const CalendarContext newYork("America/New_York", "en_US");
const Date start = Date::fromUnix(1781028300);  // Jun 9, 2026, 2:05 PM in New York
// The character before PM is a narrow no-break space, U+202F; an ordinary space would not match.
const std::string startText = "Jun 9, 2026, 2:05\u202fPM";

// The base run that tests alter one field at a time. Its id contains letters, so tests can tell
// the capital form from the small one.
RunRecord run(RunOutcome outcome) {
    RunRecord r;
    r.id = UUID::parse("0C7D2B9E-1B7A-4F0E-9F55-3A2F8D6E4B11").value();
    r.unitName = "Photos";
    r.accountEmail = "ada@example.com";
    r.destination = "/media/disk/Backups";
    r.startedAt = start;
    // 125.9 seconds must read as "2m 5s": the fraction is dropped, not rounded.
    r.endedAt = start.adding(125.9);
    r.outcome = outcome;
    // In order: new, updated, removed, unchanged, exported documents and downloaded bytes. Units
    // are decimal, so 1500000 bytes reads as "1.5 MB".
    r.summary = {3, 1, 0, 40, 2, 1500000};
    return r;
}

// The card's content from the eyebrow to the detail block; the rest of the document is fixed.
std::string card(const std::string& html) {
    const auto begin = html.find("<div style=\"font-size:12px");
    const auto end = html.find("\n</td></tr><tr><td style=\"padding:24px 8px");
    // When a marker is missing, this text fails the comparison instead of letting an empty card
    // pass.
    if (begin == std::string::npos || end == std::string::npos) return "card not found";
    return html.substr(begin, end - begin);
}

// The document with its card cut out. Two equal frames mean that two e-mails differ only inside
// the card. If no card was found, erase gets a position past the end and throws, which fails the
// test too.
std::string frame(const std::string& html) {
    const std::string middle = card(html);
    std::string out = html;
    out.erase(out.find(middle), middle.size());
    return out;
}

// Puts labels and values in as they are, without escaping, so it suits only text free of HTML
// special characters.
std::string rowsHTML(const std::vector<EmailMessage::Row>& rows) {
    std::string out;
    for (const auto& [label, value] : rows) {
        out +=
            "<tr><td style=\"padding:10px 0;color:#73786f;font-size:13px;vertical-align:top;width:44%\">" + label +
            "</td><td style=\"padding:10px 0;color:#292f28;font-size:13px;text-align:right;word-break:break-word\">" +
            value + "</td></tr>";
    }
    return out;
}

// Ends with the rows' table still open: the caller adds rowsHTML and then "</table>".
std::string header(const std::string& accent, const std::string& eyebrow, const std::string& title,
                   const std::string& intro) {
    return "<div style=\"font-size:12px;color:" + accent + ";letter-spacing:1px\">" + eyebrow + "</div>\n" +
           "<h1 style=\"margin:16px 0 12px;font-size:30px;line-height:1.2;letter-spacing:-1px;font-weight:500\">" +
           title + "</h1>\n<p style=\"margin:0 0 28px;font-size:15px;line-height:1.7;color:#73786f\">" + intro +
           "</p>\n<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
           "style=\"border-top:1px solid #e8ebe3\">";
}

// Only the opening tag; the caller adds the detail text and the closing "</div>".
const std::string detailStyle =
    "<div style=\"margin-top:24px;padding:18px;background:#f4eee4;border-radius:12px;font-size:14px;line-height:1.6;"
    "color:#5c4e37\">";
const std::string successIntro =
    "A complete view of your files is saved. Earlier versions follow your chosen history policy.";
const std::string failureIntro =
    "Open DoroVuzeze to resolve the issue. Your previously completed snapshots are still available.";

}  // namespace

// The one test that spells out the entire HTML. Its first row is written by hand, which also ties
// the rowsHTML helper to real markup.
TEST(EmailMessage, SucceededRunGolden) {
    const EmailMessage message(run(RunOutcome::succeeded), newYork);
    EXPECT_EQ(message.subject, "DoroVuzeze \u00b7 Snapshot complete \u00b7 Photos");
    EXPECT_EQ(message.text,
              "Your files are backed up.\n\n"
              "Backup: Photos\n"
              "Google account: ada@example.com\n"
              "Destination: /media/disk/Backups\n"
              "Started: " +
                  startText +
                  "\n"
                  "Duration: 2m 5s\n"
                  "New files: 3\n"
                  "Updated files: 1\n"
                  "Removed from current view: 0\n"
                  "Unchanged files: 40\n"
                  "Google documents exported: 2\n"
                  "Downloaded: 1.5 MB\n\n"
                  "DoroVuzeze \u2022 A little peace of mind.\n");
    EXPECT_EQ(
        message.html,
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"></head>\n"
        "<body style=\"margin:0;background:#f3f4ef;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Arial,"
        "sans-serif;color:#292f28\">\n"
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\" "
        "style=\"padding:48px 20px\">\n"
        "<table role=\"presentation\" width=\"560\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;max-width:560px\"><tr><td style=\"padding:0 8px 24px;font-size:13px;letter-spacing:2px;"
        "color:#65775d\">DOROVUZEZE</td></tr>\n"
        "<tr><td style=\"background:#ffffff;border:1px solid #e3e7dc;border-radius:20px;padding:36px\">\n"
        "<div style=\"font-size:12px;color:#59754e;letter-spacing:1px\">BACKUP COMPLETE</div>\n"
        "<h1 style=\"margin:16px 0 12px;font-size:30px;line-height:1.2;letter-spacing:-1px;font-weight:500\">"
        "Your files are backed up.</h1>\n"
        "<p style=\"margin:0 0 28px;font-size:15px;line-height:1.7;color:#73786f\">A complete view of your files is "
        "saved. Earlier versions follow your chosen history policy.</p>\n"
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"border-top:1px solid #e8ebe3\">"
        "<tr><td style=\"padding:10px 0;color:#73786f;font-size:13px;vertical-align:top;width:44%\">Backup</td>"
        "<td style=\"padding:10px 0;color:#292f28;font-size:13px;text-align:right;word-break:break-word\">Photos"
        "</td></tr>" +
            rowsHTML({{"Google account", "ada@example.com"},
                      {"Destination", "/media/disk/Backups"},
                      {"Started", startText},
                      {"Duration", "2m 5s"},
                      {"New files", "3"},
                      {"Updated files", "1"},
                      {"Removed from current view", "0"},
                      {"Unchanged files", "40"},
                      {"Google documents exported", "2"},
                      {"Downloaded", "1.5 MB"}}) +
            "</table>\n"
            "</td></tr><tr><td style=\"padding:24px 8px;font-size:12px;color:#8c9386\">A little peace of mind. "
            "Sent by DoroVuzeze on your computer.</td></tr></table>\n"
            "</td></tr></table></body></html>");
}

TEST(EmailMessage, FailedRunKeepsFiveRowsAndTheDetail) {
    RunRecord failed = run(RunOutcome::failed);
    // Without an end time the duration runs to the moment passed as the third argument below:
    // 3725.5 seconds give 62 minutes and 5 seconds. Minutes are not carried over into hours.
    failed.endedAt.reset();
    // The line break stays as it is in the text and becomes "<br>" in the HTML.
    failed.detail = "Google Drive changed.\nTry again.";
    const EmailMessage message(failed, newYork, start.adding(3725.5));
    EXPECT_EQ(message.subject, "DoroVuzeze \u00b7 Snapshot failed \u00b7 Photos");
    // The file counts are absent here, although the run has them: a run that did not succeed shows
    // its first five rows only.
    EXPECT_EQ(message.text,
              "This snapshot needs attention.\n\n"
              "Backup: Photos\n"
              "Google account: ada@example.com\n"
              "Destination: /media/disk/Backups\n"
              "Started: " +
                  startText +
                  "\n"
                  "Duration: 62m 5s\n\n"
                  "Google Drive changed.\nTry again.\n\n"
                  "DoroVuzeze \u2022 A little peace of mind.\n");
    EXPECT_EQ(card(message.html),
              header("#9d6134", "ATTENTION NEEDED", "This snapshot needs attention.", failureIntro) +
                  rowsHTML({{"Backup", "Photos"},
                            {"Google account", "ada@example.com"},
                            {"Destination", "/media/disk/Backups"},
                            {"Started", startText},
                            {"Duration", "62m 5s"}}) +
                  "</table>" + detailStyle + "Google Drive changed.<br>Try again.</div>");
    EXPECT_EQ(frame(message.html), frame(EmailMessage(run(RunOutcome::succeeded), newYork).html));

    // Other outcomes put their raw name in the subject; only success has a word of its own,
    // "complete".
    for (auto outcome : {RunOutcome::cancelled, RunOutcome::interrupted, RunOutcome::running})
        EXPECT_EQ(EmailMessage(run(outcome), newYork).subject,
                  "DoroVuzeze \u00b7 Snapshot " + std::string(rawValue(outcome)) + " \u00b7 Photos");
}

TEST(EmailMessage, CatchUpRunsAddTheirRowBeforeTheDuration) {
    RunRecord caughtUp = run(RunOutcome::succeeded);
    // One missed run takes the singular "snapshot"; the failed run below, with 2, takes the
    // plural.
    caughtUp.missedRuns = 1;
    // Nothing new, updated or removed, so the title says up to date even though a document was
    // exported and 2000 bytes came down.
    caughtUp.summary = {0, 0, 0, 40, 1, 2000};
    // An end before the start must show as "0m 0s", never as a negative time.
    caughtUp.endedAt = start.adding(-5);  // a clock set back during the run
    const EmailMessage message(caughtUp, newYork);
    EXPECT_EQ(message.text,
              "Everything is up to date.\n\n"
              "Backup: Photos\n"
              "Google account: ada@example.com\n"
              "Destination: /media/disk/Backups\n"
              "Started: " +
                  startText +
                  "\n"
                  "Catch-up: 1 scheduled snapshot missed while asleep or offline\n"
                  "Duration: 0m 0s\n"
                  "New files: 0\n"
                  "Updated files: 0\n"
                  "Removed from current view: 0\n"
                  "Unchanged files: 40\n"
                  "Google documents exported: 1\n"
                  "Downloaded: 2 KB\n\n"
                  "DoroVuzeze \u2022 A little peace of mind.\n");
    // The accent colour of a success: missed runs alone do not turn the e-mail into a warning.
    EXPECT_NE(message.html.find("#59754e"), std::string::npos);

    RunRecord failed = run(RunOutcome::failed);
    failed.missedRuns = 2;
    const EmailMessage attention(failed, newYork);
    // The limit of five rows still holds: Catch-up takes the fifth place and pushes out the
    // duration, although this run has an end time. With no detail text, the detail block is
    // missing as well.
    EXPECT_EQ(card(attention.html),
              header("#9d6134", "ATTENTION NEEDED", "This snapshot needs attention.", failureIntro) +
                  rowsHTML({{"Backup", "Photos"},
                            {"Google account", "ada@example.com"},
                            {"Destination", "/media/disk/Backups"},
                            {"Started", startText},
                            {"Catch-up", "2 scheduled snapshots missed while asleep or offline"}}) +
                  "</table>");
}

TEST(EmailMessage, DigestInStartOrder) {
    RunRecord first = run(RunOutcome::failed);
    first.detail = "Google sign-in expired or was revoked. Reconnect the account in Settings.";
    first.missedRuns = 2;
    RunRecord second = run(RunOutcome::succeeded);
    second.startedAt = start.adding(3600);
    second.summary = {5, 2, 9, 0, 0, 1234567};
    RunRecord third = run(RunOutcome::interrupted);
    third.startedAt = start.adding(7200);
    third.summary = {1, 0, 0, 0, 0, 1000};
    third.missedRuns = 1;

    // Passed out of order on purpose. The period and the detail lines below must come out sorted
    // by start time.
    const EmailMessage message({third, first, second}, "Photos", newYork);
    EXPECT_EQ(message.subject, "DoroVuzeze \u00b7 Daily summary \u00b7 Photos");
    // Runs from the first start to the last start, 2:05 to 4:05, not to the end of the last run.
    const std::string period = startText + " \u2013 Jun 9, 2026, 4:05\u202fPM";
    // One line for each run that did not succeed, so the second run is missing. The reason follows
    // a colon when there is one; the interrupted run has none and ends after its outcome.
    const std::string detail =
        startText +
        " \u00b7 failed: Google sign-in expired or was revoked. Reconnect the account in Settings.\n"
        "Jun 9, 2026, 4:05\u202fPM \u00b7 interrupted";
    // The figures are sums over the three runs: new files 3 + 5 + 1 = 9, updated 1 + 2 + 0 = 3,
    // missed runs 2 + 0 + 1 = 3, and 1500000 + 1234567 + 1000 = 2735567 bytes, shown as 2.7 MB.
    // The 9 removed files of the second run appear nowhere.
    EXPECT_EQ(message.text,
              "2 snapshots needed attention.\n\n"
              "Backup: Photos\n"
              "Snapshots in this summary: 3\n"
              "Period: " +
                  period +
                  "\n"
                  "Succeeded: 1\n"
                  "Needed attention: 2\n"
                  "New files: 9\n"
                  "Updated files: 3\n"
                  "Downloaded: 2.7 MB\n"
                  "Catch-up: 3 scheduled snapshots missed while asleep or offline\n\n" +
                  detail + "\n\nDoroVuzeze \u2022 A little peace of mind.\n");
    EXPECT_EQ(card(message.html),
              header("#9d6134", "ATTENTION NEEDED", "2 snapshots needed attention.",
                     "Every snapshot of this backup since the last summary.") +
                  rowsHTML({{"Backup", "Photos"},
                            {"Snapshots in this summary", "3"},
                            {"Period", period},
                            {"Succeeded", "1"},
                            {"Needed attention", "2"},
                            {"New files", "9"},
                            {"Updated files", "3"},
                            {"Downloaded", "2.7 MB"},
                            {"Catch-up", "3 scheduled snapshots missed while asleep or offline"}}) +
                  "</table>" + detailStyle + startText +
                  " \u00b7 failed: Google sign-in expired or was revoked. Reconnect the account in Settings.<br>"
                  "Jun 9, 2026, 4:05\u202fPM \u00b7 interrupted</div>");
    // A digest shares its frame with the e-mail for a single run.
    EXPECT_EQ(frame(message.html), frame(EmailMessage(run(RunOutcome::succeeded), newYork).html));

    const EmailMessage one({second}, "Photos", newYork);
    // With a single run, the period names the same start twice.
    EXPECT_NE(one.text.find("Period: Jun 9, 2026, 3:05\u202fPM \u2013 Jun 9, 2026, 3:05\u202fPM\n"), std::string::npos);
    // The first 70 characters take in the accent colour and the eyebrow as far as "DAILY SUM",
    // enough to tell a good digest from one that needs attention.
    EXPECT_EQ(card(one.html).substr(0, 70), header("#59754e", "DAILY SUMMARY", "", "").substr(0, 70));
    EXPECT_NE(one.text.find("Your files are backed up.\n"), std::string::npos);

    // An empty digest has no first or last start, so the Period line goes away while the counts
    // stay at zero.
    const EmailMessage none({}, "Photos", newYork);
    EXPECT_EQ(none.text,
              "Everything stayed up to date.\n\n"
              "Backup: Photos\n"
              "Snapshots in this summary: 0\n"
              "Succeeded: 0\n"
              "Needed attention: 0\n"
              "New files: 0\n"
              "Updated files: 0\n"
              "Downloaded: 0 bytes\n\n"
              "DoroVuzeze \u2022 A little peace of mind.\n");
    EXPECT_NE(none.html.find(">DAILY SUMMARY<"), std::string::npos);
}

TEST(EmailMessage, RemovedFilesCountAsChangesInARunButNotInADigest) {
    struct Case {
        RunSummary summary;
        const char* runTitle;
        const char* digestTitle;
    };
    // Each row changes one kind of figure. The 4 removed files make a run read as backed up but
    // leave a digest unchanged, 2 updated files count in both, and 3 exported documents with 9000
    // bytes count in neither.
    const Case cases[] = {
        {{0, 0, 4, 40, 0, 0}, "Your files are backed up.", "Everything stayed up to date."},
        {{0, 2, 0, 40, 0, 0}, "Your files are backed up.", "Your files are backed up."},
        {{0, 0, 0, 40, 3, 9000}, "Everything is up to date.", "Everything stayed up to date."},
    };
    for (const auto& c : cases) {
        RunRecord r = run(RunOutcome::succeeded);
        r.summary = c.summary;
        // The blank line is part of the match, so the title must be the entire first line and not
        // just its beginning.
        EXPECT_TRUE(EmailMessage(r, newYork).text.starts_with(std::string(c.runTitle) + "\n\n")) << c.runTitle;
        EXPECT_TRUE(EmailMessage({r}, "Photos", newYork).text.starts_with(std::string(c.digestTitle) + "\n\n"))
            << c.digestTitle;
    }
}

TEST(EmailMessage, NamesAreEscapedInTheHTMLOnly) {
    RunRecord tricky = run(RunOutcome::succeeded);
    // Holds all five characters that escape replaces.
    tricky.unitName = "<A&B>\"'";
    const EmailMessage message(tricky, newYork);
    EXPECT_EQ(message.subject, "DoroVuzeze \u00b7 Snapshot complete \u00b7 <A&B>\"'");
    EXPECT_NE(message.text.find("Backup: <A&B>\"'\n"), std::string::npos);
    // The surrounding tag characters show that the escaped name fills its cell exactly. The
    // subject and the text above keep the name as typed.
    EXPECT_NE(message.html.find(">&lt;A&amp;B&gt;&quot;&#39;</td>"), std::string::npos);
    EXPECT_EQ(message.html.find("<A&B>"), std::string::npos);
    // Text that already looks escaped is escaped again, "&lt;" to "&amp;lt;", so a reader sees
    // exactly what was put in. Each ampersand is replaced once, not again inside the entities just
    // written.
    EXPECT_EQ(EmailMessage::escape("&lt; <a href='x'>\"</a>"), "&amp;lt; &lt;a href=&#39;x&#39;&gt;&quot;&lt;/a&gt;");

    // With no rows and no detail, the text is only the title and the closing line, with the blank
    // lines around the missing rows left in place. The eyebrow and the intro appear in the HTML
    // alone.
    const auto bodies = EmailMessage::compose("E&", "T<", "I>", {}, std::nullopt, true);
    EXPECT_EQ(bodies.text, "T<\n\n\n\nDoroVuzeze \u2022 A little peace of mind.\n");
    EXPECT_NE(bodies.html.find(">E&amp;</div>"), std::string::npos);
    EXPECT_NE(bodies.html.find(">I&gt;</p>"), std::string::npos);
}

TEST(EmailMIME, ParsesIntoTheComposedParts) {
    RunRecord accented = run(RunOutcome::succeeded);
    // Accents and a dash force encoding in the subject and both bodies, and the angle brackets
    // make the text and HTML parts differ.
    accented.unitName = "Fotos de Jos\u00e9 \u2013 \u00e9t\u00e9 <2026>";
    // A line of 300 characters shows that long lines survive the wrapping of the encoded body.
    accented.detail = std::string(300, 'x') + "\nend";
    const EmailMessage message(accented, newYork);
    const UUID id = accented.id;
    const Bytes mime = message.mime("ada@example.com", "ada+backups@example.io", id);
    const std::string raw(mime.begin(), mime.end());

    // Each LF needs a CR before it and each CR an LF after it, through headers, boundaries and
    // bodies alike.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n') {
            ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
        if (raw[i] == '\r') {
            ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    EXPECT_TRUE(
        raw.starts_with("From: DoroVuzeze <ada@example.com>\r\nTo: ada+backups@example.io\r\nSubject: =?UTF-8?B?"));
    // Cuts at the Message-ID header first and then starts at "Subject: ", so folded continuation
    // lines of a long subject are included.
    const std::string subjectLine = raw.substr(0, raw.find("\r\nMessage-ID")).substr(raw.find("Subject: "));
    // Read as unsigned char, because a signed one would turn bytes from 0x80 up into negative
    // numbers and pass them all.
    for (unsigned char c : subjectLine) EXPECT_LT(c, 0x80);
    // The same id appears twice in different case: small letters in the Message-ID here, capitals
    // in the boundary below.
    EXPECT_NE(raw.find("\r\nMessage-ID: <0c7d2b9e-1b7a-4f0e-9f55-3a2f8d6e4b11@"), std::string::npos);
    EXPECT_NE(raw.find("boundary=\"tavo-0C7D2B9E-1B7A-4F0E-9F55-3A2F8D6E4B11\"\r\n\r\n--tavo-"), std::string::npos);
    EXPECT_TRUE(raw.ends_with("\r\n--tavo-0C7D2B9E-1B7A-4F0E-9F55-3A2F8D6E4B11--\r\n"));
    // Base64 has no colon, so this search can only hit a header, not the encoded bodies.
    EXPECT_EQ(raw.find("Date:"), std::string::npos);

    // Body lines are 76 characters but the last of each part.
    const std::string header = "Content-Transfer-Encoding: base64\r\n\r\n";
    // Visits each part by finding the end of its headers; the body starts right after the blank
    // line.
    for (std::size_t at = raw.find(header); at != std::string::npos; at = raw.find(header, at + 1)) {
        std::size_t line = at + header.size();
        std::vector<std::size_t> lengths;
        // Base64 has no hyphen either, so a line beginning with "--" is the next boundary and ends
        // the part.
        while (raw.compare(line, 2, "--") != 0) {
            const std::size_t end = raw.find("\r\n", line);
            lengths.push_back(end - line);
            line = end + 2;
        }
        // Makes sure there are full lines to measure; a body of one short line would pass the
        // width check without testing it.
        ASSERT_GT(lengths.size(), 2u);
        // The bound i + 1 leaves out the last line, which may be shorter than 76.
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 76u);
        EXPECT_LE(lengths.back(), 76u);
    }

    test::TestFolder folder;
    test::writeTextFile(folder / "message.eml", raw);
    // A parser independent of this code reads the message back, so a mistake shared by the
    // composer and the checks above would still show.
    const auto result =
        ProcessRunner::run("/usr/bin/python3",
                           {std::string(TEST_SOURCE_DIR) + "/Scripts/parse-mime.py", (folder / "message.eml").string()},
                           {}, CancellationToken());
    // Stops here with the script's own output when it fails, rather than going on to parse an
    // error text as JSON.
    ASSERT_EQ(result.status, 0) << result.outputText();
    parseJSON(result.outputText(), [&](const JSONValue& root) {
        const JSONObject o = root.object();
        EXPECT_EQ(o.required("type").string(), "multipart/alternative");
        EXPECT_EQ(o.required("boundary").string(), "tavo-0C7D2B9E-1B7A-4F0E-9F55-3A2F8D6E4B11");
        EXPECT_EQ(o.required("subject").string(), message.subject);
        EXPECT_EQ(o.required("from").string(), "DoroVuzeze <ada@example.com>");
        EXPECT_EQ(o.required("to").string(), "ada+backups@example.io");
        // No defects means the parser met nothing malformed in the structure.
        EXPECT_EQ(o.required("defects").array().size(), 0u);
        std::vector<std::string> types, contents;
        o.required("parts").array().forEach([&](const JSONValue& part) {
            const JSONObject p = part.object();
            types.push_back(p.required("type").string() + ";" + p.required("charset").string() + ";" +
                            p.required("encoding").string());
            contents.push_back(p.required("content").string());
        });
        // Plain text comes before HTML: in multipart/alternative the later part is the preferred
        // one, so the order matters to mail programs.
        EXPECT_EQ(types, (std::vector<std::string>{"text/plain;utf-8;base64", "text/html;utf-8;base64"}));
        // After decoding, both bodies must equal the composed ones to the byte, line breaks
        // included.
        EXPECT_EQ(contents, (std::vector<std::string>{message.text, message.html}));
    });
}

TEST(EmailMIME, RefusesInvalidAddresses) {
    const EmailMessage message("s", "t", "h");
    // Two addresses carry a line break, which would begin another header line such as Bcc; one has
    // no "@" and one is empty. Sender and recipient are each tried with both kinds of mistake.
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"ada@example.com\r\nBcc: x@example.com", "b@example.com"},
                                                          {"ada@example.com", "b@example.com\nBcc: x@example.com"},
                                                          {"ada", "b@example.com"},
                                                          {"ada@example.com", ""}}) {
        try {
            message.mime(from, to, UUID::random());
            // Reached only when mime accepts the pair. The failure is recorded without stopping,
            // so the remaining pairs still run.
            ADD_FAILURE() << from << " / " << to;
        } catch (const BackupError& error) {
            EXPECT_EQ(error.message(), "Enter valid sender and recipient email addresses.");
        }
    }
}
