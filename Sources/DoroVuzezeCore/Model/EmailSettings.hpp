#pragma once
// The summary e-mail settings, the address rule and the settings checks.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Model/GoogleAccount.hpp"
#include "Model/StoredCases.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

enum class EmailProvider { disabled, gmail };

template <>
struct StoredCases<EmailProvider> {
    static constexpr std::array<std::pair<EmailProvider, std::string_view>, 2> cases{{
        {EmailProvider::disabled, "disabled"},
        {EmailProvider::gmail, "gmail"},
    }};
};

struct EmailSettings {
    EmailProvider provider = EmailProvider::disabled;
    std::string accountID;  // the sending account
    std::string recipient;

    bool operator==(const EmailSettings&) const = default;
};

void toJSON(JSONWriter& w, const EmailSettings& v);

// An unknown provider throws BackupError "Unsupported email provider."; "mailgun" reads as disabled.
void fromJSON(const JSONValue& json, EmailSettings& v);

// Whether the whole text (nothing trimmed) is an e-mail address: the system's one address
// pattern, ^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,}$
// with no line break allowed before the end. Linear in the length of the text.
bool isEmailAddress(std::string_view text);

namespace EmailDefaults {

// Gmail summaries switched on when the first connected account may send mail; nothing when the
// settings stay as they are.
std::optional<EmailSettings> applying(const EmailSettings& current, const GoogleAccount& connecting,
                                      bool isFirstAccount);

}  // namespace EmailDefaults

namespace EmailSettingsValidation {

// Whether a stored credential exists for an account id.
using CredentialCheck = std::function<bool(const std::string& accountID)>;

// The message of the first failed check, or nothing when the settings may be used.
std::optional<std::string> error(const EmailSettings& settings, const std::vector<GoogleAccount>& accounts,
                                 const CredentialCheck& credentialAvailable);
// Changed settings that pass every check.
bool canSave(const EmailSettings& draft, const EmailSettings& current, const std::vector<GoogleAccount>& accounts,
             const CredentialCheck& credentialAvailable);

}  // namespace EmailSettingsValidation

}  // namespace dorovuzeze
