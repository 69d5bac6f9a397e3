// The POSIX half of the file views: private mappings of the file, and a
// SIGBUS handler that puts zero pages where a shortened file has none.

#include "base/file_view.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace base {

namespace {

// The views in use, in a fixed table that the signal handler reads without
// locking: an address range and its mark. Claiming and freeing a slot
// happen under the mutex.
constexpr int kSlots = 64;

struct Slot {
    std::atomic<uintptr_t> start{0}; // 0: free
    std::atomic<size_t> length{0};   // whole pages
    std::atomic<bool> shortened{false};
};

Slot g_slots[kSlots];
std::mutex g_slotsMutex;
struct sigaction g_previousBus {};
size_t g_pageSize = 0;

// A page of a view past the end of its file: from that page to the end of the
// view the mapping becomes zero pages, the view is marked, and the access is
// made again. A fault elsewhere goes to the disposition there was before.
void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR)
        for (Slot& slot : g_slots) {
            const uintptr_t start = slot.start.load(std::memory_order_acquire);
            const size_t length = slot.length.load(std::memory_order_acquire);
            if (start == 0 || at < start || at - start >= length)
                continue;
            const uintptr_t page = at & ~(uintptr_t{g_pageSize} - 1);
            void* zeros =
                ::mmap(reinterpret_cast<void*>(page), start + length - page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                slot.shortened.store(true, std::memory_order_release);
                return;
            }
            break;
        }
    ::sigaction(SIGBUS, &g_previousBus, nullptr);
}

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBus);
    });
}

} // namespace

std::shared_ptr<FileView> FileView::Map(int fd, const std::string& path, uint64_t length) {
    std::shared_ptr<FileView> view = Unmapped(fd, path, length);
    if (!view)
        return nullptr;
    InstallBusHandler();
    const size_t mapped = (view->length_ + g_pageSize - 1) / g_pageSize * g_pageSize;

    std::lock_guard<std::mutex> lock(g_slotsMutex);
    int slot = 0;
    while (slot < kSlots && g_slots[slot].start.load() != 0)
        ++slot;
    if (slot == kSlots)
        return nullptr;
    view->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (view->fd_ < 0)
        return nullptr;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE, view->fd_, 0);
    if (p == MAP_FAILED)
        return nullptr;
    view->data_ = static_cast<uint8_t*>(p);
    view->slot_ = slot;
    Slot& s = g_slots[slot];
    s.shortened.store(false);
    s.length.store(mapped, std::memory_order_release);
    s.start.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    return view;
}

FileView::~FileView() {
    ForgetLease();
    if (slot_ >= 0) {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        Slot& s = g_slots[slot_];
        const size_t mapped = s.length.load();
        s.start.store(0, std::memory_order_release);
        ::munmap(data_, mapped);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

Result FileView::CheckUnchanged() const {
    if (copied_)
        return {};
    if (slot_ >= 0 && g_slots[slot_].shortened.load(std::memory_order_acquire))
        return Result::Failure(kShortenedWhileReadCause, path_);
    const FileIdentity now = IdentityOfOpenFile(fd_);
    if (!(now == identity_))
        return Result::Failure(
            now.size < identity_.size ? kShortenedWhileReadCause : kChangedWhileReadCause, path_);
    return {};
}

// A mapped file may be renamed over or removed: the view keeps the bytes.
void FileView::ReleaseFile() {}

bool TouchViewBytes(const void* p, size_t size) {
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + size;
    bool any = false;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (const Slot& slot : g_slots) {
        const uintptr_t start = slot.start.load();
        if (start == 0)
            continue;
        const uintptr_t from = std::max(begin, start);
        const uintptr_t to = std::min(end, start + slot.length.load());
        for (uintptr_t at = from; at < to; at = (at | (g_pageSize - 1)) + 1) {
            any = true;
            (void)*reinterpret_cast<const volatile uint8_t*>(at);
        }
    }
    return any;
}

} // namespace base
