#include "base/write_policy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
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
#include <sys/xattr.h>
#include <unistd.h>

#include "base/file_view.h"
#include "base/path.h"
#include "base/text.h"

namespace base {

namespace {

std::function<int(const std::string&)>& RenameFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

// How a work file takes its target's place.
enum class Replace {
    any,       // whatever is there, or nothing
    nothing,   // only where there is no file: one that appeared stays
    lockedOne, // only the file locked: another one put there stays
};

// Renames from to to; for Replace::lockedOne, locked is the file that must be
// the one replaced. changed tells that another file was found there and left.
int RenameIntoPlace(const std::string& from, const std::string& to, Replace replace = Replace::any,
                    int locked = -1, bool* changed = nullptr) {
    if (RenameFault())
        if (int error = RenameFault()(to))
            return error;
    if (replace == Replace::nothing) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            RecordFileCall(FileCall::Kind::rename, from, to);
            return 0;
        }
        if (errno == EEXIST && changed) {
            *changed = true;
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    } else if (replace == Replace::lockedOne) {
        // Exchanged, then what came out of place is checked: a version that
        // another program put there after the last check goes back.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out {};
            struct stat held {};
            if (::lstat(from.c_str(), &out) == 0 && ::fstat(locked, &held) == 0 &&
                out.st_dev == held.st_dev && out.st_ino == held.st_ino) {
                RecordFileCall(FileCall::Kind::rename, from, to);
                ::unlink(from.c_str());
                return 0;
            }
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
                return errno;
            if (changed)
                *changed = true;
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    RecordFileCall(FileCall::Kind::rename, from, to);
    return 0;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::fsync(fd) == 0)
            RecordFileCall(FileCall::Kind::syncFolder, folder);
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

void RandomBytes(unsigned char* bytes, size_t count) {
    if (::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
    }
}

// The names of staging folders, ".kelman-Ab12Cd", where work files are named.
constexpr char kStagingPrefix[] = ".kelman-";
// The mark a staging folder holds from its creation on: a file that names its
// own device and inode, which no copy shares, and a random token. It is
// written complete before the folder exists and linked into it at once.
constexpr char kMarkerName[] = "marker";
constexpr char kMarkerHead[] = "kelman staging folder\n";
constexpr size_t kTokenLength = 32;
// A leftover younger than this may belong to a writer that has just created
// it and not yet locked it.
constexpr int64_t kStaleAfterNs = 2'000'000'000;

bool IsSuffixChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether name is prefix and six suffix characters.
bool IsOurName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix))
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i)
        if (!IsSuffixChar(name[i]))
            return false;
    return true;
}

// The names a staging folder holds: its mark and the staged files 0, 1, ...
bool IsStagedName(const char* name) {
    if (std::strcmp(name, kMarkerName) == 0)
        return true;
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The mark's text before its token, for the file st describes.
std::string MarkerHead(const struct stat& st) {
    return kMarkerHead + Format("%llu:%llu\n", static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino));
}

// A random token for a mark.
std::string MarkToken() {
    unsigned char bytes[kTokenLength / 2];
    RandomBytes(bytes, sizeof bytes);
    std::string token;
    for (unsigned char b : bytes)
        token += Format("%02x", b);
    return token;
}

// Writes the mark with token into the file open at fd, which it names.
// Returns 0 or the error number.
int WriteMark(int fd, const std::string& token) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s%llu:%llu\n%s\n", kMarkerHead,
                                static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino), token.c_str());
    return n > 0 && ::write(fd, text, static_cast<size_t>(n)) == n ? 0 : EIO;
}

// The mark of a staging folder to be made in folder, written complete in an
// unnamed file there; -1 where the file system makes none.
int PrepareMark(const std::string& folder, const std::string& token) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 && (::access("/proc/self/fd", X_OK) != 0 || WriteMark(fd, token) != 0)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Puts the mark into the staging folder just made at folder: the prepared
// one, linked in whole, or else one written there. System calls alone.
// Returns 0 or the error number.
int MarkAsOurs(const std::string& folder, int prepared, const std::string& token) {
    char marker[PATH_MAX];
    if (folder.size() + 1 + sizeof kMarkerName > sizeof marker)
        return ENAMETOOLONG;
    std::memcpy(marker, folder.data(), folder.size());
    marker[folder.size()] = '/';
    std::memcpy(marker + folder.size() + 1, kMarkerName, sizeof kMarkerName);
    if (prepared >= 0) {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", prepared);
        return ::linkat(AT_FDCWD, proc, AT_FDCWD, marker, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    int fd = ::open(marker, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int error = WriteMark(fd, token);
    ::close(fd);
    return error;
}

// Removes a staging folder just made, with its mark, by system calls alone.
void RemoveNewStagingFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::unlinkat(fd, kMarkerName, 0);
        ::close(fd);
    }
    ::rmdir(folder.c_str());
}

// Whether the folder open at dirfd holds the mark of a staging folder.
bool IsMarkedAsOurs(int dirfd) {
    int fd = ::openat(dirfd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    char buffer[256];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 256)
        n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string text(buffer, static_cast<size_t>(n));
    const std::string head = MarkerHead(st);
    if (text.size() != head.size() + kTokenLength + 1 || text.compare(0, head.size(), head) ||
        text.back() != '\n')
        return false;
    for (size_t i = head.size(); i < head.size() + kTokenLength; ++i)
        if (!std::strchr("0123456789abcdef", text[i]))
            return false;
    return true;
}

int64_t NowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Removes the staging folders of writers that were killed (SIGKILL, a power
// cut): folders of our names in folder that this user owns, that nobody holds
// locked, that are not brand new and whose mark proves them ours. Of what
// they hold only the staged files and the mark go; anything else stays, and
// the folder with it.
void RemoveLeftovers(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                            ::closedir);
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (IsOurName(name, kStagingPrefix))
            names.push_back(name);
    }
    dir.reset();
    for (const std::string& name : names) {
        const std::string path = folder + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool old =
            ::fstat(fd, &st) == 0 &&
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec < NowNs() - kStaleAfterNs;
        if (old && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            IsMarkedAsOurs(fd)) {
            bool others = false;
            if (DIR* staged = ::fdopendir(::dup(fd))) {
                while (dirent* entry = ::readdir(staged)) {
                    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..") ||
                        !std::strcmp(entry->d_name, kMarkerName))
                        continue;
                    struct stat file {};
                    if (IsStagedName(entry->d_name) &&
                        ::fstatat(::dirfd(staged), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) ==
                            0 &&
                        S_ISREG(file.st_mode))
                        ::unlinkat(::dirfd(staged), entry->d_name, 0);
                    else
                        others = true;
                }
                ::closedir(staged);
            } else {
                others = true;
            }
            if (!others) {
                ::unlinkat(fd, kMarkerName, 0);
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

// Resolves target's links into path and checks that it may be written there.
Result ResolveTarget(const std::string& target, const WriteGuard& guard, std::string& path) {
    if (Result resolved = ResolveLinksChecked(target, path); !resolved)
        return resolved;
    if (!guard.within.empty() && FolderOf(path) != guard.within)
        return Result::Failure(kOutsideFolderCause, target);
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

// Copies the extended attributes of the file at from, its ACL among them, to
// the file open at fd; an ACL the new file took from its folder goes, unless
// from has one too. Returns 0 or the error number. Attributes of namespaces
// this user may not set (security, trusted) are skipped when refused.
int CopyExtendedAttributes(const std::string& from, int fd) {
    std::vector<char> names;
    for (;;) {
        ssize_t n = ::llistxattr(from.c_str(), nullptr, 0);
        // A file another writer has just replaced or removed leaves the
        // attributes read with its permission bits.
        if (n < 0)
            return errno == ENOTSUP || errno == ENOENT ? 0 : errno;
        names.resize(static_cast<size_t>(n));
        n = ::llistxattr(from.c_str(), names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            break;
        }
        if (errno == ENOENT)
            return 0;
        if (errno != ERANGE)
            return errno;
    }
    constexpr char kAccessAcl[] = "system.posix_acl_access";
    bool hasAcl = false;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        hasAcl = hasAcl || std::strcmp(names.data() + at, kAccessAcl) == 0;
    if (!hasAcl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
        return errno;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t n = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            n = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        }
        if (n < 0) {
            if (errno == ENODATA || errno == ENOENT)
                continue; // removed meanwhile
            return errno;
        }
        if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(n), 0) != 0) {
            const bool ours =
                std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, kAccessAcl) == 0;
            if (ours || (errno != EPERM && errno != EACCES && errno != ENOTSUP))
                return errno;
        }
    }
    return 0;
}

// Gives the file open at fd the owner (where that can be), the extended
// attributes with the ACL, and the permission bits of the file at from, which
// st describes, before it holds a byte. Returns 0 or the error number.
int TakeAttributes(int fd, const std::string& from, const struct stat& st) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)!::fchown(fd, st.st_uid, st.st_gid);
    if (int error = CopyExtendedAttributes(from, fd))
        return error;
    // Set after the ACL, the bits give its mask the group bits of the file
    // replaced, which its ACL's mask had given them.
    if (::fchmod(fd, st.st_mode & 0777) != 0)
        return errno;
    return 0;
}

// A failure of the work or staged file at internal, said of the target the
// user chose.
Result ForTarget(Result result, const std::string& internal, const std::string& target) {
    if (!result && (result.Path().empty() || result.Path() == internal))
        return Result::Failure(result.Cause(), target);
    return result;
}

// Creates the file at path, exclusively and without following a link, with
// the attributes of the file at from (described by existing) or, for a new
// file, 0666 less the umask. Returns its descriptor, or -1 with error set
// (EEXIST: the name is taken).
int CreateExclusive(const std::string& path, const std::string& from, const struct stat* existing,
                    int& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    existing ? 0600 : 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (existing)
        if ((error = TakeAttributes(fd, from, *existing)) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return -1;
        }
    return fd;
}

} // namespace

// A private folder of ours beside the targets in targetFolder, where work
// files get their names: registered for removal on a signal, locked while its
// writer lives and marked as ours, so that a later write can tell what a
// killed writer left. A file system that makes no unnamed file has the work
// files created in it. Removed with what it holds when it goes out of scope.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() { Remove(); }
    StagingFolder(StagingFolder&&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;

    Result Create(const std::string& targetFolder) {
        // The name and the token are made whole before the folder is:
        // nothing that could fail comes between the folder's creation and its
        // registration and mark.
        std::string name = targetFolder + kStagingPrefix + "XXXXXX";
        const std::string token = MarkToken();
        const int prepared = PrepareMark(targetFolder, token);
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0)
                    ::close(fd);
            }
        } closer{prepared};
        int error = 0;
        {
            SignalDeferral defer;
            if (::mkdtemp(name.data()) == nullptr)
                return Result::FromException(FileException::FromErrno(errno, targetFolder));
            error = MarkAsOurs(name, prepared, token);
            cleanup_ = CleanupEntry(name, CleanupEntry::Kind::folder);
            if (!cleanup_.Registered()) {
                RemoveNewStagingFolder(name);
                return Result::Failure(kCleanupTableFullCause, targetFolder);
            }
        }
        if (error == 0) {
            lock_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            error = lock_ < 0 ? errno : ::flock(lock_, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
        }
        if (error != 0) {
            if (lock_ >= 0) {
                ::close(lock_);
                lock_ = -1;
            }
            RemoveNewStagingFolder(name);
            cleanup_.Release();
            return Result::FromException(FileException::FromErrno(error, targetFolder));
        }
        path_ = std::move(name);
        return {};
    }
    const std::string& Path() const { return path_; }
    // Removes the first staged files (0, 1, ...), the mark and the folder, which
    // goes only when nothing else is left in it.
    void Remove(size_t staged = 1) {
        if (lock_ < 0)
            return;
        char name[24];
        for (size_t i = 0; i < staged; ++i) {
            std::snprintf(name, sizeof name, "%zu", i);
            ::unlinkat(lock_, name, 0);
        }
        ::unlinkat(lock_, kMarkerName, 0);
        ::rmdir(path_.c_str());
        cleanup_.Release();
        ::close(lock_);
        lock_ = -1;
    }

private:
    std::string path_;
    CleanupEntry cleanup_;
    int lock_ = -1;
};

namespace {

// The work file of a single file: an unnamed file in the target's folder where
// the file system makes one, which gets a name in a staging folder only in
// the moment before it is renamed over the target (a process killed outright
// meanwhile leaves nothing); else a file created in a staging folder.
struct WorkFile {
    int fd = -1;
    std::string stream; // the path its stream bears
    std::string path;   // staging/0, once there is a staging folder
    bool unnamed = false;
    StagingFolder staging;

    Result Stage(const std::string& folder, const std::string& target) {
        try {
            if (Result staged = staging.Create(folder); !staged)
                return ForTarget(staged, folder, target);
            path = staging.Path() + "/0";
        } catch (const std::bad_alloc&) {
            return Result::OutOfMemory().WithPath(target);
        }
        return {};
    }
};

Result CreateWorkFile(const std::string& path, const std::string& target,
                      const struct stat* existing, WorkFile& work) {
    const std::string folder = FolderOf(path);
    work.stream = path;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                    existing ? 0600 : 0666);
    if (fd >= 0 && ::access("/proc/self/fd", X_OK) != 0) {
        ::close(fd); // it could not be given a name
        fd = -1;
        errno = EOPNOTSUPP;
    }
    if (fd >= 0) {
        if (existing)
            if (int error = TakeAttributes(fd, path, *existing)) {
                ::close(fd);
                return Result::FromException(FileException::FromErrno(error, target));
            }
        work.fd = fd;
        work.unnamed = true;
        return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return Result::FromException(FileException::FromErrno(errno, target));
    if (Result staged = work.Stage(folder, target); !staged)
        return staged;
    int error = 0;
    fd = CreateExclusive(work.path, path, existing, error);
    if (fd < 0)
        return Result::FromException(FileException::FromErrno(error, target));
    work.fd = fd;
    work.stream = work.path;
    return {};
}

// Gives the unnamed work file open at fd its name; returns 0 or the error
// number.
int NameWorkFile(int fd, const WorkFile& work) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, work.path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    RecordFileCall(FileCall::Kind::link, work.stream, work.path);
    return 0;
}

// Runs write over the stream and puts the bytes on the disk; the stream is
// closed either way.
Result WriteAndFlush(Stream& stream, const WriteFunction& write, bool flush = true) {
    Result result;
    try {
        result = write(stream);
        if (result) {
            if (flush)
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
        return Check(path, target, expected);
    }
    // Whether the name still leads to the file locked (another save may have
    // put a new file in its place meanwhile) and that file is still the
    // expected version.
    Result Check(const std::string& path, const std::string& target,
                 const std::optional<FileIdentity>& expected) const {
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd_, &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
            return Result::Failure(kChangedCause, target);
        if (expected && !(IdentityOfStat(locked) == *expected))
            return Result::Failure(kChangedCause, target);
        return {};
    }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

std::string ResolveLinks(const std::string& path) {
    return WalkLinks(path).resolved;
}

Result ResolveLinksChecked(const std::string& path, std::string& resolved) {
    LinkWalk walk = WalkLinks(path);
    if (!walk.refusedLink.empty())
        return Result::Failure(kSharedFolderLinkCause, walk.refusedLink);
    if (walk.loop)
        return Result::FromException(FileException::FromErrno(ELOOP, path));
    resolved = std::move(walk.resolved);
    return {};
}

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return IdentityOfStat(st);
}

FileIdentity IdentityOfOpenFile(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return IdentityOfStat(st);
}

namespace {

// Bytes taken from a file that changed under its view are no copy of it.
Result CheckSources(const WriteGuard& guard) {
    for (const std::shared_ptr<FileView>& view : guard.sources)
        if (Result unchanged = view->CheckUnchanged(); !unchanged)
            return unchanged;
    return {};
}

// The file target names, its links resolved, checked as a target of guard:
// its path, whether it exists and its status.
Result CheckedTarget(const std::string& target, const WriteGuard& guard, std::string& path,
                     bool& exists, struct stat& st) {
    if (Result resolved = ResolveTarget(target, guard, path); !resolved)
        return resolved;
    exists = false;
    return CheckTarget(path, target, guard, exists, st);
}

} // namespace

Result CheckReplaceable(const std::string& target, const WriteGuard& guard) {
    std::string path;
    bool exists = false;
    struct stat st {};
    if (Result check = CheckedTarget(target, guard, path, exists, st); !check)
        return check;
    // The work file is created beside the target.
    if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0)
        return Result::Failure("the folder is not writable", target);
    return {};
}

Result ReplaceFile(const std::string& target, const WriteFunction& write, const WriteGuard& guard,
                   FileIdentity* written) {
    std::string path;
    bool exists = false;
    struct stat st {};
    if (Result check = CheckedTarget(target, guard, path, exists, st); !check)
        return check;
    TargetLock lock;
    if (exists) {
        if (Result locked = lock.Acquire(path, target, guard.expected); !locked)
            return locked;
    } else if (guard.expected && guard.expected->exists) {
        return Result::Failure(kChangedCause, target);
    }

    WorkFile work;
    if (Result created = CreateWorkFile(path, target, exists ? &st : nullptr, work); !created)
        return created;
    // The work file stays open past the stream, which closes before the
    // rename: an unnamed one is named through it.
    const int keep = ::dup(work.fd);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } keepCloser{keep};
    std::unique_ptr<Stream> stream;
    try {
        stream = AttachStream(work.fd, work.stream, true);
    } catch (const FileException& e) {
        return ForTarget(Result::FromException(e), work.stream, target);
    } catch (const std::bad_alloc&) {
        ::close(work.fd);
        return Result::OutOfMemory().WithPath(target);
    }
    Result result = WriteAndFlush(*stream, write);
    if (result && keep < 0)
        result = Result::FromException(FileException::FromErrno(EMFILE, target));
    const FileIdentity fresh = IdentityOfOpenFile(keep);
    // What comes after the rename cannot fail: the names it needs are made first.
    std::string folder;
    try {
        folder = FolderOf(path);
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result) {
        // From the last check of the target to the rename, no signal.
        SignalDeferral defer;
        if (exists) {
            result = lock.Check(path, target, guard.expected);
        } else if (guard.expected) {
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0)
                result = Result::Failure(kChangedCause, target);
        }
        if (result)
            result = CheckSources(guard);
        if (result && work.unnamed) {
            result = work.Stage(folder, target);
            if (result)
                if (int error = NameWorkFile(keep, work))
                    result = Result::FromException(FileException::FromErrno(error, target));
        }
        if (result) {
            const Replace replace = !guard.expected ? Replace::any
                                    : exists        ? Replace::lockedOne
                                                    : Replace::nothing;
            bool changed = false;
            if (int renameError =
                    RenameIntoPlace(work.path, path, replace, lock.Descriptor(), &changed))
                result = Result::FromException(FileException::FromErrno(renameError, target));
            else if (changed)
                result = Result::Failure(kChangedCause, target);
        }
        // What is left in the staging folder (the file replaced, or the work
        // file of a failure) goes with it.
        work.staging.Remove();
    }
    if (!result)
        return ForTarget(result, work.stream, target);
    SyncFolder(folder);
    if (written)
        *written = fresh;
    try {
        RemoveLeftovers(folder);
    } catch (const std::bad_alloc&) {
        // The leftovers wait for the next write; this one is done.
    }
    return {};
}

SetLock::~SetLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result SetLock::Acquire(const std::string& folder, bool exclusive, const std::string& what) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return errno == EACCES ? Result()
                               : Result::FromException(FileException::FromErrno(errno, what));
    // A commit or a read of a set takes a fraction of a second; what holds
    // the lock for longer is a program that does not let go.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return {};
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Result::FromException(FileException::FromErrno(errno, what));
        const struct timespec pause = {0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return Result::Failure(kSetBusyCause, what);
}

FileSet::FileSet(WriteGuard guard) : guard_(std::move(guard)) {}

FileSet::~FileSet() {
    RemoveStaged();
}

void FileSet::RemoveStaged() {
    if (!committed_)
        for (const Entry& e : entries_)
            ::unlink(e.staged.c_str());
    for (Staging& s : stagings_)
        s.folder->Remove(0);
    stagings_.clear();
    entries_.clear();
}

Result FileSet::StagingFor(const std::string& targetFolder, std::string& folder) {
    for (const Staging& s : stagings_)
        if (s.targetFolder == targetFolder) {
            folder = s.folder->Path();
            return {};
        }
    RemoveLeftovers(targetFolder);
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
        if (e.path == entry.path)
            return Result::Failure("two files of the set have one name", target);
    bool exists = false;
    struct stat st {};
    if (Result check = CheckTarget(entry.path, target, guard_, exists, st); !check)
        return check;
    std::string folder;
    if (Result staging = StagingFor(FolderOf(entry.path), folder); !staging)
        return ForTarget(staging, FolderOf(entry.path), target);
    // Staged under a short name of its own: a target name at the limit of
    // the file system takes no longer work name.
    entry.staged = folder + "/" + std::to_string(entries_.size());
    int error = 0;
    int fd = CreateExclusive(entry.staged, entry.path, exists ? &st : nullptr, error);
    if (fd < 0)
        return Result::FromException(FileException::FromErrno(error, target));
    std::unique_ptr<Stream> stream;
    try {
        stream = AttachStream(fd, entry.staged, true);
    } catch (const FileException& e) {
        ::unlink(entry.staged.c_str());
        return ForTarget(Result::FromException(e), entry.staged, target);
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
    // Flushed with the others in Commit.
    if (Result result = WriteAndFlush(*stream, write, false); !result)
        return ForTarget(result, entry.staged, target);
    return {};
}

Result FileSet::FlushStaged() {
    // The writeback of every file is started before the first is waited
    // for, so that the disk takes them together rather than one flush after
    // the other; each is then on the disk before anything is moved.
    // Each file is opened once for both.
    std::vector<std::unique_ptr<Stream>> staged;
    size_t i = 0;
    try {
        staged.reserve(entries_.size());
        for (; i < entries_.size(); ++i) {
            staged.push_back(OpenStream(entries_[i].staged, DiskFile::Mode::read));
            // Only a hint: where it is not offered, the flush below does it all.
            if (const int fd = staged.back()->GetDescriptor(); fd >= 0)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        for (i = 0; i < entries_.size(); ++i) {
            staged[i]->Flush();
            staged[i]->Close();
        }
    } catch (const FileException& error) {
        return ForTarget(Result::FromException(error), entries_[i].staged, entries_[i].target);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(i < entries_.size() ? entries_[i].target : "");
    }
    return {};
}

Result FileSet::Commit() {
    Result result = FlushStaged();
    // Two commits into one folder, or a commit and a read of the set, never
    // interleave.
    std::vector<std::unique_ptr<SetLock>> locks;
    try {
        for (size_t i = 0; result && i < stagings_.size(); ++i) {
            const Staging& s = stagings_[i];
            locks.push_back(std::make_unique<SetLock>());
            const std::string& what = entries_.empty() ? s.targetFolder : entries_.back().target;
            if (result = locks.back()->Acquire(s.targetFolder, true, what); !result)
                break;
        }
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result)
        result = CheckSources(guard_);
    if (result) {
        // No signal may end the process between the first and the last move.
        SignalDeferral defer;
        for (const Entry& e : entries_)
            if (e.description) {
                if (::unlink(e.path.c_str()) == 0)
                    RecordFileCall(FileCall::Kind::unlink, e.path);
                else if (errno != ENOENT) {
                    result = Result::FromException(FileException::FromErrno(errno, e.target));
                    break;
                }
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
