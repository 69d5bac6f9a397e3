// The Win32 half of the cleanup: the console control handler, which Windows
// runs on a thread of its own for Ctrl+C, Ctrl+Break and the console's close,
// the logoff and the shutdown. It waits for a deferral to end, removes what
// is registered and ends the process at once, as _exit does on POSIX.

#include "base/cleanup.h"

#include <windows.h>

#include <atomic>

#include "base/cleanup_slots.h"

namespace base {

namespace {

using platform::g_cleanupSlots;

std::atomic<int> g_deferrals{0};
std::atomic<bool> g_ending{false};

// The UTF-16 path of a slot, in a buffer of the handler's own (long paths
// with the "\\?\" prefix); false when the slot's bytes do not fit.
bool WidePathOf(const char* path, wchar_t* out, int size) {
    int prefix = 0;
    const bool absolute = path[0] != '\0' && path[1] == ':';
    if (absolute) {
        wcscpy(out, L"\\\\?\\");
        prefix = 4;
    }
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, out + prefix, size - prefix);
    if (n == 0)
        return false;
    if (absolute)
        for (wchar_t* p = out + prefix; *p; ++p)
            if (*p == L'/')
                *p = L'\\';
    return true;
}

void RemoveFolder(const char* path) {
    static wchar_t folder[platform::kCleanupPathMax + 8];
    static wchar_t entryPath[platform::kCleanupPathMax + MAX_PATH + 8];
    if (!WidePathOf(path, folder, platform::kCleanupPathMax + 8))
        return;
    const size_t length = wcslen(folder);
    wcscpy(entryPath, folder);
    wcscat(entryPath, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(entryPath, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            entryPath[length] = L'\\';
            wcscpy(entryPath + length + 1, entry.cFileName);
            ::DeleteFileW(entryPath);
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder);
}

BOOL WINAPI OnControl(DWORD event) {
    UINT status;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        status = 130; // 128 + SIGINT, as on POSIX
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        status = 129; // 128 + SIGHUP
        break;
    default:
        return FALSE;
    }
    g_ending.store(true);
    while (g_deferrals.load() > 0)
        ::Sleep(1);
    static wchar_t file[platform::kCleanupPathMax + 8];
    for (platform::CleanupSlot& slot : g_cleanupSlots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == platform::kCleanupFile) {
            if (WidePathOf(slot.path, file, platform::kCleanupPathMax + 8))
                ::DeleteFileW(file);
        } else if (state == platform::kCleanupFolder) {
            RemoveFolder(slot.path);
        }
    }
    // A folder an export made goes once what was staged in it is gone, and
    // only when nothing else is in it.
    for (platform::CleanupSlot& slot : g_cleanupSlots)
        if (slot.state.load(std::memory_order_acquire) == platform::kCleanupEmptyFolder &&
            WidePathOf(slot.path, file, platform::kCleanupPathMax + 8))
            ::RemoveDirectoryW(file);
    ::TerminateProcess(::GetCurrentProcess(), status);
    return TRUE;
}

// A deferral that begins or ends while the handler runs waits for the end:
// nothing after it may run.
void StopIfEnding() {
    if (g_ending.load())
        ::Sleep(INFINITE);
}

} // namespace

void InstallCleanupOnSignals() {
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

// The handler runs on a thread of its own and waits for the deferrals of any
// thread, so an event loop needs no descriptor to watch.
int HoldCleanupSignalsForEventLoop() {
    InstallCleanupOnSignals();
    return -1;
}

void HandleCleanupSignals(int) {}

SignalDeferral::SignalDeferral() : saved_{} {
    g_deferrals.fetch_add(1);
    if (g_ending.load()) {
        g_deferrals.fetch_sub(1);
        StopIfEnding();
    }
}

SignalDeferral::~SignalDeferral() {
    g_deferrals.fetch_sub(1);
    StopIfEnding();
}

} // namespace base
