#pragma once
#include <filesystem>
#include <string>

namespace dorovuzeze {

// Opens folders, volumes and web pages for the user. Called on the GUI thread.
class Opener {
public:
    virtual ~Opener() = default;
    // A web page in the browser; false when no browser could be started.
    virtual bool openURL(const std::string& url) = 0;
    // A folder or mounted volume in the file manager; false when no file manager could be started.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace dorovuzeze
