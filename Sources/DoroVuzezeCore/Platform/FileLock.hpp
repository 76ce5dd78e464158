// Transitional: includes what moved out of this header.
#pragma once
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/UniqueFD.hpp"
