// The backup detail pane.
#include "ContentView.hpp"

namespace dorovuzeze {

UnitDetailView::UnitDetailView(AppStore& store, const UUID& unitID, QWidget* parent)
    : QWidget(parent), store_(store), unitID_(unitID) {}

}  // namespace dorovuzeze
