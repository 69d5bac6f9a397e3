#pragma once
// The calendar time of the system clock.

#include <ctime>

namespace base {

// The broken-down UTC time of t; false when it cannot be told.
bool UtcTime(std::time_t t, std::tm& out);

} // namespace base
