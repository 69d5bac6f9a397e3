#pragma once
// Limits of the process that the desktop program cannot work under.

#include <cstdint>

namespace gui {

// The address space Qt needs to draw the windows and run the file dialogs:
// below it, Qt's drawing code hangs or crashes instead of failing.
inline constexpr uint64_t kLeastAddressSpace = uint64_t{1} << 30;

// False, after saying why on stderr, when the address-space limit (ulimit -v)
// is below kLeastAddressSpace.
bool CheckAddressSpace();

} // namespace gui
