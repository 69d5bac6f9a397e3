/*
 * Drives windows from a queue of steps and gives tests helpers to find windows, post commands to
 * them and keep temporary files. Start arms a thread timer whose callback reaches the current
 * script through a file-level pointer, and each tick runs steps from the front until one returns
 * false. The click and menu helpers post their messages, so a step returns before the window
 * reacts.
 */
#include "win32_fixture.h"

#include <shellapi.h>

#include "win32/text.h"

namespace win32_test {

namespace {

// A timer callback with no window carries no pointer of ours, so Tick finds its script here. One
// script gets the ticks at a time: the last one started.
Script* running = nullptr;

} // namespace

Script::Script() = default;

Script::~Script() {
    Stop();
}

Script& Script::Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

void Script::Start(DWORD timeoutMs) {
    running = this;
    deadline_ = ::GetTickCount() + timeoutMs;
    timer_ = ::SetTimer(nullptr, 0, 25, &Script::Tick);
}

void Script::Stop() {
    if (timer_)
        ::KillTimer(nullptr, timer_);
    timer_ = 0;
    // A script stopped late must not unhook another that has started since.
    if (running == this)
        running = nullptr;
}

void CALLBACK Script::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (running)
        running->OnTick();
}

void Script::OnTick() {
    // A step that pumps messages lets further ticks in while it still runs. They return here, so
    // the step isn't entered twice, but the deadline isn't checked either until it returns.
    if (busy_ || timedOut_)
        return;
    // The signed difference survives the tick count's wrap to zero: with a deadline of 0x10 and a
    // count of 0xFFFFFFF8 it is -24, so not yet due.
    if (static_cast<LONG>(::GetTickCount() - deadline_) > 0) {
        timedOut_ = true;
        ADD_FAILURE() << "the script timed out with " << steps_.size() << " step(s) left";
        steps_.clear();
        // Every loop, the nested ones first, ends on the quit message.
        ::PostQuitMessage(1);
        return;
    }
    busy_ = true;
    while (!steps_.empty()) {
        // Run from a copy, and popped only after success, so a step that returns false stays in
        // front for the next tick.
        Step step = steps_.front();
        if (!step())
            break;
        steps_.pop_front();
    }
    busy_ = false;
}

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // One extra place for the terminator: a 5-character caption needs 6, then shrinks back to 5.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

HWND FindTopWindow(const std::wstring& caption, const std::wstring& className) {
    struct Search {
        const std::wstring& caption;
        const std::wstring& className;
        HWND found = nullptr;
    } search{caption, className};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (::IsWindowVisible(window) && WindowText(window) == s.caption &&
                (s.className.empty() || ClassOf(window) == s.className)) {
                s.found = window;
                // FALSE ends the enumeration, so the first match wins.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void PostClick(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void PostMenuCommand(HWND window, int id) {
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

std::string ScreenshotPath(const std::string& name) {
    const std::wstring folder = win32::Widen(KEL_SCREENSHOT_DIR);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return std::string(KEL_SCREENSHOT_DIR) + "/" + name;
}

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, base);
    // Creating a folder that exists fails, so a taken name moves on to the next number.
    for (unsigned n = ::GetTickCount();; ++n) {
        path_ = std::wstring(base) + L"kelwin32-" + std::to_wstring(::GetCurrentProcessId()) +
                L"-" + std::to_wstring(n);
        if (::CreateDirectoryW(path_.c_str(), nullptr))
            break;
    }
}

TempFolder::~TempFolder() {
    // The folder and its files, through the shell's recursive delete.
    std::wstring from = path_;
    // pFrom is a list ended by an empty string: this null ends the path, and the one from c_str()
    // ends the list.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    ::SHFileOperationW(&op);
}

std::string TempFolder::File(const std::string& name) const {
    return win32::Narrow(path_) + "\\" + name;
}

} // namespace win32_test
