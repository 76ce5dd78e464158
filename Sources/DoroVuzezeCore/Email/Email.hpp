#pragma once
// Summary e-mails: their composition from run records, the MIME message and Gmail delivery.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GoogleOAuth.hpp"
#include "Models.hpp"
#include "Platform/Calendar.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Summary e-mail composition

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

// ---------------------------------------------------------------------------------------------
// Gmail delivery

// Sends summary e-mails from the chosen account's Gmail. Every check of the settings and the
// sender is made before the network is used; one request per message, never repeated.
struct EmailDelivery {
    std::optional<GoogleAuth> auth;  // absent when no OAuth client is loaded

    // Returns once Gmail has accepted the message; `id` names it (the run record's id). Throws
    // BackupError with the user's sentence, the errors of the token and of the request
    // unchanged, and CancellationError.
    void send(const EmailMessage& message, const UUID& id, const EmailSettings& settings,
              const std::vector<GoogleAccount>& accounts, const CancellationToken& cancel) const;
    // The summary of one run, named by the run's id.
    void send(const RunRecord& run, const EmailSettings& settings, const std::vector<GoogleAccount>& accounts,
              const CancellationToken& cancel) const;
};

}  // namespace dorovuzeze
