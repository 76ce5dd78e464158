// Transitional: includes what moved out of this header.
#pragma once
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/LoopbackListener.hpp"
#include "System/UniqueFD.hpp"
