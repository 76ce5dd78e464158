#pragma once
// The Qt side of the controller's file chooser seam.
#include <filesystem>
#include <optional>

#include "Controller/FileChooser.hpp"

namespace dorovuzeze {

// Modal QFileDialog choosers over the active window.
class DesktopFileChooser : public FileChooser {
public:
    std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) override;
    std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) override;
};

}  // namespace dorovuzeze
