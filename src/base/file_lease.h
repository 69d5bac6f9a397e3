#pragma once
// Read leases for the file views of a long-lived document (the desktop's):
// its bytes stay mapped from the file, not copied, while the system keeps
// every other program from opening the file for writing or shortening it.
// When one tries, the system holds that program back and tells this one,
// whose event loop then copies the view's bytes (FileView::TakeCopy) and
// gives the lease up, so that the other program goes on and what it writes
// never shows in the bytes. Only the POSIX half leases; elsewhere no lease is
// held and the document copies its bytes as it opens.

namespace base {

// Readies this process for leases: the signal of a lease break is held back
// in every thread started after this (call it first thing in main) and
// arrives on the descriptor returned, for the event loop to watch; -1 where
// no lease can be held, and then no view holds one.
int HoldLeaseBreaksForEventLoop();

// Whether HoldLeaseBreaksForEventLoop has readied this process.
bool LeaseBreaksHeld();

// Takes the copy of every view whose lease is being broken; called when the
// descriptor above can be read.
void HandleLeaseBreaks(int fd);

} // namespace base
