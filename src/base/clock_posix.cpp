/*
 * Uses gmtime_r, which fills the caller's out, not shared storage.
 */
#include "base/clock.h"

namespace base {

bool UtcTime(std::time_t t, std::tm& out) {
    return ::gmtime_r(&t, &out) != nullptr;
}

} // namespace base
