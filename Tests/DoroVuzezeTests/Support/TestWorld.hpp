#pragma once
// What a controller under test starts on: the stored configuration and which of its accounts are
// connected (have a token), started into a store whose start-up work has ended.
#include <memory>
#include <string>
#include <vector>

#include "Controller/AppStore.hpp"
#include "TestAccounts.hpp"

namespace dorovuzeze::test {

class AppTestEnvironment;

struct TestWorld {
    AppConfiguration configuration;
    // Their tokens (accessTokenOf) are stored with `scope` before the store starts.
    std::vector<GoogleAccount> connected;
    std::string scope = sendScopes();

    TestWorld& withUnit(SyncUnit unit);
    // Writes the configuration, stores the tokens, makes the store and waits until it has settled
    // (a fatal failure of the test when it does not).
    std::unique_ptr<AppStore> start(AppTestEnvironment& env) const;
};

// A world whose configuration holds these accounts, each of them connected.
TestWorld withAccounts(std::vector<GoogleAccount> accounts);

}  // namespace dorovuzeze::test
