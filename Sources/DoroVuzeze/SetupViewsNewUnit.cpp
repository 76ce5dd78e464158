// The new-backup sheet.
#include "SetupViews.hpp"

namespace dorovuzeze {

NewUnitView::NewUnitView(AppStore& store, QWidget* parent) : QDialog(parent), store_(store) {}

}  // namespace dorovuzeze
