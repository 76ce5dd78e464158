#pragma once
// Transitional: includes what moved out of this header.
#include "Sheets/NewUnitView.hpp"
