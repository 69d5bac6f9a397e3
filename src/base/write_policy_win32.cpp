// The Win32 half of the write policy: its primitives over the W calls. A work
// file is created new (CREATE_NEW) in a staging folder beside the target and
// put in the target's place by ReplaceFileW, which keeps the target's
// attributes, ACL and streams, or by MoveFileExW with MOVEFILE_WRITE_THROUGH
// for a new file. Windows has no lock of a folder, and replaces no file that a
// handle holds open, so the locks are named mutexes of the identity of the
// file or folder (volume serial and file id), which the system gives up when
// their holder ends however it ends. Reparse points are resolved where a path
// enters (GetFinalPathNameByHandleW); device names and folders are refused.

#include "base/write_policy_primitives.h"

#include <windows.h>
// The macro of the ANSI and wide forms of the system's call, which would
// rename the policy's own ReplaceFile.
#undef ReplaceFile

#include <aclapi.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <random>

#include "base/native_win32.h"
#include "base/path.h"

namespace base {

namespace {

// Closes a handle at the end of its scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void Close() {
        if (Valid())
            ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for queries only (its attributes, not its bytes), reparse points
// followed.
HANDLE OpenForQuery(const std::string& path) {
    return ::CreateFileW(win32::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of an open file, without the "\\?\" prefix the system puts
// before it.
std::string FinalPath(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buffer.size())
        return {};
    buffer.resize(n);
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.rfind(L"\\\\?\\", 0) == 0)
        buffer = buffer.substr(4);
    return win32::Narrow(buffer);
}

FileIdentity IdentityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return {};
    FileIdentity id;
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    id.modifiedNs = win32::Nanoseconds(info.ftLastWriteTime);
    id.attributes = info.dwFileAttributes ^ (uint64_t{info.nNumberOfLinks} << 32);
    // The change time, which Windows keeps beside the times a program may set.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        FILETIME changed;
        changed.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart);
        changed.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart >> 32);
        if (basic.ChangeTime.QuadPart != 0)
            id.changedNs = win32::Nanoseconds(changed);
    }
    // The identity of FileIdInfo where the file system has it (NTFS, ReFS,
    // Wine): the 64-bit volume serial and the 128-bit file id, which every
    // kind of handle of the file reports alike.
    FILE_ID_INFO ids{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &ids, sizeof ids)) {
        uint64_t low = 0, high = 0;
        std::memcpy(&low, ids.FileId.Identifier, 8);
        std::memcpy(&high, ids.FileId.Identifier + 8, 8);
        id.device = ids.VolumeSerialNumber;
        id.inode = low ^ (high * 0x9E3779B97F4A7C15ull);
    }
    return id;
}

// A primitive's error for a Win32 error code: its error number, or the code
// itself, negated, where it has none (or names a bad path), so that the
// failure gives the system's own cause.
platform::Error Code(DWORD error) {
    if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME)
        return -static_cast<int>(error);
    const int number = win32::ErrnoOf(error);
    return number >= 0 ? number : -static_cast<int>(error);
}

platform::Error LastError() {
    const platform::Error error = Code(::GetLastError());
    return error == 0 ? EIO : error;
}

HANDLE AsHandle(platform::Native native) {
    return reinterpret_cast<HANDLE>(native);
}

platform::Native AsNative(HANDLE handle) {
    return reinterpret_cast<platform::Native>(handle);
}

std::wstring RandomSuffix() {
    static const wchar_t kLetters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[random() % (sizeof kLetters / sizeof kLetters[0] - 1)];
    return suffix;
}

// The calls of advapi32.dll the owner's check makes, loaded at its first use:
// linked, the library (and under Wine two more with it) would start with
// every kelman.exe, which reads images far more often than it asks who owns
// one. Null where the library or a call is missing.
struct SecurityCalls {
    decltype(&::GetSecurityInfo) getSecurityInfo = nullptr;
    decltype(&::OpenProcessToken) openProcessToken = nullptr;
    decltype(&::GetTokenInformation) getTokenInformation = nullptr;
    decltype(&::EqualSid) equalSid = nullptr;
};

template <typename Call> void Load(HMODULE library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

const SecurityCalls& Security() {
    static const SecurityCalls calls = [] {
        SecurityCalls c;
        if (HMODULE library =
                ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            Load(library, "GetSecurityInfo", c.getSecurityInfo);
            Load(library, "OpenProcessToken", c.openProcessToken);
            Load(library, "GetTokenInformation", c.getTokenInformation);
            Load(library, "EqualSid", c.equalSid);
        }
        return c;
    }();
    return calls;
}

// Whether the file open as handle belongs to the user this program runs as.
bool OwnedByUser(HANDLE handle) {
    const SecurityCalls& calls = Security();
    if (!calls.getSecurityInfo || !calls.openProcessToken || !calls.getTokenInformation ||
        !calls.equalSid)
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.getSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (calls.openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(8) unsigned char buffer[256];
        DWORD length = 0;
        if (calls.getTokenInformation(token, TokenUser, buffer, sizeof buffer, &length))
            same = owner && calls.equalSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return same;
}

// Takes the named mutex of the identity id without waiting: the system gives
// it up when its holder ends, however it ends. EWOULDBLOCK while another
// holds it.
platform::Error TakeMutex(const wchar_t* kind, const FileIdentity& id, platform::Native& lock) {
    const std::wstring name =
        std::wstring(kind) + std::to_wstring(id.device) + L"-" + std::to_wstring(id.inode);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (!mutex)
        mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (!mutex)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? EWOULDBLOCK : LastError();
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return EWOULDBLOCK;
    }
    lock = AsNative(mutex);
    return 0;
}

// Replaces the existing file at to by from: ReplaceFileW keeps to's
// attributes, ACL and alternate streams; where the file system cannot do
// that, a plain move does.
platform::Error ReplaceExisting(const std::wstring& from, const std::wstring& to) {
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        return EIO;
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return LastError();
}

class Win32Primitives final : public platform::WritePrimitives {
public:
    bool MakesUnnamedFiles() const override { return false; }
    // About a second in all, 25 ms apart.
    int BusyMoveRetries() const override { return 40; }
    char Separator() const override { return '\\'; }
    DiskFile::Mode FlushMode() const override { return DiskFile::Mode::readWrite; }

    Result ResolveLinks(const std::string& path, std::string& resolved) override {
        return ResolveLinksChecked(path, resolved);
    }

    platform::PathStatus Status(const std::string& path, bool followLink) override {
        platform::PathStatus status;
        const std::wstring wide = win32::WidePath(path);
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            status.error = LastError();
            return status;
        }
        status.folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A reparse point still here is one the resolution could not follow.
            status.folder = false;
            status.refusal = "is a symbolic link";
        } else if (status.folder) {
            status.refusal = "is a folder";
        }
        Handle query(::CreateFileW(
            wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
        if (!query.Valid())
            query.h = OpenForQuery(path);
        if (!query.Valid()) {
            status.error = LastError();
            return status;
        }
        if (status.refusal.empty() && ::GetFileType(query.h) != FILE_TYPE_DISK)
            status.refusal = "is a device";
        status.identity = IdentityOfHandle(query.h);
        status.ownedByUser = OwnedByUser(query.h);
        return status;
    }

    std::string NameRefusal(const std::string& path) override {
        return win32::IsDeviceName(path) ? "is a device" : "";
    }

    bool CanCreateIn(const std::string& folder) override {
        // A probe of the work file's creation, removed when closed.
        const std::wstring probe =
            win32::WidePath(folder) + L".kelman-" + RandomSuffix() + L".probe";
        Handle created(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        return created.Valid() || ::GetLastError() != ERROR_ACCESS_DENIED;
    }

    // Others may read the file, and the cleanup of an interruption may remove it.
    platform::Error CreateExclusive(const std::string& path, const std::string*,
                                    platform::Native& file) override {
        HANDLE handle = ::CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        file = AsNative(handle);
        return 0;
    }

    platform::Error CreateUnnamed(const std::string&, const std::string*,
                                  platform::Native&) override {
        return EOPNOTSUPP;
    }

    platform::Error NameUnnamed(platform::Native, const std::string&, const std::string&) override {
        return EOPNOTSUPP;
    }

    platform::Native Duplicate(platform::Native file) override {
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(file), ::GetCurrentProcess(), &copy,
                               0, FALSE, DUPLICATE_SAME_ACCESS))
            return platform::kNoNative;
        return AsNative(copy);
    }

    void Close(platform::Native file) override { ::CloseHandle(AsHandle(file)); }

    FileIdentity IdentityOfOpen(platform::Native file) override {
        return IdentityOfHandle(AsHandle(file));
    }

    platform::Error WriteWhole(platform::Native file, const char* bytes, size_t count) override {
        DWORD n = 0;
        if (!::WriteFile(AsHandle(file), bytes, static_cast<DWORD>(count), &n, nullptr))
            return LastError();
        return n == count ? 0 : EIO;
    }

    platform::Error ReadSmall(const std::string& path, size_t max, std::string& bytes,
                              FileIdentity& identity) override {
        Handle file(::CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.Valid())
            return LastError();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file.h, &info))
            return LastError();
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            info.nFileSizeHigh != 0 || info.nFileSizeLow > max)
            return EINVAL;
        bytes.resize(max);
        DWORD n = 0;
        if (!::ReadFile(file.h, bytes.data(), static_cast<DWORD>(max), &n, nullptr))
            return LastError();
        bytes.resize(n);
        identity = IdentityOfHandle(file.h);
        return 0;
    }

    std::unique_ptr<Stream> StreamOver(platform::Native file, const std::string& path) override {
        const int fd = ::_open_osfhandle(file, _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(AsHandle(file));
            throw FileException(FileException::Cause::tooManyOpenFiles, EMFILE, path);
        }
        return AttachStream(fd, path, true);
    }

    void StartWriteback(Stream&) override {}

    // Where the file system flushes a folder for a user's program (a handle
    // of the folder opened for writing); the moves are written through
    // (MOVEFILE_WRITE_THROUGH) either way.
    // It comes after the moves, which nothing may turn into a failure: without
    // the memory for the folder's name it is left to the system.
    void FlushFolder(const std::string& folder) override {
        try {
            Handle handle(::CreateFileW(win32::WidePath(folder.empty() ? "." : folder).c_str(),
                                        GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (handle.Valid() && ::FlushFileBuffers(handle.h))
                RecordFileCall(FileCall::Kind::syncFolder, folder);
        } catch (const std::bad_alloc&) {
        }
    }

    platform::Error LockFile(const std::string& path, platform::Native& lock,
                             FileIdentity& locked) override {
        locked = IdentityOf(path);
        if (!locked.exists)
            return LastError();
        return TakeMutex(L"kelman-save-", locked, lock);
    }

    platform::Error LockFolder(const std::string& folder, bool, platform::Native& lock) override {
        Handle query(OpenForQuery(folder.empty() ? "." : folder));
        if (!query.Valid())
            return EACCES;
        return TakeMutex(L"kelman-set-", IdentityOfHandle(query.h), lock);
    }

    void Unlock(platform::Native lock) override {
        ::ReleaseMutex(AsHandle(lock));
        ::CloseHandle(AsHandle(lock));
    }

    platform::SystemPath Prepare(const std::string& path) override {
        return {path, win32::WidePath(path)};
    }

    platform::Error Move(const platform::SystemPath& from, const platform::SystemPath& to,
                         platform::Replace replace, bool targetExists, const FileIdentity&,
                         bool& changed) override {
        platform::Error error = 0;
        if (targetExists && replace != platform::Replace::nothing) {
            error = ReplaceExisting(from.wide, to.wide);
        } else {
            const DWORD flags =
                MOVEFILE_WRITE_THROUGH |
                (replace == platform::Replace::nothing ? 0 : MOVEFILE_REPLACE_EXISTING);
            error = ::MoveFileExW(from.wide.c_str(), to.wide.c_str(), flags) ? 0 : LastError();
        }
        if (error == EEXIST && replace == platform::Replace::nothing) {
            changed = true;
            return 0;
        }
        if (error == 0)
            RecordFileCall(FileCall::Kind::rename, from.path, to.path);
        return error;
    }

    platform::Error Remove(const std::string& path) override {
        return ::DeleteFileW(win32::WidePath(path).c_str()) ? 0 : LastError();
    }

    platform::Error RemovePrepared(const platform::SystemPath& path) override {
        return ::DeleteFileW(path.wide.c_str()) ? 0 : LastError();
    }

    platform::Error RemoveFolder(const std::string& path) override {
        return ::RemoveDirectoryW(win32::WidePath(path).c_str()) ? 0 : LastError();
    }

    platform::Error RemoveFolderPrepared(const platform::SystemPath& path) override {
        return ::RemoveDirectoryW(path.wide.c_str()) ? 0 : LastError();
    }

    platform::Error MakeUniqueFolder(std::string& name) override {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string suffix = win32::Narrow(RandomSuffix());
            std::memcpy(name.data() + name.size() - 6, suffix.data(), 6);
            if (::CreateDirectoryW(win32::WidePath(name).c_str(), nullptr))
                return 0;
            if (::GetLastError() != ERROR_ALREADY_EXISTS)
                return LastError();
        }
        return EEXIST;
    }

    std::vector<std::string> List(const std::string& folder) override {
        std::vector<std::string> names;
        WIN32_FIND_DATAW entry;
        const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
        const std::string pattern = folder + (separated || folder.empty() ? "*" : "\\*");
        HANDLE find = ::FindFirstFileExW(win32::WidePath(pattern).c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0)
                names.push_back(win32::Narrow(entry.cFileName));
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
        return names;
    }

    int64_t NowNs() override {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        return win32::Nanoseconds(now);
    }

    void RandomBytes(unsigned char* bytes, size_t count) override {
        std::random_device random;
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(random());
    }
};

} // namespace

FileException platform::ErrorOf(Error error, const std::string& path) {
    if (error >= 0)
        return FileException::FromErrno(error, path);
    return win32::ErrorOf(static_cast<DWORD>(-error), path);
}

platform::WritePrimitives& platform::NativePrimitives() {
    static Win32Primitives primitives;
    return primitives;
}

std::string ResolveLinks(const std::string& path) {
    std::string resolved;
    if (!ResolveLinksChecked(path, resolved))
        return MakeAbsolute(path);
    return resolved;
}

Result ResolveLinksChecked(const std::string& path, std::string& resolved) {
    const std::string full = MakeAbsolute(path);
    Handle query(OpenForQuery(full));
    if (query.Valid()) {
        std::string final = FinalPath(query.h);
        resolved = final.empty() ? full : final;
        return {};
    }
    if (::GetLastError() == ERROR_CANT_RESOLVE_FILENAME)
        return Result::FromException(FileException::FromErrno(ELOOP, path));
    // Not there yet: its name in its resolved folder.
    const std::string folder = FolderOf(full);
    const std::string name = FileNameOf(full);
    if (folder.empty() || name.empty() || folder.size() >= full.size()) {
        resolved = full;
        return {};
    }
    std::string resolvedFolder;
    if (Result parent = ResolveLinksChecked(folder, resolvedFolder); !parent)
        return parent;
    if (!resolvedFolder.empty() && resolvedFolder.back() != '\\' && resolvedFolder.back() != '/')
        resolvedFolder += '\\';
    resolved = resolvedFolder + name;
    return {};
}

FileIdentity IdentityOf(const std::string& path) {
    Handle query(OpenForQuery(path));
    return query.Valid() ? IdentityOfHandle(query.h) : FileIdentity{};
}

FileIdentity IdentityOfOpenFile(int fd) {
    if (fd < 0)
        return {};
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle == INVALID_HANDLE_VALUE ? FileIdentity{} : IdentityOfHandle(handle);
}

} // namespace base
