#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorovuzeze {

// What a chooser asks: its message, and for files the name patterns it offers ("*.json").
struct ChooserRequest {
    std::string message;
    std::vector<std::string> nameFilters;
    bool canCreateFolders = false;
    // The chooser window's title; the message when empty.
    std::string title = {};
    // Said before the chooser opens, for a choice the user did not ask for by name; the user
    // may go on to the chooser or stop there (which counts as cancelling). None when empty.
    std::string explanation = {};
};

// Modal choosers; nothing when the user cancels. Called on the GUI thread.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) = 0;
};

}  // namespace dorovuzeze
