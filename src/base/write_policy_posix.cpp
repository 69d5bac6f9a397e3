#include "base/write_policy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"

namespace base {

namespace {

// The longest file name the file systems here take.
constexpr size_t kMaxName = 255;

std::function<int(const std::string&)>& RenameFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

int RenameIntoPlace(const std::string& from, const std::string& to) {
    if (RenameFault())
        if (int error = RenameFault()(to))
            return error;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

FileIdentity IdentityOfStat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(seed = seed * 1103515245u + 12345u);
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

// The names of work files and staging folders: "phone.kelman-Ab12Cd.work"
// beside "phone.fls", ".kelman-Ab12Cd" for a set.
constexpr char kWorkInfix[] = ".kelman-";
constexpr char kWorkTail[] = ".work";
constexpr char kStagingPrefix[] = ".kelman-";
// A leftover younger than this may belong to a writer that has just created
// it and not yet locked it.
constexpr int64_t kStaleAfterNs = 2'000'000'000;

bool IsSuffixChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether name is prefix, six suffix characters, then tail.
bool IsOurName(const std::string& name, const std::string& prefix, const std::string& tail) {
    if (name.size() != prefix.size() + 6 + tail.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - tail.size(), tail.size(), tail))
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i)
        if (!IsSuffixChar(name[i]))
            return false;
    return true;
}

int64_t NowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Removes the leftovers of writers that were killed (SIGKILL, a power cut):
// files and folders of our names in folder that nobody holds locked and that
// are not brand new. A file of the user's never bears such a name.
void RemoveLeftovers(const std::string& folder, const std::string& workStem) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                            ::closedir);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if ((!workStem.empty() && IsOurName(name, workStem + kWorkInfix, kWorkTail)) ||
            IsOurName(name, kStagingPrefix, ""))
            names.push_back(name);
    }
    dir.reset();
    for (const std::string& name : names) {
        const std::string path = folder + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool old =
            ::fstat(fd, &st) == 0 &&
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec < NowNs() - kStaleAfterNs;
        if (old && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (S_ISREG(st.st_mode)) {
                ::unlink(path.c_str());
            } else if (S_ISDIR(st.st_mode)) {
                if (DIR* staged = ::fdopendir(::dup(fd))) {
                    while (dirent* entry = ::readdir(staged))
                        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                            ::unlinkat(::dirfd(staged), entry->d_name, 0);
                    ::closedir(staged);
                }
                ::rmdir(path.c_str());
            }
        }
        ::close(fd);
    }
}

// The folder a resolved path lies in, or why it cannot take a file.
Result CheckFolder(const std::string& path, const std::string& target) {
    std::string folder = FolderOf(path);
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Result::Failure("folder does not exist", target);
        return Result::FromException(FileException::FromErrno(errno, target));
    }
    if (!S_ISDIR(st.st_mode))
        return Result::Failure("a part of the path is not a folder", target);
    return {};
}

// Whether an existing file at path may be replaced; exists tells whether there
// is one, and st holds what it is.
Result CheckTarget(const std::string& path, const std::string& target, const WriteGuard& guard,
                   bool& exists, struct stat& st) {
    std::string name = FileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        return Result::Failure("is a folder", target);
    if (Result folder = CheckFolder(path, target); !folder)
        return folder;
    exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return Result::FromException(FileException::FromErrno(errno, target));
    if (!exists)
        return {};
    if (std::string refusal = FileTypeRefusal(st.st_mode); !refusal.empty())
        return Result::Failure(refusal, target);
    if (IsReadOnly(path))
        return Result::Failure(kReadOnlyCause, target);
    const FileIdentity id = IdentityOfStat(st);
    for (const FileIdentity& kept : guard.protect)
        if (id.SameFile(kept))
            return Result::Failure(kOpenImageCause, target);
    return {};
}

// Creates the file at path, exclusively and without following a link, with
// the owner (where that can be) and the permission bits of the file it stands
// in for, given before it holds a byte; a new file gets 0666 less the umask.
// Returns its descriptor, or -1 with error set (EEXIST: the name is taken).
int CreateExclusive(const std::string& path, const struct stat* existing, int& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    existing ? 0600 : 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // Locked while its writer lives, so that a later write can tell what a
    // killed writer left from a file in progress.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (existing) {
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())
            (void)!::fchown(fd, existing->st_uid, existing->st_gid);
        if (::fchmod(fd, existing->st_mode & 0777) != 0) {
            error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return -1;
        }
    }
    return fd;
}

// The part of a target's name its work files begin with: the name without
// its extension, or the whole name when nothing is left without it.
std::string WorkStem(const std::string& path) {
    std::string stem = SplitPath(path).name;
    return stem.empty() ? FileNameOf(path) : stem;
}

// Creates a work file of a unique name beside path; returns its descriptor.
int CreateWorkFile(const std::string& path, const struct stat* existing, std::string& workPath,
                   int& error) {
    const std::string folder = FolderOf(path);
    std::string stem = WorkStem(path);
    const size_t room = kMaxName - std::strlen(kWorkInfix) - 6 - std::strlen(kWorkTail);
    if (stem.size() > room)
        stem.resize(room);
    for (int attempt = 0; attempt < 100; ++attempt) {
        workPath = folder + stem + kWorkInfix + RandomSuffix() + kWorkTail;
        int fd = CreateExclusive(workPath, existing, error);
        if (fd >= 0 || error != EEXIST)
            return fd;
    }
    error = EEXIST;
    return -1;
}

// Runs write over the stream and puts the bytes on the disk; the stream is
// closed either way.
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

// Holds the lock of a file being saved in place.
class TargetLock {
public:
    ~TargetLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Locks the file at path and checks that it is still the expected version.
    Result Acquire(const std::string& path, const std::string& target,
                   const std::optional<FileIdentity>& expected) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return Result::FromException(FileException::FromErrno(errno, target));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return Result::Failure(kBeingSavedCause, target);
            return Result::FromException(FileException::FromErrno(errno, target));
        }
        // The name must still lead to the file locked: another save may have
        // put a new file in its place meanwhile.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd_, &locked) != 0 || ::stat(path.c_str(), &named) != 0 ||
            locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
            return Result::Failure(kChangedCause, target);
        if (expected && !(IdentityOfStat(locked) == *expected))
            return Result::Failure(kChangedCause, target);
        return {};
    }

private:
    int fd_ = -1;
};

} // namespace

std::string ResolveLinks(const std::string& path) {
    std::string current = path.empty() ? std::string(".") : path;
    for (int depth = 0; depth < 40; ++depth) {
        std::string name = FileNameOf(current);
        std::string folder = FolderOf(current);
        if (name.empty() || name == "." || name == "..") {
            char buffer[PATH_MAX];
            return ::realpath(current.c_str(), buffer) ? std::string(buffer)
                                                       : MakeAbsolute(current);
        }
        char buffer[PATH_MAX];
        if (::realpath(folder.empty() ? "." : folder.c_str(), buffer))
            folder = std::string(buffer);
        else
            folder = MakeAbsolute(folder.empty() ? "." : folder);
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        current = folder + name;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char link[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), link, sizeof link - 1);
        if (n <= 0)
            return current;
        std::string to(link, static_cast<size_t>(n));
        current = to.front() == '/' ? to : folder + to;
    }
    return current;
}

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return IdentityOfStat(st);
}

WriteFunction WriteWith(std::function<bool(Stream&)> write, std::string cause) {
    return [write = std::move(write), cause = std::move(cause)](Stream& stream) {
        if (write(stream))
            return Result();
        if (const FileException* error = stream.GetLastError())
            return Result::FromException(*error);
        return Result::Failure(cause);
    };
}

Result CheckReplaceable(const std::string& target, const WriteGuard& guard) {
    const std::string path = ResolveLinks(target);
    bool exists = false;
    struct stat st {};
    if (Result check = CheckTarget(path, target, guard, exists, st); !check)
        return check;
    // The work file is created beside the target.
    if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0)
        return Result::Failure("the folder is not writable", target);
    return {};
}

Result ReplaceFile(const std::string& target, const WriteFunction& write, const WriteGuard& guard,
                   FileIdentity* written) {
    const std::string path = ResolveLinks(target);
    bool exists = false;
    struct stat st {};
    if (Result check = CheckTarget(path, target, guard, exists, st); !check)
        return check;
    TargetLock lock;
    if (exists) {
        if (Result locked = lock.Acquire(path, target, guard.expected); !locked)
            return locked;
    } else if (guard.expected && guard.expected->exists) {
        return Result::Failure(kChangedCause, target);
    }

    std::string workPath;
    int error = 0;
    int fd;
    CleanupEntry cleanup;
    {
        // No signal between the work file's creation and its registration.
        SignalDeferral defer;
        fd = CreateWorkFile(path, exists ? &st : nullptr, workPath, error);
        if (fd >= 0)
            cleanup = CleanupEntry(workPath, CleanupEntry::Kind::file);
    }
    if (fd < 0)
        return Result::FromException(FileException::FromErrno(error, target));
    // The work file's lock outlives the stream, which closes before the rename.
    const int workLock = ::dup(fd);
    struct LockHolder {
        int fd;
        ~LockHolder() {
            if (fd >= 0)
                ::close(fd);
        }
    } workLockHolder{workLock};
    std::unique_ptr<Stream> stream;
    try {
        stream = AttachStream(fd, workPath, true);
    } catch (const FileException& e) {
        ::unlink(workPath.c_str());
        return Result::FromException(e).WithPath(target);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ::unlink(workPath.c_str());
        return Result::OutOfMemory().WithPath(target);
    }
    Result result = WriteAndFlush(*stream, write);
    FileIdentity fresh = IdentityOf(workPath);
    // What comes after the rename cannot fail: the names it needs are made first.
    std::string folder;
    std::string stem;
    try {
        folder = FolderOf(path);
        stem = WorkStem(path);
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result)
        if (int renameError = RenameIntoPlace(workPath, path))
            result = Result::FromException(FileException::FromErrno(renameError, target));
    if (!result) {
        ::unlink(workPath.c_str());
        return result.WithPath(target);
    }
    cleanup.Release();
    SyncFolder(folder);
    if (written)
        *written = fresh;
    try {
        RemoveLeftovers(folder, stem);
    } catch (const std::bad_alloc&) {
        // The leftovers wait for the next write; this one is done.
    }
    return {};
}

FileSet::FileSet(WriteGuard guard) : guard_(std::move(guard)) {}

FileSet::~FileSet() {
    RemoveStaged();
}

void FileSet::RemoveStaged() {
    if (!committed_)
        for (const Entry& e : entries_)
            ::unlink(e.staged.c_str());
    for (Staging& s : stagings_) {
        ::rmdir(s.folder.c_str());
        s.cleanup.Release();
        if (s.lock >= 0)
            ::close(s.lock);
    }
    stagings_.clear();
    entries_.clear();
}

Result FileSet::StagingFor(const std::string& targetFolder, std::string& folder) {
    for (const Staging& s : stagings_)
        if (s.targetFolder == targetFolder) {
            folder = s.folder;
            return {};
        }
    RemoveLeftovers(targetFolder, "");
    // The name is made whole before the folder is: nothing that could fail
    // comes between the folder's creation and its registration.
    std::string name = targetFolder + kStagingPrefix + "XXXXXX";
    CleanupEntry cleanup;
    {
        SignalDeferral defer;
        if (::mkdtemp(name.data()) == nullptr)
            return Result::FromException(FileException::FromErrno(errno, targetFolder));
        cleanup = CleanupEntry(name, CleanupEntry::Kind::folder);
    }
    folder = std::move(name);
    // Locked while this set lives, as work files are.
    int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        ::flock(lock, LOCK_EX | LOCK_NB);
    try {
        stagings_.push_back({targetFolder, folder, std::move(cleanup), lock});
    } catch (const std::bad_alloc&) {
        if (lock >= 0)
            ::close(lock);
        ::rmdir(folder.c_str());
        return Result::OutOfMemory();
    }
    return {};
}

Result FileSet::Add(const std::string& target, const WriteFunction& write, bool description) {
    Entry entry;
    entry.target = target;
    entry.path = ResolveLinks(target);
    entry.description = description;
    for (const Entry& e : entries_)
        if (e.path == entry.path)
            return Result::Failure("two files of the set have one name", target);
    bool exists = false;
    struct stat st {};
    if (Result check = CheckTarget(entry.path, target, guard_, exists, st); !check)
        return check;
    std::string folder;
    if (Result staging = StagingFor(FolderOf(entry.path), folder); !staging)
        return staging.WithPath(target);
    // Staged under a short name of its own: a target name at the limit of
    // the file system takes no longer work name.
    entry.staged = folder + "/" + std::to_string(entries_.size());
    int error = 0;
    int fd = CreateExclusive(entry.staged, exists ? &st : nullptr, error);
    if (fd < 0)
        return Result::FromException(FileException::FromErrno(error, target));
    std::unique_ptr<Stream> stream;
    try {
        stream = AttachStream(fd, entry.staged, true);
    } catch (const FileException& e) {
        ::unlink(entry.staged.c_str());
        return Result::FromException(e).WithPath(target);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ::unlink(entry.staged.c_str());
        return Result::OutOfMemory().WithPath(target);
    }
    try {
        entries_.push_back(entry);
    } catch (const std::bad_alloc&) {
        ::unlink(entry.staged.c_str());
        return Result::OutOfMemory().WithPath(target);
    }
    if (Result result = WriteAndFlush(*stream, write); !result)
        return result.WithPath(target);
    return {};
}

Result FileSet::Commit() {
    Result result;
    {
        // No signal may end the process between the first and the last move.
        SignalDeferral defer;
        for (const Entry& e : entries_)
            if (e.description && ::unlink(e.path.c_str()) != 0 && errno != ENOENT) {
                result = Result::FromException(FileException::FromErrno(errno, e.target));
                break;
            }
        for (int pass = 0; pass < 2 && result; ++pass)
            for (Entry& e : entries_) {
                if (e.description != (pass == 1) || e.staged.empty())
                    continue;
                if (int error = RenameIntoPlace(e.staged, e.path)) {
                    result = Result::FromException(FileException::FromErrno(error, e.target));
                    break;
                }
                e.staged.clear();
            }
        for (const Staging& s : stagings_)
            SyncFolder(s.targetFolder);
    }
    // What was moved stays; what was not is removed with the staging folders.
    for (const Entry& e : entries_)
        if (!e.staged.empty())
            ::unlink(e.staged.c_str());
    committed_ = true;
    RemoveStaged();
    return result;
}

void SetRenameFaultForTesting(std::function<int(const std::string& to)> fault) {
    RenameFault() = std::move(fault);
}

} // namespace base
