// The Win32 half of the paths: drives and shares, both separators, names
// compared without regard to case, GetFullPathNameW, GetTempPathW and the
// folders of FindFirstFileExW. Every call is a W call on UTF-16.

#include "base/path.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/native_win32.h"
#include "base/platform.h"

namespace base {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

const char* platform::PathSeparators() {
    return "/\\";
}

size_t platform::DriveLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    // "\\server\share": the server and the share name.
    if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        size_t server = path.find_first_of("/\\", 2);
        if (server == std::string::npos)
            return path.size();
        size_t share = path.find_first_of("/\\", server + 1);
        return share == std::string::npos ? path.size() : share;
    }
    return 0;
}

const char* platform::ForbiddenNameChars() {
    return "<>:\"|?*";
}

bool SamePath(const std::string& a, const std::string& b) {
    const std::wstring wa = win32::Widen(a), wb = win32::Widen(b);
    return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                  static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// cmd.exe takes a double-quoted word as it stands; no Windows name holds '"'.
std::string ShellWord(const std::string& path) {
    if (!path.empty() &&
        path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789/\\._-+,:@") == std::string::npos)
        return path;
    return "\"" + path + "\"";
}

std::string MakeAbsolute(const std::string& path) {
    const std::wstring wide = win32::Widen(path.empty() ? "." : path);
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // No trailing separator but the root's ("C:\").
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return win32::Narrow(full);
}

PathKind KindOf(const std::string& path, int* error) {
    const DWORD attributes = ::GetFileAttributesW(win32::WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error)
            *error = win32::ErrnoOf(::GetLastError());
        return PathKind::none;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::other;
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MakeFolder(const std::string& path, unsigned) {
    if (::CreateDirectoryW(win32::WidePath(path).c_str(), nullptr))
        return 0;
    const int error = win32::ErrnoOf(::GetLastError());
    return error > 0 ? error : EIO;
}

bool RemoveFolder(const std::string& path) {
    return ::RemoveDirectoryW(win32::WidePath(path).c_str()) != 0;
}

int CreateUnnamedTempFile(int& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::random_device random;
        const std::string name = TempFolder() + "KEL" + std::to_string(random()) + ".tmp";
        HANDLE handle =
            ::CreateFileW(win32::WidePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            error = win32::ErrnoOf(::GetLastError());
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(handle);
            error = EMFILE;
        }
        return fd;
    }
    error = EEXIST;
    return -1;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnly(const std::string& path) {
    const std::wstring wide = win32::WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return true;
    // The file's ACL may deny this user writing: opening it for writing (and
    // closing it at once) changes nothing in it.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    ::CloseHandle(handle);
    return false;
}

bool RemoveFile(const std::string& path) {
    return ::DeleteFileW(win32::WidePath(path).c_str()) != 0;
}

std::string TempFolder() {
    // TMPDIR first, as on POSIX, so that a caller can give a folder of its
    // own; else the system's (TMP, TEMP, the profile's).
    const char* dir = std::getenv("TMPDIR");
    std::string folder;
    if (dir && *dir) {
        folder = dir;
    } else {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
        folder = n ? win32::Narrow(buffer, n) : "C:\\Windows\\Temp\\";
    }
    if (!IsSeparator(folder.back()))
        folder += '\\';
    return folder;
}

std::string CreateTempFile(const std::string& prefix) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string folder = TempFolder();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // Created new, never an existing file or through a link in its place.
        HANDLE handle = ::CreateFileW(win32::WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            return name;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

std::vector<std::string> FindFiles(const std::string& pattern) {
    std::vector<std::string> found;
    const std::string folder = FolderOf(pattern);
    // The file name part is matched here, not by the system, whose matching
    // also takes 8.3 short names and "*.*" for names without a dot; without
    // regard to case, as names on Windows compare.
    const std::string filePattern = AsciiLower(FileNameOf(pattern));
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW(win32::WidePath(folder + "*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string name = win32::Narrow(entry.cFileName);
        if (!WildcardMatch(filePattern, AsciiLower(name)))
            continue;
        found.push_back(folder + name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace base
