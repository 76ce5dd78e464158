#pragma once
#include <optional>
#include <string>

namespace dorovuzeze {

// The application's own start-at-login registration.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };
    virtual ~LoginItemService() = default;
    virtual Status status() = 0;
    // Both throw an error whose description the user sees.
    virtual void registerApp() = 0;
    virtual void unregister() = 0;
    // Where the user approves login items; a no-op where none is needed.
    virtual void openSystemSettingsLoginItems() = 0;
    // Why this installation cannot be started at login at all, in the user's words; none when it
    // can. Known without asking the system.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }
};

}  // namespace dorovuzeze
