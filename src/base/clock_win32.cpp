/*
 * Uses gmtime_s, which takes the result first and returns 0 on success.
 */
#include "base/clock.h"

namespace base {

bool UtcTime(std::time_t t, std::tm& out) {
    return ::gmtime_s(&out, &t) == 0;
}

} // namespace base
