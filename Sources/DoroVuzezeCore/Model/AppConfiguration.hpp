#pragma once
// The whole stored configuration.
#include <cstdint>
#include <vector>

#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/SyncUnit.hpp"
#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

struct AppConfiguration {
    std::int64_t schemaVersion = 1;
    std::vector<GoogleAccount> accounts;
    std::vector<SyncUnit> units;
    std::vector<RunRecord> runs;  // newest first
    EmailSettings email;
    bool usesImportedClient = false;
};

void toJSON(JSONWriter& w, const AppConfiguration& v);

// Every member may be missing; one that is present must be well formed.
void fromJSON(const JSONValue& json, AppConfiguration& v);

}  // namespace dorovuzeze
