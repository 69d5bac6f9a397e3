#include "win32/icons.h"

#include "app/resources.h"

namespace win32 {

HICON ProgramIcon(bool small) {
    // Shared: the system keeps one of each size for the module's lifetime.
    return static_cast<HICON>(::LoadImageW(
        ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON,
        ::GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON),
        ::GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
}

void SetProgramIcon(HWND window) {
    if (HICON big = ProgramIcon(false))
        ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = ProgramIcon(true))
        ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

ProgramIconHook::ProgramIconHook()
    : hook_(::SetWindowsHookExW(WH_CBT, &ProgramIconHook::OnCbt, nullptr, ::GetCurrentThreadId())) {
}

ProgramIconHook::~ProgramIconHook() {
    if (hook_)
        ::UnhookWindowsHookEx(hook_);
}

LRESULT CALLBACK ProgramIconHook::OnCbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
        if (!(style & WS_CHILD) && !::SendMessageW(window, WM_GETICON, ICON_SMALL, 0) &&
            !::SendMessageW(window, WM_GETICON, ICON_BIG, 0))
            SetProgramIcon(window);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace win32
