/*
 * Decides what counts as an e-mail address, stores the summary settings as JSON, and checks them
 * against the connected accounts. EmailDefaults proposes settings when an account is connected,
 * while EmailSettingsValidation judges a draft and returns the first problem as text for the user.
 * Both return an empty optional when there is nothing to change or report, and neither modifies
 * the settings it is given.
 */
#include "Model/EmailSettings.hpp"

#include <algorithm>

#include "Model/GoogleAccount.hpp"
#include "Model/StoredCases.hpp"
#include "System/ASCII.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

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
    if (at == std::string_view::npos || at == 0) return false;
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), isLocalCharacter)) return false;
    const std::string_view domain = text.substr(at + 1);
    // A second "@" lands in the domain and is refused here. An empty domain passes this test but
    // has no dot, so the next one refuses it.
    if (!std::all_of(domain.begin(), domain.end(), isDomainCharacter)) return false;
    const std::size_t dot = domain.rfind('.');
    // A dot at position 0 would leave an empty host, on which front() and back() below would be
    // undefined.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view host = domain.substr(0, dot);
    const std::string_view top = domain.substr(dot + 1);
    if (top.size() < 2 || !std::all_of(top.begin(), top.end(), isLetter)) return false;
    return isAlphanumeric(host.front()) && isAlphanumeric(host.back());
}

void toJSON(JSONWriter& w, const EmailSettings& v) {
    w.beginObject();
    member(w, "accountID", v.accountID);
    member(w, "provider", v.provider);
    member(w, "recipient", v.recipient);
    w.endObject();
}

void fromJSON(const JSONValue& json, EmailSettings& v) {
    const JSONObject o = json.object();
    v = EmailSettings{};
    // Without a stored provider the reset above leaves it disabled.
    if (const auto provider = o.optional("provider")) {
        const std::string text = readStoredText(*provider);
        if (text == "mailgun") {
            // Left by an earlier version that could send through Mailgun.
            v.provider = EmailProvider::disabled;
        } else if (const auto value = fromRawValue<EmailProvider>(text)) {
            v.provider = *value;
        } else {
            throw BackupError("Unsupported email provider.");
        }
    }
    readMemberOr(o, "accountID", v.accountID);
    readMemberOr(o, "recipient", v.recipient);
}

namespace EmailDefaults {

std::optional<EmailSettings> applying(const EmailSettings& current, const GoogleAccount& connecting,
                                      bool isFirstAccount) {
    if (!isFirstAccount || !connecting.canSendEmail) return std::nullopt;
    // Gmail settings already in use keep their sending account and recipient.
    if (current.provider == EmailProvider::gmail) return std::nullopt;
    // A recipient entered earlier is kept; only an empty one is replaced by the address of the
    // account being connected.
    return EmailSettings{EmailProvider::gmail, connecting.id,
                         current.recipient.empty() ? connecting.email : current.recipient};
}

}  // namespace EmailDefaults

namespace EmailSettingsValidation {

std::optional<std::string> error(const EmailSettings& settings, const std::vector<GoogleAccount>& accounts,
                                 const CredentialCheck& credentialAvailable) {
    // Disabled settings pass whatever the other fields hold, so summaries can be switched off even
    // when the account is gone or the recipient is invalid.
    if (settings.provider == EmailProvider::disabled) return std::nullopt;
    if (!isEmailAddress(settings.recipient)) return "Enter a valid recipient email address.";
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const GoogleAccount& a) { return a.id == settings.accountID; });
    if (account == accounts.end()) return "Choose a Google account for email summaries.";
    if (!account->canSendEmail) return "Reconnect this account and allow Gmail sending permission first.";
    // An empty CredentialCheck counts as no credential; calling it would throw
    // std::bad_function_call.
    if (!credentialAvailable || !credentialAvailable(account->id))
        return "Reconnect this Google account before enabling email summaries.";
    return std::nullopt;
}

bool canSave(const EmailSettings& draft, const EmailSettings& current, const std::vector<GoogleAccount>& accounts,
             const CredentialCheck& credentialAvailable) {
    // An unchanged draft cannot be saved even when valid; otherwise the absence of an error
    // message means it can.
    if (draft == current) return false;
    return !error(draft, accounts, credentialAvailable);
}

}  // namespace EmailSettingsValidation

}  // namespace dorovuzeze
