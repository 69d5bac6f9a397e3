// kelmanager.exe [IMAGE]: the desktop program on Windows.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/kel_app.h"
#include "base/cleanup.h"
#include "win32/ports.h"
#include "win32/shortcut.h"
#include "win32/text.h"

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

    int exitCode;
    {
        win32::Win32Ports ports;
        CKELApp app(ports);
        exitCode = app.Run(args);
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return exitCode;
}
