#pragma once
// A connected Google account.
#include <string>

#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

struct GoogleAccount {
    std::string id;  // Google subject id; its token is stored under "google." + id
    std::string email;
    std::string name;
    bool canSendEmail = false;

    bool operator==(const GoogleAccount&) const = default;
};

void toJSON(JSONWriter& w, const GoogleAccount& v);

void fromJSON(const JSONValue& json, GoogleAccount& v);

}  // namespace dorovuzeze
