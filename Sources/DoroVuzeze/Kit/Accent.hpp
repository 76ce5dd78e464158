#pragma once
// The environment accent. Widgets without a theme of their own take the accent of the nearest
// ancestor that has one, so a window retints all of them at once.
#include "Model/SyncUnit.hpp"

class QWidget;

namespace dorovuzeze {

// The accent a widget draws in: the one set on it or its nearest ancestor, else blue.
AccentTheme environmentAccent(const QWidget* widget);
// Sets the accent of `root` and everything inside it that does not set its own, and redraws.
void setEnvironmentAccent(QWidget* root, AccentTheme theme);

}  // namespace dorovuzeze
