// The Windows half of the file views: copy-on-write views of a file mapping,
// and a vectored exception handler that puts zero pages where a file
// shortened by another program has none. Windows itself refuses to shorten a
// mapped file, but a program outside its rules can (a Linux program beside
// Wine, the server of a network share), and a page past the new end then
// faults. Windows also replaces no file that a view holds: a view lets go of
// its file (ReleaseFile) before a save puts a new file in its place.

#include "base/file_view.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

// The views in use, in a fixed table; the exception handler reads and
// changes it under the same lock as the views' own calls. The lock is a
// critical section, which the thread that holds it may enter again: a view's
// page touched under the lock (TouchViewBytes) may fault into the handler.
constexpr int kSlots = 64;

struct Slot {
    uintptr_t start = 0; // 0: free
    size_t length = 0;   // whole pages
    HANDLE file = INVALID_HANDLE_VALUE;
    bool mapped = false; // a view of the file; else memory of the process's own
    bool shortened = false;
};

Slot g_slots[kSlots];
CRITICAL_SECTION g_lock;
size_t g_pageSize = 0;
// Set while a slot's bytes move: a fault then is no shortened file's.
bool g_moving = false;

class Locked {
public:
    Locked() { ::EnterCriticalSection(&g_lock); }
    ~Locked() { ::LeaveCriticalSection(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Makes the slot's range memory of the process's own at the same addresses:
// the first keep bytes as they are (private changes included), zeros after.
// The view, if it still is one, is unmapped: the file is no longer held.
bool MoveIntoOwnMemory(Slot& slot, size_t keep) {
    if (!slot.mapped)
        return true;
    void* const start = reinterpret_cast<void*>(slot.start);
    keep = std::min(keep, slot.length);
    g_moving = true;
    void* saved = nullptr;
    if (keep > 0) {
        saved = ::VirtualAlloc(nullptr, keep, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!saved) {
            g_moving = false;
            return false;
        }
        std::memcpy(saved, start, keep);
    }
    bool moved =
        ::UnmapViewOfFile(start) &&
        ::VirtualAlloc(start, slot.length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == start;
    if (moved) {
        slot.mapped = false;
        if (keep > 0)
            std::memcpy(start, saved, keep);
    }
    if (saved)
        ::VirtualFree(saved, 0, MEM_RELEASE);
    g_moving = false;
    return moved;
}

// A page of a view past the end of its file: the view becomes memory of its
// own, the bytes still in the file kept and zeros from the end on, the view
// is marked, and the access is made again. A fault elsewhere goes on to the
// handlers after this one.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if ((record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
         record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
        record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto at = static_cast<uintptr_t>(record->ExceptionInformation[1]);
    Locked lock;
    if (g_moving)
        return EXCEPTION_CONTINUE_SEARCH;
    for (Slot& slot : g_slots) {
        if (slot.start == 0 || !slot.mapped || at < slot.start || at - slot.start >= slot.length)
            continue;
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(slot.file, &size) || size.QuadPart < 0)
            return EXCEPTION_CONTINUE_SEARCH;
        const uint64_t kept =
            (static_cast<uint64_t>(size.QuadPart) + g_pageSize - 1) / g_pageSize * g_pageSize;
        if (at - slot.start < kept || !MoveIntoOwnMemory(slot, static_cast<size_t>(kept)))
            return EXCEPTION_CONTINUE_SEARCH;
        slot.shortened = true;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// A copy-on-write view of length bytes of mapping, at a 2 MiB boundary where
// one is free: Linux (under Wine) then maps the page cache's large pages of
// the file whole, so that walking a large image costs a fault per 2 MiB, not
// per 64 KiB. Elsewhere wherever the system puts it.
void* MapView(HANDLE mapping, size_t length) {
    constexpr size_t kBoundary = size_t{2} << 20;
    for (int attempt = 0; length >= kBoundary && attempt < 3; ++attempt) {
        // Free addresses of the length and a boundary more, given back at once:
        // another thread may take them meanwhile, and the view is then tried
        // again.
        void* free = ::VirtualAlloc(nullptr, length + kBoundary, MEM_RESERVE, PAGE_NOACCESS);
        if (!free)
            break;
        const uintptr_t at =
            (reinterpret_cast<uintptr_t>(free) + kBoundary - 1) & ~uintptr_t{kBoundary - 1};
        ::VirtualFree(free, 0, MEM_RELEASE);
        if (void* p = ::MapViewOfFileEx(mapping, FILE_MAP_COPY, 0, 0, length,
                                        reinterpret_cast<void*>(at)))
            return p;
    }
    return ::MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, length);
}

void InstallFaultHandler() {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    ::InitOnceExecuteOnce(
        &once,
        [](PINIT_ONCE, PVOID, PVOID*) -> BOOL {
            SYSTEM_INFO info{};
            ::GetSystemInfo(&info);
            g_pageSize = info.dwPageSize;
            ::InitializeCriticalSection(&g_lock);
            ::AddVectoredExceptionHandler(1, OnFault);
            return TRUE;
        },
        nullptr, nullptr);
}

} // namespace

std::shared_ptr<FileView> FileView::Map(int fd, const std::string& path, uint64_t length) {
    std::shared_ptr<FileView> view = Unmapped(fd, path, length);
    if (!view)
        return nullptr;
    InstallFaultHandler();
    const size_t mapped = (view->length_ + g_pageSize - 1) / g_pageSize * g_pageSize;

    Locked lock;
    int slot = 0;
    while (slot < kSlots && g_slots[slot].start != 0)
        ++slot;
    if (slot == kSlots)
        return nullptr;
    // A descriptor of its own, for the check and the fault handler's size.
    view->fd_ = ::_dup(fd);
    if (view->fd_ < 0)
        return nullptr;
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(view->fd_));
    // The view holds the mapping, which holds the file: the mapping's handle
    // is not needed past the view's making.
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (!mapping)
        return nullptr;
    void* p = MapView(mapping, view->length_);
    ::CloseHandle(mapping);
    if (!p)
        return nullptr;
    view->data_ = static_cast<uint8_t*>(p);
    view->slot_ = slot;
    Slot& s = g_slots[slot];
    s.start = reinterpret_cast<uintptr_t>(p);
    s.length = mapped;
    s.file = file;
    s.mapped = true;
    s.shortened = false;
    return view;
}

FileView::~FileView() {
    if (slot_ >= 0) {
        Locked lock;
        Slot& s = g_slots[slot_];
        if (s.mapped)
            ::UnmapViewOfFile(data_);
        else
            ::VirtualFree(data_, 0, MEM_RELEASE);
        s = Slot{};
    }
    if (fd_ >= 0)
        ::_close(fd_);
}

Result FileView::CheckUnchanged() const {
    if (slot_ >= 0) {
        Locked lock;
        if (g_slots[slot_].shortened)
            return Result::Failure(kShortenedWhileReadCause, path_);
    }
    if (released_)
        return releasedCheck_;
    const FileIdentity now = IdentityOfOpenFile(fd_);
    if (!(now == identity_))
        return Result::Failure(
            now.size < identity_.size ? kShortenedWhileReadCause : kChangedWhileReadCause, path_);
    return {};
}

void FileView::ReleaseFile() {
    if (released_ || slot_ < 0)
        return;
    // What the check finds now is what it finds from now on: the bytes are
    // then the process's own, whatever becomes of the file.
    releasedCheck_ = CheckUnchanged();
    {
        Locked lock;
        Slot& s = g_slots[slot_];
        if (!MoveIntoOwnMemory(s, s.length)) {
            // The view stays: the save that asked will find the file held.
            return;
        }
        s.file = INVALID_HANDLE_VALUE;
    }
    released_ = true;
    ::_close(fd_);
    fd_ = -1;
}

bool TouchViewBytes(const void* p, size_t size) {
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + size;
    if (g_pageSize == 0)
        return false;
    bool any = false;
    Locked lock;
    for (const Slot& slot : g_slots) {
        if (slot.start == 0 || !slot.mapped)
            continue;
        const uintptr_t from = std::max(begin, slot.start);
        const uintptr_t to = std::min(end, slot.start + slot.length);
        for (uintptr_t at = from; at < to; at = (at | (g_pageSize - 1)) + 1) {
            any = true;
            (void)*reinterpret_cast<const volatile uint8_t*>(at);
        }
    }
    return any;
}

} // namespace base
