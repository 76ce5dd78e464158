#pragma once
// The Qt side of the controller's opener seam: pages in the browser, folders in the file manager.
#include <filesystem>
#include <string>

#include "Controller/Opener.hpp"

namespace dorovuzeze {

// Pages in the browser and folders in the file manager through QDesktopServices.
class DesktopOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
};

}  // namespace dorovuzeze
