#pragma once
// The program's icon on every window of it: its own dialogs set it as they
// open, and a hook gives it to the windows the system makes for it (message
// boxes, the common file and folder dialogs), which would otherwise show the
// system's default in their title bar.

#include <windows.h>

namespace win32 {

// The program's icon (resource 128) at the large and the small icon size, or
// none when the module has no such resource.
HICON ProgramIcon(bool small);
// Gives a window the program's icon as its large and small icon.
void SetProgramIcon(HWND window);

// While it lives, every top-level window of this thread that is activated
// without an icon of its own takes the program's.
class ProgramIconHook {
public:
    ProgramIconHook();
    ~ProgramIconHook();
    ProgramIconHook(const ProgramIconHook&) = delete;
    ProgramIconHook& operator=(const ProgramIconHook&) = delete;

private:
    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
};

} // namespace win32
