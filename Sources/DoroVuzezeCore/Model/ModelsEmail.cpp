/*
 * Words a run's e-mail state, picks e-mail defaults, validates e-mail settings and builds Google
 * Drive links. The address check near the top is shared: validation refuses a recipient that fails
 * it, while the link merely goes without its account hint. Saving a draft runs through the same
 * validation that supplies the error text, so the two cannot disagree. The functions keep nothing
 * between calls and work from their arguments.
 */
#include <algorithm>

#include "Models.hpp"
#include "Platform/ASCII.hpp"
#include "Platform/Formatting.hpp"

namespace dorovuzeze {

using ascii::isAlphanumeric;
using ascii::isLetter;
static bool isLocalCharacter(char c) {
    return isAlphanumeric(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}
static bool isDomainCharacter(char c) { return isAlphanumeric(c) || c == '.' || c == '-'; }

// The pattern read as a grammar: the local part holds no "@" and the domain's letters-only top
// label holds no ".", so the first "@" and the domain's last "." are the only possible split
// points and one pass decides, without backtracking.
bool isEmailAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    // A missing "@" and an empty local part both end here, so the scan below has at least one
    // character to test.
    if (at == std::string_view::npos || at == 0) return false;
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), isLocalCharacter)) return false;
    // With "@" as the last character this is an empty view, not an out-of-range error; the missing
    // dot then refuses it.
    const std::string_view domain = text.substr(at + 1);
    // A second "@" is refused here, since it is not a domain character.
    if (!std::all_of(domain.begin(), domain.end(), isDomainCharacter)) return false;
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view host = domain.substr(0, dot);
    const std::string_view top = domain.substr(dot + 1);
    if (top.size() < 2 || !std::all_of(top.begin(), top.end(), isLetter)) return false;
    // The dot is not at index 0, so the host has a first and a last character to look at.
    return isAlphanumeric(host.front()) && isAlphanumeric(host.back());
}

RunEmailStatus RunEmailStatus::of(const RunRecord& run, const CalendarContext& calendar) {
    using enum Tone;
    if (run.emailSent) {
        if (run.emailSentAt) {
            const std::string time = formatShortTime(*run.emailSentAt, calendar);
            return {"Email summary sent " + time, "Emailed " + time, sent};
        }
        return {"Email summary sent", "Emailed", sent};
    }
    if (!run.notify) {
        // The policy is optional, and an empty one does not equal off, so a record without a
        // policy gets the general wording below.
        if (run.notificationPolicy == NotificationPolicy::off)
            return {"No email \u2014 summaries are off for this backup", "No email", off};
        return {"No email \u2014 summaries were off", "No email", off};
    }
    if (run.emailError) return {"Email summary failed: " + *run.emailError, "Email failed", problem};
    if (run.outcome == RunOutcome::running)
        return {"Email summary sends when this snapshot finishes", "Email pending", pending};
    if (run.notificationPolicy == NotificationPolicy::daily)
        return {"Waiting for the daily summary", "In the daily summary", pending};
    return {"Email summary queued", "Email queued", pending};
}

namespace EmailDefaults {

std::optional<EmailSettings> applying(const EmailSettings& current, const GoogleAccount& connecting,
                                      bool isFirstAccount) {
    // An empty result means "leave the settings as they are", not "disable e-mail".
    if (!isFirstAccount || !connecting.canSendEmail) return std::nullopt;
    if (current.provider == EmailProvider::gmail) return std::nullopt;
    // A recipient entered earlier is kept; the connecting account's own address fills in only when
    // there is none.
    return EmailSettings{EmailProvider::gmail, connecting.id,
                         current.recipient.empty() ? connecting.email : current.recipient};
}

}  // namespace EmailDefaults

namespace EmailSettingsValidation {

std::optional<std::string> error(const EmailSettings& settings, const std::vector<GoogleAccount>& accounts,
                                 const CredentialCheck& credentialAvailable) {
    // Checked first so that e-mail can be switched off even with a bad recipient or a removed
    // account.
    if (settings.provider == EmailProvider::disabled) return std::nullopt;
    if (!isEmailAddress(settings.recipient)) return "Enter a valid recipient email address.";
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const GoogleAccount& a) { return a.id == settings.accountID; });
    if (account == accounts.end()) return "Choose a Google account for email summaries.";
    if (!account->canSendEmail) return "Reconnect this account and allow Gmail sending permission first.";
    // An unset check counts as no credential. It is called last, after the settings and account
    // have passed the other tests.
    if (!credentialAvailable || !credentialAvailable(account->id))
        return "Reconnect this Google account before enabling email summaries.";
    return std::nullopt;
}

bool canSave(const EmailSettings& draft, const EmailSettings& current, const std::vector<GoogleAccount>& accounts,
             const CredentialCheck& credentialAvailable) {
    // An unchanged draft cannot be saved, even when it is valid.
    if (draft == current) return false;
    return !error(draft, accounts, credentialAvailable);
}

}  // namespace EmailSettingsValidation

namespace DriveLink {

std::optional<std::string> folder(const DriveLocation& location, const std::optional<std::string>& accountEmail) {
    const std::string& id = location.id;
    // The id goes into the URL path unescaped, so its length and characters are restricted first;
    // a "/" or "?" yields no link at all.
    if (id.empty() || id.size() > 200) return std::nullopt;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return isAlphanumeric(c) || c == '-' || c == '_'; }))
        return std::nullopt;
    std::string url = "https://drive.google.com";
    url += id == "root" ? "/drive/my-drive" : "/drive/folders/" + id;
    // A missing or malformed address drops just the query, and the folder link is still returned.
    if (accountEmail && isEmailAddress(*accountEmail)) {
        // Everything but unreserved characters and "@" is escaped, so a "+" stays a plus and
        // "&", "=" or "#" cannot add to or cut the query.
        url += "?authuser=";
        static const char hex[] = "0123456789ABCDEF";
        // Unsigned, so that both hex digits stay within 0 to 15 for bytes above 127. A "+" is 0x2B
        // and becomes "%2B".
        for (unsigned char c : *accountEmail) {
            if (isAlphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
                url += static_cast<char>(c);
            } else {
                url += '%';
                url += hex[c >> 4];
                url += hex[c & 15];
            }
        }
    }
    return url;
}

}  // namespace DriveLink

}  // namespace dorovuzeze
