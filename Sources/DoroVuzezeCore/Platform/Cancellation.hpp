// Transitional: includes what moved out of this header.
#pragma once
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
