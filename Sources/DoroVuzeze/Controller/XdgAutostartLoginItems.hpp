#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "Controller/LoginItemService.hpp"

namespace dorovuzeze {

// "dorovuzeze.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). Enabled when the
// entry exists, is this application's own and is not hidden. A program whose path is not valid
// UTF-8 cannot be named by an entry at all: it is not registered, and says so.
class XdgAutostartLoginItems : public LoginItemService {
public:
    // `executable` is what the entry starts.
    explicit XdgAutostartLoginItems(std::filesystem::path executable);
    Status status() override;
    void registerApp() override;
    void unregister() override;
    void openSystemSettingsLoginItems() override {}
    std::optional<std::string> unavailableReason() const override;

    static std::filesystem::path entryPath();
    // The entry's text for an executable.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path executable_;
};

}  // namespace dorovuzeze
