// Transitional: includes what moved out of this header.
#pragma once
#include "System/Calendar.hpp"
#include "System/Date.hpp"
#include "System/Formatting.hpp"
