// Transitional: includes what moved out of this header.
#pragma once
#include "System/UUID.hpp"
