#include "System/Date.hpp"

namespace dorovuzeze {

Date Date::now() { return fromSystemClock(std::chrono::system_clock::now()); }

Date Date::fromSystemClock(std::chrono::system_clock::time_point time) {
    const double unix = std::chrono::duration<double>(time.time_since_epoch()).count();
    return fromUnix(unix);
}

std::chrono::system_clock::time_point Date::toSystemClock() const {
    // Converting a double past the clock's range to its integer count is undefined: clamp first.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(clamped().unixSeconds())));
}

}  // namespace dorovuzeze
