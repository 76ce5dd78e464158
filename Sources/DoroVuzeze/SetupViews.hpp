#pragma once
// Transitional: includes what moved out of this header.
#include "Sheets/AccountPickerRows.hpp"
#include "Sheets/DriveLocationList.hpp"
#include "Sheets/NewUnitView.hpp"
#include "Sheets/PreferencesView.hpp"
#include "Sheets/SectionEyebrow.hpp"
#include "Sheets/SheetLayout.hpp"
#include "Sheets/UnitSettingsView.hpp"
