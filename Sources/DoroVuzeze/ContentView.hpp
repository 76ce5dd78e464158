#pragma once
// Transitional: includes what moved out of this header.
#include "Window/ContentView.hpp"
