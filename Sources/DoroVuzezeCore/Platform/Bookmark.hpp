// Transitional: includes what moved out of this header.
#pragma once
#include "System/Base64.hpp"
#include "System/Bookmark.hpp"
