#pragma once
// The Qt side of the controller's desktop seams: file choosers and opening pages and folders.
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/AppEnvironment.hpp"

namespace dorovuzeze {

// Modal QFileDialog choosers over the active window.
class DesktopFileChooser : public FileChooser {
public:
    std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) override;
    std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) override;
};

// Pages in the browser and folders in the file manager through QDesktopServices.
class DesktopOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
};

}  // namespace dorovuzeze
