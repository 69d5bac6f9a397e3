// template_smoke OUT.png [RESOURCE]: draws one dialog resource through the
// template builder alone (no shell behind it) and writes its screenshot.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/resources.h"
#include "screenshot.h"
#include "win32/dialog_template.h"

namespace {

// Serves whichever of the three dialogs is drawn: the columns are inserted when the template holds
// IDC_CHUNKS, and the other dialogs skip that step. TRUE lets the dialog manager set the first
// focus itself.
INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        if (HWND list = ::GetDlgItem(window, res::IDC_CHUNKS)) {
            const wchar_t* headings[] = {L"Chunk", L"Version", L"CRC", L"Length"};
            for (int c = 0; c < 4; ++c) {
                // The mask names the members the list reads, so format, width and text count only
                // because their bits are set.
                LVCOLUMNW column{};
                column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
                column.fmt = c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
                column.cx = 90;
                column.pszText = const_cast<wchar_t*>(headings[c]);
                ::SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
            }
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    // The list view class has to be registered before the dialog is created, since a template
    // naming an unknown class makes creation fail.
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&init);
    // Text that is not a number becomes 0 through atoi, which selects the main dialog below like
    // any other unlisted id.
    const int id = argc > 2 ? std::atoi(argv[2]) : res::IDD_KEL_DIALOG;
    const frame::DialogResource& resource = id == res::IDD_ABOUTBOX  ? res::AboutDialog()
                                            : id == res::IDD_DETAILS ? res::DetailsDialog()
                                                                     : res::MainDialog();
    win32::DialogTemplate dialog(resource);
    HWND window =
        ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), nullptr, Proc, 0);
    if (!window) {
        std::fprintf(stderr, "no window: error %lu\n", ::GetLastError());
        return 1;
    }
    ::ShowWindow(window, SW_SHOW);
    // Messages are pumped for about a second and a half so that the window and its controls have
    // painted before the capture.
    const DWORD until = ::GetTickCount() + 1500;
    while (::GetTickCount() < until) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(10);
    }
    // 4 horizontal and 8 vertical dialog units are one base unit each, so the mapped right and
    // bottom are the base units in pixels.
    RECT unit{0, 0, 4, 8};
    ::MapDialogRect(window, &unit);
    std::printf("base units %ld x %ld\n", unit.right, unit.bottom);
    const bool ok = win32_test::SaveWindowPng(window, argv[1]);
    ::DestroyWindow(window);
    return ok ? 0 : 1;
}
