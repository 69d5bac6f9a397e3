/*
 * Turns the path of a shell shortcut into the path of its target by loading the file into a shell
 * link object and reading the target from it. Other paths come back unchanged.
 */
#include "win32/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwctype>
#include <vector>

#include "win32/text.h"

namespace win32 {

namespace {

// Compares without regard to case, so "A.LNK" counts; the length test keeps the subtraction below
// from wrapping around.
bool EndsWithLnk(const std::wstring& path) {
    if (path.size() < 4)
        return false;
    std::wstring end = path.substr(path.size() - 4);
    for (wchar_t& c : end)
        c = static_cast<wchar_t>(std::towlower(c));
    return end == L".lnk";
}

} // namespace

std::string ResolveShortcut(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (!EndsWithLnk(wide))
        return path;
    // A missing file or a folder whose name ends in .lnk is not loaded as a shortcut.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return path;
    // COM may already be set up on this thread in another mode; either way
    // the shell link object is usable.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Starts as the given path, so a failure in a checked step below returns that path.
    std::string target = path;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ))) {
                // No search for a moved target and no window: a missing
                // target is found missing when the file is opened.
                link->Resolve(nullptr, SLR_NO_UI | SLR_NOSEARCH | SLR_NOTRACK | SLR_NOUPDATE);
                std::vector<wchar_t> buffer(32768, L'\0');
                // SLGP_RAWPATH may leave environment variables in the path, as in
                // %SystemRoot%\notepad.exe, so they are expanded next.
                if (SUCCEEDED(link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr,
                                            SLGP_RAWPATH)) &&
                    buffer[0] != L'\0') {
                    std::vector<wchar_t> expanded(32768, L'\0');
                    // The count includes the terminator; zero means failure and more than 32768
                    // means it did not fit, and then the raw path is used.
                    const DWORD n = ::ExpandEnvironmentStringsW(
                        buffer.data(), expanded.data(), static_cast<DWORD>(expanded.size()));
                    target =
                        Narrow(n > 0 && n <= expanded.size() ? expanded.data() : buffer.data());
                }
            }
            file->Release();
        }
        link->Release();
    }
    // Balances a successful initialisation, including S_FALSE for a thread already set up in this
    // mode. After a refused change of mode there is nothing to undo.
    if (SUCCEEDED(init))
        ::CoUninitialize();
    return target;
}

} // namespace win32
