// The window root.
#include "ContentView.hpp"

namespace dorovuzeze {

ContentView::ContentView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {}

}  // namespace dorovuzeze
