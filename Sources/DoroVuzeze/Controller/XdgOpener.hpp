#pragma once
#include <filesystem>
#include <string>

#include "Controller/Opener.hpp"

namespace dorovuzeze {

// Opens pages and folders with xdg-open; used until the GUI installs its own opener.
class XdgOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
};

}  // namespace dorovuzeze
