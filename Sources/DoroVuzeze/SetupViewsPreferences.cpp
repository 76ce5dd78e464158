// The settings sheet: General, Accounts and Email.
#include "SetupViews.hpp"

namespace dorovuzeze {

PreferencesView::PreferencesView(AppStore& store, QWidget* parent) : QDialog(parent), store_(store) {}

}  // namespace dorovuzeze
