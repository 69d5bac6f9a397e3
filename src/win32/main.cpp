// kelmanager.exe [IMAGE]: the desktop program on Windows.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/desktop_arguments.h"
#include "app/kel_app.h"
#include "base/cleanup.h"
#include "win32/ports.h"
#include "win32/shortcut.h"
#include "win32/text.h"

namespace {

// Writes text where the command was started from: the file or pipe its
// output goes to, else the console of the program that started it, else a
// message box. A program of the Windows subsystem has no console of its own.
void TellCaller(const std::string& text, DWORD which, UINT icon) {
    HANDLE out = ::GetStdHandle(which);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_CHAR &&
        ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const std::wstring wide = win32::Widen(text);
            ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                            nullptr);
            ::CloseHandle(console);
            return;
        }
    }
    ::MessageBoxW(nullptr, win32::Widen(text).c_str(), L"kelmanager", MB_OK | icon);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // An interruption removes the work and temporary files of an operation cut short.
    base::InstallCleanupOnSignals();
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The shell's objects (shortcuts, the folder dialog) need COM on this thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The arguments from the wide command line, as UTF-8; a shortcut given
    // as the file stands for the file it names.
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            std::string arg = win32::Narrow(argv[i]);
            if (!arg.empty() && arg.front() != '-' && arg.front() != '/')
                arg = win32::ResolveShortcut(arg);
            args.push_back(arg);
        }
        ::LocalFree(argv);
    }
    // The help, the version and a usage error open no window. The Win32
    // binding takes no options of its own.
    const DesktopArguments given = ReadDesktopArguments(args, {});
    int exitCode = 0;
    if (given.action == DesktopArguments::Action::help) {
        TellCaller(DesktopHelp(""), STD_OUTPUT_HANDLE, MB_ICONINFORMATION);
    } else if (given.action == DesktopArguments::Action::version) {
        TellCaller(DesktopVersion(KEL_VERSION), STD_OUTPUT_HANDLE, MB_ICONINFORMATION);
    } else if (given.action == DesktopArguments::Action::usage) {
        TellCaller("kelmanager: " + given.error + "\n" + kDesktopUsage + "\n", STD_ERROR_HANDLE,
                   MB_ICONWARNING);
        exitCode = 2;
    } else {
        win32::Win32Ports ports;
        CKELApp app(ports);
        exitCode = app.Run(args);
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return exitCode;
}
