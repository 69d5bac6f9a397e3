#pragma once
// What the Win32 halves of base/ share: UTF-8 paths turned into the UTF-16
// ones of the W calls and back, and Win32 error codes turned into the error
// numbers the portable code names its causes by. Not for use above base/.

#include <windows.h>

#include <string>

#include "base/stream.h"

namespace base::win32 {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// The path to hand to a W call: UTF-16, and from MAX_PATH on made absolute
// with the "\\?\" prefix, so that long paths work where the system takes them.
std::wstring WidePath(const std::string& path);

// A device name of the system, which names no file whatever folder it is in:
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (with any extension), CONIN$, CONOUT$,
// or a path in the device namespace ("\\.\...", "\\?\GLOBALROOT...").
bool IsDeviceName(const std::string& path);

// The error number of a Win32 error code, as errno would name it.
int ErrnoOf(DWORD error);
// The stream error of a failed Win32 call on path.
FileException ErrorOf(DWORD error, const std::string& path);

// File times (100 ns steps since 1601) in nanoseconds since 1970, as POSIX
// counts them.
inline int64_t Nanoseconds(FILETIME time) {
    ULARGE_INTEGER t;
    t.LowPart = time.dwLowDateTime;
    t.HighPart = time.dwHighDateTime;
    constexpr int64_t kFrom1601To1970 = 116444736000000000;
    return (static_cast<int64_t>(t.QuadPart) - kFrom1601To1970) * 100;
}

} // namespace base::win32
