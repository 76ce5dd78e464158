#pragma once
// The rows of an account picker.
#include <string>
#include <vector>

#include "Model/GoogleAccount.hpp"

class QComboBox;

namespace dorovuzeze {

// Account picker rows: one row per connected account in stored order, its e-mail as text
// (verbatim) and its id as value, after the picker's own first `leadingRows` rows (the Email
// tab's "Choose an account"). Rebuilds only when the rows differ and keeps the selection on
// `selectedID` (no row selected when it names no row); emits no signal.
void setAccountPickerRows(QComboBox* picker, const std::vector<GoogleAccount>& accounts, const std::string& selectedID,
                          int leadingRows = 0);

}  // namespace dorovuzeze
