#pragma once
// Summary e-mails composed from run records, and their MIME form.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Model/EmailSettings.hpp"
#include "Model/RunRecord.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

struct EmailMessage {
    std::string subject;  // unencoded
    std::string text;     // plain text, lines separated by line feeds
    std::string html;     // the whole HTML document

    using Row = std::pair<std::string, std::string>;  // label, value
    struct Bodies {
        std::string text;
        std::string html;
    };

    EmailMessage() = default;
    EmailMessage(std::string subject, std::string text, std::string html)
        : subject(std::move(subject)), text(std::move(text)), html(std::move(html)) {}
    // The summary of one run; a run without an end is measured up to `now`. Dates and byte
    // counts are worded in the calendar's locale and zone.
    explicit EmailMessage(const RunRecord& run, const CalendarContext& calendar = CalendarContext::current(),
                          Date now = Date::now());
    // The daily summary of a unit's runs, presented in start order.
    EmailMessage(const std::vector<RunRecord>& digest, const std::string& unitName,
                 const CalendarContext& calendar = CalendarContext::current());

    // The plain-text body and the HTML document of the one template. Every argument is escaped
    // in the HTML; the text keeps them unchanged.
    static Bodies compose(const std::string& eyebrow, const std::string& title, const std::string& intro,
                          const std::vector<Row>& rows, const std::optional<std::string>& detail, bool success);
    // "&", "<", ">", '"' and "'" as entities.
    static std::string escape(std::string_view text);
    // The system's address pattern over the whole text.
    static bool validAddress(std::string_view text) { return isEmailAddress(text); }

    // The multipart/alternative message, CRLF line ends, both parts in Base64. Throws BackupError
    // "Enter valid sender and recipient email addresses." unless both addresses are valid.
    Bytes mime(const std::string& from, const std::string& to, const UUID& runID) const;

    bool operator==(const EmailMessage&) const = default;
};

}  // namespace dorovuzeze
