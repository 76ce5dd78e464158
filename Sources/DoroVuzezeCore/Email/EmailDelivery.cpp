/*
 * Turns a composed message into one authorised POST to Gmail. The settings, the client and the
 * sender are checked first, then a token is obtained and its scope checked, and only then is the
 * message encoded and sent. The first failing step throws, so the order decides which sentence the
 * user sees.
 */
#include "Email/EmailDelivery.hpp"

#include <algorithm>

#include "Email/EmailMessage.hpp"
#include "Google/OAuthClient.hpp"
#include "Google/WebEncoding.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/HTTP.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

void EmailDelivery::send(const EmailMessage& message, const UUID& id, const EmailSettings& settings,
                         const std::vector<GoogleAccount>& accounts, const CancellationToken& cancel) const {
    if (!EmailMessage::validAddress(settings.recipient))
        throw BackupError("Set a valid notification recipient in Settings.");
    if (settings.provider != EmailProvider::gmail) throw BackupError("Email notifications are disabled.");
    const auto sender = std::find_if(accounts.begin(), accounts.end(),
                                     [&](const GoogleAccount& account) { return account.id == settings.accountID; });
    // A missing client is not the account's fault: its permission may well be granted.
    if (!auth)
        throw BackupError(
            "No Google OAuth client is loaded, so summaries cannot be sent. Import one in Settings "
            "\u2192 General \u2192 Developer connection.");
    // The end test must come first, since it keeps the missing account from being dereferenced.
    if (sender == accounts.end() || !sender->canSendEmail)
        throw BackupError("Enable Gmail sending permission for the notification account in Settings.");

    const OAuthToken token = auth->token(sender->id, cancel);
    // canSendEmail is what the account record says; this checks the scope the token really
    // carries, which may differ.
    if (!GoogleScopes::grants(token.scope, GoogleScopes::send))
        throw BackupError("Reconnect with Gmail sending permission.");

    HTTPRequest request;
    request.url = auth->endpoints().gmailSend;
    request.method = "POST";
    request.headers = {{"Authorization", "Bearer " + token.accessToken}, {"Content-Type", "application/json"}};
    request.timeout = std::chrono::seconds(60);

    // mime() checks both addresses itself, so a malformed sender address ends here with a
    // BackupError.
    const Bytes mime = message.mime(sender->email, settings.recipient, id);
    JSONWriter body(false);
    body.beginObject();
    body.key("raw");
    // Gmail takes the whole MIME message as base64url in "raw", on top of the Base64 already used
    // for its parts.
    body.string(WebEncoding::base64URL(mime));
    body.endObject();
    const std::string& text = body.text();
    request.body.assign(text.begin(), text.end());

    // The response is not used: returning normally means success, and failures leave as
    // exceptions.
    HTTP::data(request, cancel);
}

void EmailDelivery::send(const RunRecord& run, const EmailSettings& settings,
                         const std::vector<GoogleAccount>& accounts, const CancellationToken& cancel) const {
    // The summary uses the current calendar and time, so a run without an end is measured up to
    // this call.
    send(EmailMessage(run), run.id, settings, accounts, cancel);
}

}  // namespace dorovuzeze
