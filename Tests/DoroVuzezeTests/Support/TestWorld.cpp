#include "TestWorld.hpp"

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"

namespace dorovuzeze::test {

TestWorld& TestWorld::withUnit(SyncUnit unit) {
    configuration.units.push_back(std::move(unit));
    return *this;
}

std::unique_ptr<AppStore> TestWorld::start(AppTestEnvironment& env) const {
    env.writeConfiguration(configuration);
    for (const GoogleAccount& account : connected) storeToken(account, scope);
    std::unique_ptr<AppStore> store = env.makeStore();
    // In a lambda, so that a store that never settles stops the test (or its SetUp) as an
    // assertion in the fixture itself would.
    [&] { ASSERT_TRUE(settle(*store)); }();
    return store;
}

TestWorld withAccounts(std::vector<GoogleAccount> accounts) {
    TestWorld world;
    world.configuration.accounts = accounts;
    world.connected = std::move(accounts);
    return world;
}

}  // namespace dorovuzeze::test
