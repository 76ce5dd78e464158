// Transitional: includes what moved out of this header.
#pragma once
#include "Google/Credentials.hpp"
#include "System/Base64.hpp"
