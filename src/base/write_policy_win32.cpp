// The Win32 half of the write policy. A work file is created new (CREATE_NEW)
// beside the target, written, flushed (FlushFileBuffers) and put in the
// target's place by ReplaceFileW, which keeps the target's attributes, ACL and
// streams, or by MoveFileExW with MOVEFILE_WRITE_THROUGH for a new file. A
// save in place holds a lock of the target (LockFileEx on a byte far past its
// end, so that readers are not hindered) from the check of its identity to
// the replace. Reparse points (symbolic links, junctions) are resolved where
// a path enters (GetFinalPathNameByHandleW), device names and folders are
// refused, the read-only attribute is honoured. Every call is a W call.

#include "base/write_policy.h"

#include <windows.h>
// The macro of the ANSI and wide forms of the system's call, which would
// rename this file's own ReplaceFile.
#undef ReplaceFile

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

std::function<int(const std::string&)>& RenameFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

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

std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

// The names of work files and staging folders: ".kelman-Ab12Cd.work" beside
// the target (short, so that a target name at the limit takes one too),
// ".kelman-Ab12Cd" for a set. What a writer killed outright leaves is not
// removed later: nothing proves a file of such a name ours, and nothing is
// removed by its name alone (an interruption removes what it cut short).
constexpr char kWorkInfix[] = ".kelman-";
constexpr char kWorkTail[] = ".work";
constexpr char kStagingPrefix[] = ".kelman-";

// The folder a resolved path lies in, or why it cannot take a file.
Result CheckFolder(const std::string& path, const std::string& target) {
    const std::string folder = FolderOf(path);
    const DWORD attributes =
        ::GetFileAttributesW(win32::WidePath(folder.empty() ? "." : folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Result::Failure("folder does not exist", target);
        return Result::FromException(win32::ErrorOf(error, target));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Result::Failure("a part of the path is not a folder", target);
    return {};
}

Result ResolveTarget(const std::string& target, const WriteGuard& guard, std::string& path) {
    if (Result resolved = ResolveLinksChecked(target, path); !resolved)
        return resolved;
    if (!guard.within.empty() && !SamePath(FolderOf(path), guard.within))
        return Result::Failure(kOutsideFolderCause, target);
    return {};
}

// Whether an existing file at path may be replaced; exists tells whether
// there is one.
Result CheckTarget(const std::string& path, const std::string& target, const WriteGuard& guard,
                   bool& exists) {
    exists = false;
    if (win32::IsDeviceName(path) || win32::IsDeviceName(target))
        return Result::Failure("is a device", target);
    const std::string name = FileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        return Result::Failure("is a folder", target);
    if (Result folder = CheckFolder(path, target); !folder)
        return folder;
    const DWORD attributes = ::GetFileAttributesW(win32::WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return Result::FromException(win32::ErrorOf(error, target));
    }
    exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Result::Failure("is a folder", target);
    // A reparse point still here is one the resolution could not follow.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Result::Failure("is a symbolic link", target);
    Handle query(OpenForQuery(path));
    if (!query.Valid())
        return Result::FromException(win32::ErrorOf(::GetLastError(), target));
    if (::GetFileType(query.h) != FILE_TYPE_DISK)
        return Result::Failure("is a device", target);
    if (IsReadOnly(path))
        return Result::Failure(kReadOnlyCause, target);
    const FileIdentity id = IdentityOfHandle(query.h);
    for (const FileIdentity& kept : guard.protect)
        if (id.SameFile(kept))
            return Result::Failure(kOpenImageCause, target);
    return {};
}

Result ForTarget(Result result, const std::string& internal, const std::string& target) {
    if (!result && (result.Path().empty() || result.Path() == internal))
        return Result::Failure(result.Cause(), target);
    return result;
}

// Creates a new file at path for writing: CREATE_NEW, so never an existing
// file and never through a reparse point. Others may read it, and the
// cleanup of an interruption may remove it.
HANDLE CreateNew(const std::string& path, DWORD& error) {
    HANDLE handle = ::CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return handle;
}

// A stream over a fresh handle, which it takes over.
Result StreamOver(HANDLE handle, const std::string& path, std::unique_ptr<Stream>& stream) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return Result::FromException(FileException::FromErrno(EMFILE, path));
    }
    try {
        stream = AttachStream(fd, path, true);
    } catch (const FileException& e) {
        return Result::FromException(e);
    } catch (const std::bad_alloc&) {
        ::_close(fd);
        return Result::OutOfMemory();
    }
    return {};
}

Result WriteAndFlush(Stream& stream, const WriteFunction& write) {
    Result result;
    try {
        result = write(stream);
        if (result) {
            stream.Flush();
            stream.Close();
        }
    } catch (const FileException& e) {
        result = Result::FromException(e);
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (!result)
        stream.Abort();
    return result;
}

// The error number of a failed move into place, through the test hook first.
int MoveIntoPlace(const std::string& from, const std::string& to, bool replaceExisting) {
    if (RenameFault())
        if (int error = RenameFault()(to))
            return error;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str(), flags)) {
        RecordFileCall(FileCall::Kind::rename, from, to);
        return 0;
    }
    const DWORD error = ::GetLastError();
    const int number = win32::ErrnoOf(error);
    return number > 0 ? number : EIO;
}

// How often, and how far apart, a replace refused because another program
// holds the target open is tried again: about a second in all.
constexpr int kReplaceAttempts = 40;
constexpr DWORD kReplaceRetryMs = 25;

// Replaces the existing file at to by from: ReplaceFileW keeps to's
// attributes, ACL and alternate streams; where the file system cannot do
// that, a plain move does.
int ReplaceExisting(const std::string& from, const std::string& to) {
    if (RenameFault())
        if (int error = RenameFault()(to))
            return error;
    if (::ReplaceFileW(win32::WidePath(to).c_str(), win32::WidePath(from).c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr)) {
        RecordFileCall(FileCall::Kind::rename, from, to);
        return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        return EIO;
    return MoveIntoPlace(from, to, true);
}

// Takes the named mutex, waiting at most wait milliseconds: taken holds it
// then; else the cause of what holds it (busy), or the system's.
Result TakeMutex(const std::wstring& name, DWORD wait, const char* busy, const std::string& what,
                 HANDLE& taken) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex)
        return Result::FromException(win32::ErrorOf(::GetLastError(), what));
    const DWORD waited = ::WaitForSingleObject(mutex, wait);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return Result::Failure(busy, what);
    }
    taken = mutex;
    return {};
}

// The lock of a file being saved in place: a named mutex of the file's
// identity (volume serial and file index), which only another saver asks
// for. Windows replaces no file that has a handle open, so the lock is no
// handle of the file itself; it names the file, not its path, and so holds
// whatever name the file is saved under.
class TargetLock {
public:
    ~TargetLock() {
        if (mutex_.Valid())
            ::ReleaseMutex(mutex_.h);
    }
    Result Acquire(const std::string& path, const std::string& target,
                   const std::optional<FileIdentity>& expected) {
        locked_ = IdentityOf(path);
        if (!locked_.exists)
            return Result::FromException(win32::ErrorOf(::GetLastError(), target));
        const std::wstring name = L"Local\\kelman-save-" + std::to_wstring(locked_.device) + L"-" +
                                  std::to_wstring(locked_.inode);
        if (Result taken = TakeMutex(name, 0, kBeingSavedCause, target, mutex_.h); !taken)
            return taken;
        return Check(path, target, expected);
    }
    // Whether the name still leads to the file locked and that file is still
    // the expected version.
    Result Check(const std::string& path, const std::string& target,
                 const std::optional<FileIdentity>& expected) const {
        const FileIdentity named = IdentityOf(path);
        if (!locked_.SameFile(named))
            return Result::Failure(kChangedCause, target);
        if (expected && !(named == *expected))
            return Result::Failure(kChangedCause, target);
        return {};
    }

private:
    FileIdentity locked_;
    Handle mutex_;
};

// A folder's identity as a name for the mutex of its sets.
std::wstring SetMutexName(const std::string& folder) {
    Handle query(OpenForQuery(folder.empty() ? "." : folder));
    if (!query.Valid())
        return {};
    const FileIdentity id = IdentityOfHandle(query.h);
    return L"Local\\kelman-set-" + std::to_wstring(id.device) + L"-" + std::to_wstring(id.inode);
}

} // namespace

// A private folder beside the targets of a set, ".kelman-Ab12Cd", removed
// with what it holds on an interruption.
class StagingFolder {
public:
    ~StagingFolder() { Remove(0); }
    Result Create(const std::string& targetFolder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = targetFolder + kStagingPrefix + RandomSuffix();
            if (::CreateDirectoryW(win32::WidePath(name).c_str(), nullptr)) {
                cleanup_ = CleanupEntry(name, CleanupEntry::Kind::folder);
                if (!cleanup_.Registered()) {
                    ::RemoveDirectoryW(win32::WidePath(name).c_str());
                    return Result::Failure(kCleanupTableFullCause, targetFolder);
                }
                try {
                    wide_ = win32::WidePath(name);
                    pattern_ = wide_ + L"\\*";
                    entryPath_ = wide_ + L"\\";
                    entryPath_.reserve(wide_.size() + MAX_PATH + 2);
                } catch (const std::bad_alloc&) {
                    ::RemoveDirectoryW(win32::WidePath(name).c_str());
                    throw;
                }
                path_ = std::move(name);
                return {};
            }
            if (::GetLastError() != ERROR_ALREADY_EXISTS)
                return Result::FromException(win32::ErrorOf(::GetLastError(), targetFolder));
        }
        return Result::Failure("no staging folder can be created", targetFolder);
    }
    const std::string& Path() const { return path_; }
    // Removes the folder and what it holds without allocating, so that it
    // cannot fail once a set is in place.
    void Remove(int) noexcept {
        if (path_.empty())
            return;
        WIN32_FIND_DATAW entry;
        HANDLE find = ::FindFirstFileW(pattern_.c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                entryPath_.resize(wide_.size() + 1);
                entryPath_.append(entry.cFileName);
                ::DeleteFileW(entryPath_.c_str());
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(wide_.c_str());
        cleanup_.Release();
        path_.clear();
    }

private:
    std::string path_;
    std::wstring wide_, pattern_, entryPath_;
    CleanupEntry cleanup_;
};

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

Result CheckReplaceable(const std::string& target, const WriteGuard& guard) {
    std::string path;
    if (Result resolved = ResolveTarget(target, guard, path); !resolved)
        return resolved;
    bool exists = false;
    if (Result check = CheckTarget(path, target, guard, exists); !check)
        return check;
    // The work file is created beside the target: a probe of that, removed
    // when closed.
    const std::string probe = FolderOf(path) + kWorkInfix + RandomSuffix() + kWorkTail;
    Handle created(::CreateFileW(win32::WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!created.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED)
        return Result::Failure("the folder is not writable", target);
    return {};
}

Result ReplaceFile(const std::string& target, const WriteFunction& write, const WriteGuard& guard,
                   FileIdentity* written) {
    std::string path;
    if (Result resolved = ResolveTarget(target, guard, path); !resolved)
        return resolved;
    bool exists = false;
    if (Result check = CheckTarget(path, target, guard, exists); !check)
        return check;
    TargetLock lock;
    if (exists) {
        if (Result locked = lock.Acquire(path, target, guard.expected); !locked)
            return locked;
    } else if (guard.expected && guard.expected->exists) {
        return Result::Failure(kChangedCause, target);
    }

    std::string work;
    std::wstring wideWork;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        // The names are whole before the file exists.
        work = FolderOf(path) + kWorkInfix + RandomSuffix() + kWorkTail;
        wideWork = win32::WidePath(work);
        handle = CreateNew(work, error);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return Result::FromException(win32::ErrorOf(error, target));
    CleanupEntry cleanup(work, CleanupEntry::Kind::file);
    if (!cleanup.Registered()) {
        ::CloseHandle(handle);
        ::DeleteFileW(wideWork.c_str());
        return Result::Failure(kCleanupTableFullCause, target);
    }
    // A second handle of the work file outlives the stream: the identity of
    // what was written is read through it once it is in place.
    HANDLE keep = INVALID_HANDLE_VALUE;
    ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &keep, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    Handle kept(keep);
    Result result;
    // From here on a failed allocation removes the work file like any failure.
    try {
        std::unique_ptr<Stream> stream;
        result = StreamOver(handle, work, stream);
        if (result)
            result = WriteAndFlush(*stream, write);
        if (result && !kept.Valid())
            result = Result::FromException(FileException::FromErrno(EMFILE, target));
        // Windows replaces no file that another program holds open at that
        // moment (another kelman reading it, say): the replace is tried again
        // for a while, each time after a last check of the target, so that a
        // version another program put in place meanwhile is found, never
        // replaced.
        for (int attempt = 0; result; ++attempt) {
            int moveError = 0;
            {
                // From the last check of the target to the replace, no interruption.
                SignalDeferral defer;
                if (exists)
                    result = lock.Check(path, target, guard.expected);
                else if (guard.expected && IdentityOf(path).exists)
                    result = Result::Failure(kChangedCause, target);
                if (!result)
                    break;
                // A file that appeared since the check is not replaced by a
                // save that expected none.
                moveError = exists ? ReplaceExisting(work, path)
                                   : MoveIntoPlace(work, path, !guard.expected);
            }
            if ((moveError == EACCES || moveError == EBUSY) && attempt < kReplaceAttempts) {
                ::Sleep(kReplaceRetryMs);
                continue;
            }
            if (moveError == EEXIST && guard.expected)
                result = Result::Failure(kChangedCause, target);
            else if (moveError)
                result = Result::FromException(FileException::FromErrno(moveError, target));
            break;
        }
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (!result) {
        ::DeleteFileW(wideWork.c_str());
        return ForTarget(result, work, target);
    }
    cleanup.Release();
    if (written) {
        // The file now under the target's name, which the kept handle proves
        // to be the one written (Wine's handle information lacks the serial).
        const FileIdentity fresh = IdentityOfHandle(kept.h);
        *written = fresh;
        try {
            const FileIdentity named = IdentityOf(path);
            if (named.inode == fresh.inode && named.size == fresh.size)
                *written = named;
        } catch (const std::bad_alloc&) {
        }
    }
    return {};
}

SetLock::~SetLock() {
    if (fd_ != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
}

// Windows has no lock of a folder: a named mutex of the folder's identity
// serves, exclusive for readers as well. A handle's value fits in 32 bits,
// so the descriptor slot holds it.
Result SetLock::Acquire(const std::string& folder, bool, const std::string& what) {
    const std::wstring name = SetMutexName(folder);
    if (name.empty())
        return {};
    HANDLE mutex = nullptr;
    if (Result taken = TakeMutex(name, 10000, kSetBusyCause, what, mutex); !taken)
        return taken;
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(mutex));
    return {};
}

FileSet::FileSet(WriteGuard guard) : guard_(std::move(guard)) {}

FileSet::~FileSet() {
    RemoveStaged();
}

void FileSet::RemoveStaged() {
    // The staged files go with their folders.
    for (Staging& s : stagings_)
        s.folder->Remove(0);
    stagings_.clear();
    entries_.clear();
}

Result FileSet::StagingFor(const std::string& targetFolder, std::string& folder) {
    for (const Staging& s : stagings_)
        if (SamePath(s.targetFolder, targetFolder)) {
            folder = s.folder->Path();
            return {};
        }
    try {
        auto staging = std::make_shared<StagingFolder>();
        if (Result created = staging->Create(targetFolder); !created)
            return created;
        folder = staging->Path();
        stagings_.push_back({targetFolder, std::move(staging)});
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory();
    }
    return {};
}

Result FileSet::Add(const std::string& target, const WriteFunction& write, bool description) {
    Entry entry;
    entry.target = target;
    if (Result resolved = ResolveTarget(target, guard_, entry.path); !resolved)
        return resolved;
    entry.description = description;
    for (const Entry& e : entries_)
        if (SamePath(e.path, entry.path))
            return Result::Failure("two files of the set have one name", target);
    bool exists = false;
    if (Result check = CheckTarget(entry.path, target, guard_, exists); !check)
        return check;
    std::string folder;
    if (Result staging = StagingFor(FolderOf(entry.path), folder); !staging)
        return ForTarget(staging, FolderOf(entry.path), target);
    entry.staged = folder + "\\" + std::to_string(entries_.size());
    DWORD error = 0;
    HANDLE handle = CreateNew(entry.staged, error);
    if (handle == INVALID_HANDLE_VALUE)
        return Result::FromException(win32::ErrorOf(error, target));
    try {
        entries_.push_back(entry);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(handle);
        ::DeleteFileW(win32::WidePath(entry.staged).c_str());
        return Result::OutOfMemory().WithPath(target);
    }
    std::unique_ptr<Stream> stream;
    if (Result opened = StreamOver(handle, entry.staged, stream); !opened)
        return ForTarget(opened, entry.staged, target);
    if (Result result = WriteAndFlush(*stream, write); !result)
        return ForTarget(result, entry.staged, target);
    return {};
}

Result FileSet::Commit() {
    Result result;
    std::vector<std::unique_ptr<SetLock>> locks;
    // The wide names are made before the first move: nothing between the
    // first and the last one allocates.
    std::vector<std::wstring> staged, targets;
    try {
        for (const Entry& e : entries_) {
            staged.push_back(win32::WidePath(e.staged));
            targets.push_back(win32::WidePath(e.path));
        }
        for (const Staging& s : stagings_) {
            locks.push_back(std::make_unique<SetLock>());
            const std::string& what = entries_.empty() ? s.targetFolder : entries_.back().target;
            if (result = locks.back()->Acquire(s.targetFolder, true, what); !result)
                break;
        }
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result) {
        // No interruption between the first and the last move.
        SignalDeferral defer;
        for (size_t i = 0; i < entries_.size() && result; ++i)
            if (entries_[i].description) {
                if (::DeleteFileW(targets[i].c_str()))
                    RecordFileCall(FileCall::Kind::unlink, entries_[i].path);
                else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND)
                    result = Result::FromException(win32::ErrorOf(error, entries_[i].target));
            }
        for (int pass = 0; pass < 2 && result; ++pass)
            for (size_t i = 0; i < entries_.size(); ++i) {
                Entry& e = entries_[i];
                if (e.description != (pass == 1) || e.staged.empty())
                    continue;
                int error = RenameFault() ? RenameFault()(e.path) : 0;
                if (error == 0 &&
                    !::MoveFileExW(staged[i].c_str(), targets[i].c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                    error = win32::ErrnoOf(::GetLastError());
                    error = error > 0 ? error : EIO;
                }
                if (error) {
                    result = Result::FromException(FileException::FromErrno(error, e.target));
                    break;
                }
                RecordFileCall(FileCall::Kind::rename, e.staged, e.path);
                e.staged.clear();
            }
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].staged.empty() && i < staged.size())
            ::DeleteFileW(staged[i].c_str());
    committed_ = true;
    RemoveStaged();
    return result;
}

void SetRenameFaultForTesting(std::function<int(const std::string& to)> fault) {
    RenameFault() = std::move(fault);
}

} // namespace base
