// The theme being edited.
#include "Kit/ThemeSelection.hpp"

namespace dorovuzeze {

ThemeSelection::ThemeSelection(AccentTheme value, QObject* parent) : QObject(parent), value_(value) {}

void ThemeSelection::setValue(AccentTheme value) {
    // An unchanged value emits nothing, so listeners that write the value back cannot start a
    // loop.
    if (value_ == value) return;
    value_ = value;
    emit changed(value);
}

}  // namespace dorovuzeze
