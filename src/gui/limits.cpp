/*
 * Compares the process's soft address-space limit with the least the windows need and reports a
 * shortfall on stderr in MiB.
 */
#include "gui/limits.h"

#include <cstdio>
#include <sys/resource.h>

namespace gui {

bool CheckAddressSpace() {
    struct rlimit limit {};
    // A limit that cannot be read counts as enough, so the program starts.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kLeastAddressSpace)
        return true;
    std::fprintf(stderr,
                 "kelmanager: the address-space limit (ulimit -v) of %llu MiB is below the %llu "
                 "MiB the desktop program needs for its windows; raise it, or use kelman\n",
                 static_cast<unsigned long long>(limit.rlim_cur >> 20),
                 static_cast<unsigned long long>(kLeastAddressSpace >> 20));
    return false;
}

} // namespace gui
