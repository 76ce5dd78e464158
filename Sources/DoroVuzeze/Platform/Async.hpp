// Transitional: includes what moved out of this header.
#pragma once
#include "Controller/Async.hpp"
#include "Controller/LinkedCancellation.hpp"
