/*
 * Turns run records into a subject, a plain-text body and an HTML body. One constructor words a
 * single run and the other sums up a digest of runs. Both build a list of label and value rows,
 * choose headline wording by outcome and hand everything to compose, which fills both bodies from
 * the same arguments so they tell the same story. Callers pass raw strings: compose escapes them
 * for HTML through escape and leaves them as they are in the text.
 */
#include "Email/EmailMessage.hpp"

#include <algorithm>
#include <cmath>

#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "Model/StoredCases.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/Formatting.hpp"

namespace dorovuzeze {

static constexpr const char* dot = " \u00b7 ";

// Shared by both constructors so the wording agrees. Only exactly 1 takes the singular: 1 gives "1
// scheduled snapshot missed while asleep or offline", 3 gives "3 scheduled snapshots missed while
// asleep or offline".
static std::string missedText(std::int64_t missed) {
    return std::to_string(missed) + " scheduled snapshot" + (missed == 1 ? "" : "s") +
           " missed while asleep or offline";
}

EmailMessage::EmailMessage(const RunRecord& run, const CalendarContext& calendar, Date now) {
    const bool success = run.outcome == RunOutcome::succeeded;
    const Date end = run.endedAt.value_or(now);
    // Rounded down to whole seconds, so a run of 125.7 seconds counts as 125 and is shown as "2m
    // 5s".
    const double elapsed = std::floor(end.timeIntervalSince(run.startedAt));
    // A zero or negative span, as when the clock was set back during the run, becomes 0. The upper
    // bound keeps the value inside the 64-bit range, because converting a larger double to an
    // integer is undefined.
    const auto seconds = elapsed > 0 ? static_cast<std::int64_t>(std::min(elapsed, 9.0e15)) : std::int64_t{0};
    const RunSummary& s = run.summary;

    // The order of these rows matters: the code below inserts at a fixed index and cuts the list
    // to a fixed length, so a row added or moved here must be matched there.
    std::vector<Row> rows{
        {"Backup", run.unitName},
        {"Google account", run.accountEmail},
        {"Destination", run.destination},
        {"Started", formatDateTime(run.startedAt, calendar)},
        {"Duration", std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s"},
        {"New files", std::to_string(s.added)},
        {"Updated files", std::to_string(s.updated)},
        {"Removed from current view", std::to_string(s.removed)},
        {"Unchanged files", std::to_string(s.unchanged)},
        {"Google documents exported", std::to_string(s.exported)},
        {"Downloaded", formatByteCount(s.downloadedBytes, calendar)},
    };
    // Index 4 is the position just after "Started". The row appears whenever the record carries a
    // count, whatever the outcome.
    if (run.missedRuns) rows.insert(rows.begin() + 4, Row{"Catch-up", missedText(*run.missedRuns)});

    // Both arms of the inner choice must be std::string for the conditional to compile. The
    // subject stays unencoded and holds the raw unit name.
    subject = std::string("DoroVuzeze") + dot +
              (success ? std::string("Snapshot complete") : "Snapshot " + std::string(rawValue(run.outcome))) + dot +
              run.unitName;
    Bodies bodies;
    if (success) {
        bodies =
            compose("BACKUP COMPLETE", s.changed() != 0 ? "Your files are backed up." : "Everything is up to date.",
                    "A complete view of your files is saved. Earlier versions follow your chosen history policy.", rows,
                    run.detail, true);
    } else {
        // A run that did not succeed loses the file counts and the download size, which stand at
        // the end of the list; the leading rows identify the run.
        rows.resize(5);
        bodies =
            compose("ATTENTION NEEDED", "This snapshot needs attention.",
                    "Open DoroVuzeze to resolve the issue. Your previously completed snapshots are still available.",
                    rows, run.detail, false);
    }
    text = std::move(bodies.text);
    html = std::move(bodies.html);
}

EmailMessage::EmailMessage(const std::vector<RunRecord>& digest, const std::string& unitName,
                           const CalendarContext& calendar) {
    // Pointers are sorted instead of records, so the caller's const vector keeps its order and no
    // record is copied. They point into the digest and are used only within this constructor.
    std::vector<const RunRecord*> runs;
    runs.reserve(digest.size());
    for (const auto& run : digest) runs.push_back(&run);
    // The sort is stable: runs with the same start time keep the order in which the caller gave
    // them.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RunRecord* a, const RunRecord* b) { return a->startedAt < b->startedAt; });

    std::vector<const RunRecord*> attention;
    std::int64_t added = 0, updated = 0, downloaded = 0, missed = 0;
    for (const RunRecord* run : runs) {
        // Runs are visited in start order, so the list of problem runs is chronological too. The
        // totals below include the files and bytes of runs that did not succeed.
        if (run->outcome != RunOutcome::succeeded) attention.push_back(run);
        added += run->summary.added;
        updated += run->summary.updated;
        downloaded += run->summary.downloadedBytes;
        if (run->missedRuns) missed += *run->missedRuns;
    }
    const auto count = static_cast<std::int64_t>(runs.size());
    const auto n = static_cast<std::int64_t>(attention.size());

    subject = std::string("DoroVuzeze") + dot + "Daily summary" + dot + unitName;
    std::vector<Row> rows{{"Backup", unitName}, {"Snapshots in this summary", std::to_string(count)}};
    // An empty digest has no first or last run to read, so the row is left out. The mail is still
    // composed, with zero counts and the up-to-date headline.
    if (!runs.empty()) {
        // Both ends are start times; the end of the last run plays no part. A single run shows the
        // same moment twice.
        rows.emplace_back("Period", formatDateTime(runs.front()->startedAt, calendar) + " \u2013 " +
                                        formatDateTime(runs.back()->startedAt, calendar));
    }
    rows.emplace_back("Succeeded", std::to_string(count - n));
    rows.emplace_back("Needed attention", std::to_string(n));
    rows.emplace_back("New files", std::to_string(added));
    rows.emplace_back("Updated files", std::to_string(updated));
    rows.emplace_back("Downloaded", formatByteCount(downloaded, calendar));
    // Unlike the single-run mail, a total of zero adds no row.
    if (missed >= 1) rows.emplace_back("Catch-up", missedText(missed));

    std::optional<std::string> detail;
    // One line per problem run, joined by line feeds without a trailing one. The detail stays
    // empty when every run succeeded, and compose then omits its block.
    for (const RunRecord* run : attention) {
        std::string line = formatDateTime(run->startedAt, calendar) + dot + std::string(rawValue(run->outcome));
        if (run->detail) line += ": " + *run->detail;
        detail = detail ? *detail + "\n" + line : line;
    }

    const std::string intro = "Every snapshot of this backup since the last summary.";
    Bodies bodies;
    // A single problem run is enough to give the whole digest the attention wording and colour.
    if (n >= 1) {
        bodies =
            compose("ATTENTION NEEDED", std::to_string(n) + " snapshot" + (n == 1 ? "" : "s") + " needed attention.",
                    intro, rows, detail, false);
    } else {
        bodies = compose("DAILY SUMMARY",
                         added + updated != 0 ? "Your files are backed up." : "Everything stayed up to date.", intro,
                         rows, detail, true);
    }
    text = std::move(bodies.text);
    html = std::move(bodies.html);
}

// Works on single bytes. The bytes of a multi-byte UTF-8 character are all above the ASCII range,
// so none matches a case and such characters pass through whole. Each input byte is looked at
// once, so the ampersand of an entity just written is not escaped again.
std::string EmailMessage::escape(std::string_view text) {
    std::string out;
    // A lower bound only: an ampersand grows from one byte to five, and the string then
    // reallocates as needed.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The success flag affects nothing but the accent colour of the HTML; the wording comes entirely
// from the other arguments.
EmailMessage::Bodies EmailMessage::compose(const std::string& eyebrow, const std::string& title,
                                           const std::string& intro, const std::vector<Row>& rows,
                                           const std::optional<std::string>& detail, bool success) {
    Bodies out;
    std::string& text = out.text;
    text = title + "\n\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The separator goes before each row but the first, so the blank line that follows the
        // rows has the same height with or without a detail.
        if (i > 0) text += '\n';
        text += rows[i].first + ": " + rows[i].second;
    }
    if (detail) text += "\n\n" + *detail;
    text += "\n\nDoroVuzeze \u2022 A little peace of mind.\n";

    const std::string accent = success ? "#59754e" : "#9d6134";
    std::string& html = out.html;
    html +=
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>\n";
    html +=
        "<body style=\"margin:0;background:#f3f4ef;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',"
        "Arial,sans-serif;color:#292f28\">\n";
    html +=
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
        "<td align=\"center\" style=\"padding:48px 20px\">\n";
    html +=
        "<table role=\"presentation\" width=\"560\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;max-width:560px\"><tr><td style=\"padding:0 8px 24px;font-size:13px;"
        "letter-spacing:2px;color:#65775d\">DOROVUZEZE</td></tr>\n";
    html += "<tr><td style=\"background:#ffffff;border:1px solid #e3e7dc;border-radius:20px;padding:36px\">\n";
    // The colour is one of the two literals above and goes in unescaped; strings passed in by the
    // caller must go through escape.
    html += "<div style=\"font-size:12px;color:" + accent + ";letter-spacing:1px\">" + escape(eyebrow) + "</div>\n";
    html += "<h1 style=\"margin:16px 0 12px;font-size:30px;line-height:1.2;letter-spacing:-1px;font-weight:500\">" +
            escape(title) + "</h1>\n";
    html += "<p style=\"margin:0 0 28px;font-size:15px;line-height:1.7;color:#73786f\">" + escape(intro) + "</p>\n";
    html +=
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"border-top:1px solid #e8ebe3\">";
    for (const auto& [label, value] : rows) {
        html += "<tr><td style=\"padding:10px 0;color:#73786f;font-size:13px;vertical-align:top;width:44%\">" +
                escape(label) +
                "</td><td style=\"padding:10px 0;color:#292f28;font-size:13px;text-align:right;"
                "word-break:break-word\">" +
                escape(value) + "</td></tr>";
    }
    html += "</table>";
    if (detail) {
        // Escaping comes first and the line breaks second. The other way round, the inserted break
        // tags would be escaped and shown as text.
        std::string escaped = escape(*detail);
        std::string withBreaks;
        withBreaks.reserve(escaped.size());
        for (char c : escaped) {
            if (c == '\n')
                withBreaks += "<br>";
            else
                withBreaks += c;
        }
        html +=
            "<div style=\"margin-top:24px;padding:18px;background:#f4eee4;border-radius:12px;font-size:14px;"
            "line-height:1.6;color:#5c4e37\">" +
            withBreaks + "</div>";
    }
    html +=
        "\n</td></tr><tr><td style=\"padding:24px 8px;font-size:12px;color:#8c9386\">"
        "A little peace of mind. Sent by DoroVuzeze on your computer.</td></tr></table>\n"
        "</td></tr></table></body></html>";
    return out;
}

}  // namespace dorovuzeze
