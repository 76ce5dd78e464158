#pragma once
// Fixed moments of the tests' calendar (the tests run in Berlin).
#include "System/Date.hpp"

namespace dorovuzeze::test {

// Monday 4 March 2024, 10:00.
inline constexpr Date mondayMorning = Date(731235600);
// Tuesday 5 March 2024, 08:00.
inline constexpr Date tuesdayMorning = Date::fromUnix(1709622000);

}  // namespace dorovuzeze::test
