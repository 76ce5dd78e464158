#pragma once
// Summary e-mails sent through Gmail.
#include <optional>
#include <vector>

#include "Email/EmailMessage.hpp"
#include "Google/GoogleAuth.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "System/Cancellation.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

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
