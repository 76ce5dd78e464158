// Transitional: includes what moved out of this header.
#pragma once
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSONReader.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"
