// The browser's half of the cleanup: a page has no signals, so nothing ever
// interrupts a write between two of its steps. The table of registered paths
// (cleanup.cpp) is kept all the same, as the write policy registers what it
// makes; the page's in-memory file system goes with the page.

#include "base/cleanup.h"

namespace base {

void InstallCleanupOnSignals() {}

int HoldCleanupSignalsForEventLoop() {
    return -1;
}

void HandleCleanupSignals(int) {}

// Nothing to hold back: saved_ stays untouched.
SignalDeferral::SignalDeferral() : saved_{} {}

SignalDeferral::~SignalDeferral() = default;

} // namespace base
