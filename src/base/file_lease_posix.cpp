// The POSIX half of the leases: F_SETLEASE read leases on the views' own
// descriptors, their breaks taken through a signalfd, and the copy put in the
// place of the mapping with mremap, so that every pointer into the bytes stays.

#include "base/file_lease.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/file_view.h"

#ifdef __linux__
#include <sys/signalfd.h>
#endif

namespace base {

#ifdef __linux__

namespace {

// The signal a lease break arrives as: SIGIO, which the lease's descriptor
// is told to use (F_SETSIG) so that it comes with the descriptor's number.
int g_breaks = -1; // the signalfd; -1 until leases are readied
std::mutex g_leasedMutex;
std::vector<FileView*> g_leased;

} // namespace

int HoldLeaseBreaksForEventLoop() {
    if (g_breaks >= 0)
        return g_breaks;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGIO);
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        return -1;
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_breaks = fd;
    return fd;
}

bool LeaseBreaksHeld() {
    return g_breaks >= 0;
}

void HandleLeaseBreaks(int fd) {
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    std::vector<FileView*> breaking;
    {
        std::lock_guard<std::mutex> lock(g_leasedMutex);
        breaking = g_leased;
    }
    // A lease being broken reads as none already; a view whose lease cannot
    // be read is copied too.
    for (FileView* view : breaking)
        if (::fcntl(view->fd_, F_GETLEASE) != F_RDLCK)
            view->TakeCopy();
}

bool FileView::HoldLease() {
    if (g_breaks < 0 || fd_ < 0 || leased_ || copied_)
        return false;
    // Granted only on a file no one has open for writing, to its owner (or
    // a process that may lease any file), on a file system that leases.
    if (::fcntl(fd_, F_SETSIG, SIGIO) != 0 || ::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0)
        return false;
    // A write between the mapping and the lease: the bytes are not the
    // version the view stands for.
    if (!(IdentityOfOpenFile(fd_) == identity_)) {
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_leasedMutex);
    g_leased.push_back(this);
    leased_ = true;
    return true;
}

void FileView::TakeCopy() {
    if (!leased_)
        return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t mapped = (length_ + page - 1) / page * page;
    // The file is as it was while the lease holds, or the break still waits
    // for this copy; after a break whose grace ran out it may not be.
    const bool before = IdentityOfOpenFile(fd_) == identity_;
    void* copy =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool moved = false;
    if (copy != MAP_FAILED) {
        std::memcpy(copy, data_, length_);
        moved = ::mremap(copy, mapped, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, data_) != MAP_FAILED;
        if (!moved)
            ::munmap(copy, mapped);
    }
    const bool after = IdentityOfOpenFile(fd_) == identity_;
    // Without memory for the copy the bytes stay mapped: the view goes on
    // checking the file, and a change makes every save and export of them
    // fail instead of passing into their results.
    copied_ = moved && before && after;
    ForgetLease();
}

void FileView::ForgetLease() {
    if (!leased_)
        return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    leased_ = false;
    std::lock_guard<std::mutex> lock(g_leasedMutex);
    g_leased.erase(std::remove(g_leased.begin(), g_leased.end(), this), g_leased.end());
}

#else

// A POSIX system without Linux's leases: none is held.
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

#endif

} // namespace base
