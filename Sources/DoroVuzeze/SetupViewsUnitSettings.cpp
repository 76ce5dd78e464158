// The per-backup settings sheet.
#include "SetupViews.hpp"

namespace dorovuzeze {

UnitSettingsView::UnitSettingsView(AppStore& store, const SyncUnit& unit, QWidget* parent)
    : QDialog(parent), store_(store), unit_(unit) {}

}  // namespace dorovuzeze
