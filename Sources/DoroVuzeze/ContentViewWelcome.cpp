// The onboarding pane.
#include "ContentView.hpp"

namespace dorovuzeze {

WelcomeView::WelcomeView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {}

}  // namespace dorovuzeze
