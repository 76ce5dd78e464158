#pragma once
// What the controller's benchmarks share: a data directory with a configuration, the bundled
// OAuth client beside it and stored tokens for its accounts.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Controller/AppStore.hpp"
#include "FakeRclone.hpp"
#include "Google/Credentials.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/GoogleEndpoints.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/AppConfiguration.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONFile.hpp"

namespace dorovuzeze::benchmark {

inline const std::string clientDocument =
    R"({"installed":{"client_id":"bench.apps.googleusercontent.com","client_secret":"secret","project_id":"bench"}})";

// A token for the account, as "access-<id>", valid for four hours.
inline void storeToken(const std::string& accountID) {
    const OAuthToken token{"access-" + accountID, "refresh-" + accountID, Date::now().adding(4 * 3600),
                           GoogleScopes::drive};
    const std::string json = encodeJSON(token, false);
    AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier(accountID));
}

// A data directory with the given configuration, the bundled client beside it and tokens.
inline AppEnvironment prepare(const std::filesystem::path& folder, const AppConfiguration& configuration,
                              const GoogleEndpoints& endpoints) {
    ::setenv("TAVO_DATA_DIR", (folder / "Data").c_str(), 1);
    createFolders(folder / "Data", 0700);
    JSONFile::write(configuration, folder / "Data" / "Configuration.json");
    for (const auto& account : configuration.accounts) storeToken(account.id);
    createFolders(folder / "Resources");
    writeFileAtomically(folder / "Resources" / "GoogleOAuth.json", clientDocument);
    AppEnvironment environment;
    environment.resources = folder / "Resources";
    environment.endpoints = endpoints;
    environment.rcloneCandidates = {test::FakeRclone::program()};
    return environment;
}

}  // namespace dorovuzeze::benchmark
