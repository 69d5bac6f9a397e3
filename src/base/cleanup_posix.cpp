// The POSIX half of the cleanup: the handlers of SIGINT, SIGTERM and SIGHUP,
// which remove with system calls only, and the signal mask of a deferral.

#include "base/cleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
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

[[noreturn]] void CleanUpAndExit(int signal) {
    for (platform::CleanupSlot& slot : g_cleanupSlots) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == platform::kCleanupFile)
            ::unlink(slot.path);
        else if (state == platform::kCleanupFolder)
            RemoveFolderFromHandler(slot.path);
    }
    // A folder an export made goes once what was staged in it is gone, and
    // only when nothing else is in it.
    for (platform::CleanupSlot& slot : g_cleanupSlots)
        if (slot.state.load(std::memory_order_acquire) == platform::kCleanupEmptyFolder)
            ::rmdir(slot.path);
    ::_exit(128 + signal);
}

// The main thread's id, which is the process's.
std::atomic<long> g_mainThread{0};

void OnSignal(int signal) {
    const long self = ::syscall(SYS_gettid);
    const long main = g_mainThread.load();
    // Only the main thread writes files and holds signals back around its
    // renames; elsewhere the cleanup could run in the middle of them.
    if (main != 0 && self != main) {
        ::syscall(SYS_tgkill, static_cast<long>(::getpid()), main, signal);
        return;
    }
    CleanUpAndExit(signal);
}

sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals)
        sigaddset(&set, s);
    return set;
}

} // namespace

void InstallCleanupOnSignals() {
    g_mainThread.store(::syscall(SYS_gettid));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_mask = HandledSignals();
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

int HoldCleanupSignalsForEventLoop() {
    InstallCleanupOnSignals();
    const sigset_t set = HandledSignals();
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0)
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return fd;
}

void HandleCleanupSignals(int fd) {
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        CleanUpAndExit(static_cast<int>(info.ssi_signo));
}

SignalDeferral::SignalDeferral() {
    const sigset_t block = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_.bytes));
}

SignalDeferral::~SignalDeferral() {
    ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_.bytes), nullptr);
}

} // namespace base
