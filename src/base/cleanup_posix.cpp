// The POSIX half of the cleanup: the handlers of SIGINT, SIGTERM and SIGHUP,
// which remove with system calls only, and the signal mask of a deferral.

#include "base/cleanup.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/cleanup_slots.h"

namespace base {

static_assert(sizeof(sigset_t) <= sizeof(SignalDeferral::Saved));

namespace {

using platform::g_cleanupSlots;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Empties a folder of its entries with system calls only (no allocation),
// then removes it.
void RemoveFolderFromHandler(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                struct Entry {
                    unsigned long long ino;
                    long long off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
                const char* name = buffer + at + offsetof(Entry, name);
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    ::unlinkat(fd, name, 0);
                at += entry->reclen;
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void OnSignal(int signal) {
    for (platform::CleanupSlot& slot : g_cleanupSlots) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == platform::kCleanupFile)
            ::unlink(slot.path);
        else if (state == platform::kCleanupFolder)
            RemoveFolderFromHandler(slot.path);
    }
    ::_exit(128 + signal);
}

} // namespace

void InstallCleanupOnSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

SignalDeferral::SignalDeferral() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kSignals)
        sigaddset(&block, s);
    ::sigprocmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_.bytes));
}

SignalDeferral::~SignalDeferral() {
    ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_.bytes), nullptr);
}

} // namespace base
