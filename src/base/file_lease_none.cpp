// The half of the leases of a system that grants none: every view's bytes are
// copied as the document opens.

#include "base/file_lease.h"
#include "base/file_view.h"

namespace base {

int HoldLeaseBreaksForEventLoop() {
    return -1;
}

bool LeaseBreaksHeld() {
    return false;
}

void HandleLeaseBreaks(int) {}

bool FileView::HoldLease() {
    return false;
}

void FileView::TakeCopy() {}

void FileView::ForgetLease() {}

} // namespace base
