// Start at login.
#include "Controller/AppStore.hpp"

namespace dorovuzeze {

void AppStore::setLogin(bool enabled) {
    LoginItemService* service = environment_.loginItems.get();
    if (!service) return;
    try {
        // The current status is not consulted first: registering again repairs a stale entry.
        if (enabled)
            service->registerApp();
        else
            service->unregister();
    } catch (const std::exception& error) {
        setErrorMessage("Could not change start at login: " + describe(error));
        // Unchanged, but announced, so a switch the user flipped shows the real state again.
        announce(&AppStore::startAtLoginChanged);
        return;
    }
    const LoginItemService::Status status = service->status();
    publish(startAtLogin_, status == LoginItemService::Status::enabled, &AppStore::startAtLoginChanged);
    publish(loginRequiresApproval_, status == LoginItemService::Status::requiresApproval,
            &AppStore::loginRequiresApprovalChanged);
    if (loginRequiresApproval_) service->openSystemSettingsLoginItems();
}

}  // namespace dorovuzeze
