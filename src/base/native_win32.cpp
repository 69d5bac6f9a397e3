// Shared by the Win32 halves of base/ (see native_win32.h). Only built for
// Windows: the build leaves out every *_win32.cpp elsewhere.
#include "base/native_win32.h"

#include "base/path.h"

#include <cerrno>
#include <cstring>

namespace base::win32 {

// The text is UTF-8. An empty one returns early because MultiByteToWideChar rejects a length of 0,
// and a size must fit an int.
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    // The first call only measures. As the length is passed explicitly, n counts no terminator and
    // out gets exactly the converted units.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The length counts wchar_t units, not bytes, and the text needs no terminator.
std::string Narrow(const wchar_t* text, size_t length) {
    if (length == 0)
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string Narrow(const std::wstring& text) {
    return Narrow(text.data(), text.size());
}

std::wstring WidePath(const std::string& path) {
    std::wstring wide = Widen(path);
    // MAX_PATH is 260, so 247 units pass unchanged and 248 are expanded; directories have this
    // lower limit. A path already prefixed must not get a second prefix.
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0 ||
        wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    // The measuring call counted the terminator, while this one returns the length without it, so
    // the resize drops it.
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // A network path needs the UNC form: \\server\share\f loses its two backslashes and becomes
    // \\?\UNC\server\share\f.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsDeviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0 ||
        path.rfind("\\\\?\\GLOBALROOT", 0) == 0)
        return true;
    // The colon ends a drive too, so C:NUL is tested as NUL; without a separator the whole path is
    // tested.
    const size_t start = path.find_last_of("/\\:");
    return base::IsDeviceFileName(path.substr(start == std::string::npos ? 0 : start + 1));
}

// Returns -1 for a code with no counterpart here, which ErrorOf takes as the sign to use the
// system's text.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return EIO;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    default:
        return -1;
    }
}

FileException ErrorOf(DWORD error, const std::string& path) {
    // A wildcard pattern that matched no file is handed on as written: no
    // file has its name, as on POSIX, where the shell hands it on too.
    const size_t name = path.find_last_of("/\\:");
    const bool pattern =
        path.find_first_of("*?", name == std::string::npos ? 0 : name + 1) != std::string::npos;
    if (error == ERROR_INVALID_NAME && pattern)
        return FileException::FromErrno(ENOENT, path);
    if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME)
        return FileException(FileException::Cause::badPath, 0, path);
    const int number = ErrnoOf(error);
    if (number >= 0)
        return FileException::FromErrno(number, path);
    // A code without an errno of its own: the system's text for it.
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
    // the LocalFree. IGNORE_INSERTS is needed as no arguments are passed for placeholders.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string cause = n ? Narrow(text, n) : "system error " + std::to_string(error);
    if (text)
        ::LocalFree(text);
    // System messages end in a full stop and a line break: "The pipe has been ended.\r\n" becomes
    // "the pipe has been ended".
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.' ||
                              cause.back() == ' '))
        cause.pop_back();
    if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z')
        cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    return FileException(FileException::Cause::generic, 0, path, cause);
}

} // namespace base::win32
