// The OAuth client and the Google accounts.
#include "AppStore.hpp"

namespace dorovuzeze {

void AppStore::importClient() {}
void AppStore::useBundledClient() {}
void AppStore::connectAccount(bool, const std::optional<GoogleAccount>&) {}
void AppStore::removeAccount(const GoogleAccount&) {}

Task<void> AppStore::signInTask(bool, std::optional<GoogleAccount>, GoogleAuth, std::shared_ptr<LinkedCancellation>) {
    co_return;
}

}  // namespace dorovuzeze
