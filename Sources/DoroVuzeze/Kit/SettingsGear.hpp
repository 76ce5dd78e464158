#pragma once
// The gear that opens a backup's settings.
#include <functional>

#include "Kit/BorderlessButton.hpp"

namespace dorovuzeze {

// The gear that opens a backup's settings: "gearshape" at 15 in a 40 by 40 frame, borderless,
// with the subtle hover background.
class SettingsGear : public BorderlessButton {
    Q_OBJECT
public:
    explicit SettingsGear(std::function<void()> action = {}, QWidget* parent = nullptr);
};

}  // namespace dorovuzeze
