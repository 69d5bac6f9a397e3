#include "base/cleanup.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {

namespace {

// A fixed table, so that the signal handler reads it without allocating or
// locking: a slot is filled first and then marked in use.
constexpr int kSlots = 64;

struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 file, 3 folder
    char path[PATH_MAX];
};

Slot g_slots[kSlots];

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
    for (Slot& slot : g_slots) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == 2)
            ::unlink(slot.path);
        else if (state == 3)
            RemoveFolderFromHandler(slot.path);
    }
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

int Claim(const std::string& path, int kind) {
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(kind, std::memory_order_release);
            return i;
        }
    }
    return -1;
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

CleanupEntry::CleanupEntry(const std::string& path, Kind kind)
    : slot_(Claim(path, kind == Kind::file ? 2 : 3)) {}

CleanupEntry::~CleanupEntry() {
    Release();
}

CleanupEntry::CleanupEntry(CleanupEntry&& other) noexcept : slot_(other.slot_) {
    other.slot_ = -1;
}

CleanupEntry& CleanupEntry::operator=(CleanupEntry&& other) noexcept {
    if (this != &other) {
        Release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void CleanupEntry::Release() {
    if (slot_ >= 0)
        g_slots[slot_].state.store(0, std::memory_order_release);
    slot_ = -1;
}

SignalDeferral::SignalDeferral() {
    const sigset_t block = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

SignalDeferral::~SignalDeferral() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace base
