#pragma once
// Transitional: includes what moved out of this header.
#include "Kit/TavoButtonStyle.hpp"
