// The POSIX half of the write policy: its primitives over the system calls.
// Work files are unnamed (O_TMPFILE) where the file system makes them and
// named through /proc/self/fd; a save in place holds an flock of the target
// and puts its work file in place with RENAME_EXCHANGE; the folder is flushed
// with fsync.

#include "base/write_policy_primitives.h"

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
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "base/system_calls.h"

namespace base {

namespace {

FileIdentity IdentityOfStat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    id.attributes = (uint64_t{st.st_mode} & 07777) ^ (uint64_t{st.st_uid} << 12) ^
                    (uint64_t{st.st_gid} << 32) ^ (uint64_t{st.st_nlink} << 52);
    return id;
}

// Copies the extended attributes of the file at from, its ACL among them, to
// the file open at fd; an ACL the new file took from its folder goes, unless
// from has one too. Returns 0 or the error number. Attributes of namespaces
// this user may not set (security, trusted) are skipped when refused.
int CopyExtendedAttributes(const std::string& from, int fd) {
    std::vector<char> names;
    for (;;) {
        ssize_t n = platform::ListAttributes(from.c_str(), nullptr, 0);
        // A file another writer has just replaced or removed leaves the
        // attributes read with its permission bits.
        if (n < 0)
            return errno == ENOTSUP || errno == ENOENT ? 0 : errno;
        names.resize(static_cast<size_t>(n));
        n = platform::ListAttributes(from.c_str(), names.data(), names.size());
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
    if (!hasAcl && platform::RemoveAttribute(fd, kAccessAcl) != 0 && errno != ENODATA &&
        errno != ENOTSUP)
        return errno;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t n = platform::GetAttribute(from.c_str(), name, nullptr, 0);
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            n = platform::GetAttribute(from.c_str(), name, value.data(), value.size());
        }
        if (n < 0) {
            if (errno == ENODATA || errno == ENOENT)
                continue; // removed meanwhile
            return errno;
        }
        if (platform::SetAttribute(fd, name, value.data(), static_cast<size_t>(n)) != 0) {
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

// Gives the file open at fd what the file at from has before it holds a byte:
// for a new file (from null) nothing, it keeps 0666 less the umask.
int TakeAttributesOf(int fd, const std::string* from) {
    if (!from)
        return 0;
    struct stat st {};
    if (::lstat(from->c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    return TakeAttributes(fd, *from, st);
}

// The file of a descriptor that can be named through /proc/self/fd.
bool CanNameDescriptors() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

const char* OrDot(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

class PosixPrimitives final : public platform::WritePrimitives {
public:
    bool MakesUnnamedFiles() const override { return true; }
    int BusyMoveRetries() const override { return 0; }
    char Separator() const override { return '/'; }
    DiskFile::Mode FlushMode() const override { return DiskFile::Mode::read; }

    Result ResolveLinks(const std::string& path, std::string& resolved) override {
        return ResolveLinksChecked(path, resolved);
    }

    platform::PathStatus Status(const std::string& path, bool followLink) override {
        platform::PathStatus status;
        struct stat st {};
        if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
            status.error = errno;
            return status;
        }
        status.refusal = FileTypeRefusal(st.st_mode);
        status.folder = S_ISDIR(st.st_mode);
        status.ownedByUser = st.st_uid == ::geteuid();
        status.identity = IdentityOfStat(st);
        return status;
    }

    std::string NameRefusal(const std::string&) override { return {}; }

    bool CanCreateIn(const std::string& folder) override {
        return ::access(OrDot(folder), W_OK | X_OK) == 0;
    }

    platform::Error CreateExclusive(const std::string& path, const std::string* attributesOf,
                                    platform::Native& file) override {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        attributesOf ? 0600 : 0666);
        if (fd < 0)
            return errno;
        if (int error = TakeAttributesOf(fd, attributesOf)) {
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        file = fd;
        return 0;
    }

    platform::Error CreateUnnamed(const std::string& folder, const std::string* attributesOf,
                                  platform::Native& file) override {
        int fd = ::open(OrDot(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, attributesOf ? 0600 : 0666);
        if (fd < 0)
            return errno;
        if (!CanNameDescriptors()) {
            ::close(fd); // it could not be given a name
            return EOPNOTSUPP;
        }
        if (int error = TakeAttributesOf(fd, attributesOf)) {
            ::close(fd);
            return error;
        }
        file = fd;
        return 0;
    }

    platform::Error NameUnnamed(platform::Native file, const std::string& streamPath,
                                const std::string& path) override {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", static_cast<int>(file));
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        if (!streamPath.empty())
            RecordFileCall(FileCall::Kind::link, streamPath, path);
        return 0;
    }

    platform::Native Duplicate(platform::Native file) override {
        const int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
        return fd < 0 ? platform::kNoNative : fd;
    }

    void Close(platform::Native file) override { ::close(static_cast<int>(file)); }

    FileIdentity IdentityOfOpen(platform::Native file) override {
        return IdentityOfOpenFile(static_cast<int>(file));
    }

    platform::Error WriteWhole(platform::Native file, const char* bytes, size_t count) override {
        const ssize_t n = ::write(static_cast<int>(file), bytes, count);
        return n == static_cast<ssize_t>(count) ? 0 : n < 0 ? errno : EIO;
    }

    platform::Error ReadSmall(const std::string& path, size_t max, std::string& bytes,
                              FileIdentity& identity) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        struct stat st {};
        platform::Error error = 0;
        if (platform::StatOpen(fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max)
            error = EINVAL;
        if (error == 0) {
            bytes.resize(max);
            const ssize_t n = ::read(fd, bytes.data(), max);
            if (n < 0)
                error = errno;
            else
                bytes.resize(static_cast<size_t>(n));
            identity = IdentityOfStat(st);
        }
        ::close(fd);
        return error;
    }

    std::unique_ptr<Stream> StreamOver(platform::Native file, const std::string& path) override {
        return AttachStream(static_cast<int>(file), path, true);
    }

    void StartWriteback(Stream& stream) override {
        // Only a hint: where it is not offered, the flush does it all.
        if (const int fd = stream.GetDescriptor(); fd >= 0)
            platform::StartWriteback(fd);
    }

    void FlushFolder(const std::string& folder) override {
        int fd = ::open(OrDot(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            if (::fsync(fd) == 0)
                RecordFileCall(FileCall::Kind::syncFolder, folder);
            ::close(fd);
        }
    }

    platform::Error LockFile(const std::string& path, platform::Native& lock,
                             FileIdentity& locked) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        lock = fd;
        locked = IdentityOfOpenFile(fd);
        return 0;
    }

    platform::Error LockFolder(const std::string& folder, bool exclusive,
                               platform::Native& lock) override {
        int fd =
            ::open(OrDot(folder), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int error = errno == EINTR ? EWOULDBLOCK : errno;
            ::close(fd);
            return error;
        }
        lock = fd;
        return 0;
    }

    void Unlock(platform::Native lock) override { ::close(static_cast<int>(lock)); }

    platform::SystemPath Prepare(const std::string& path) override { return {path, {}}; }

    platform::Error Move(const platform::SystemPath& fromPath, const platform::SystemPath& toPath,
                         platform::Replace replace, bool, const FileIdentity& locked,
                         bool& changed) override {
        const std::string& from = fromPath.path;
        const std::string& to = toPath.path;
        if (replace == platform::Replace::nothing) {
            if (platform::RenameNoReplace(from.c_str(), to.c_str()) == 0) {
                RecordFileCall(FileCall::Kind::rename, from, to);
                return 0;
            }
            if (errno == EEXIST) {
                changed = true;
                return 0;
            }
            if (errno != EINVAL && errno != ENOSYS)
                return errno;
        } else if (replace == platform::Replace::lockedOne) {
            // Exchanged, then what came out of place is checked: a version that
            // another program put there after the last check goes back.
            if (platform::RenameExchange(from.c_str(), to.c_str()) == 0) {
                struct stat out {};
                if (::lstat(from.c_str(), &out) == 0 && IdentityOfStat(out).SameFile(locked)) {
                    RecordFileCall(FileCall::Kind::rename, from, to);
                    ::unlink(from.c_str());
                    return 0;
                }
                if (platform::RenameExchange(from.c_str(), to.c_str()) != 0)
                    return errno;
                changed = true;
                return 0;
            }
            if (errno != EINVAL && errno != ENOSYS)
                return errno;
        }
        if (platform::Rename(from.c_str(), to.c_str()) != 0)
            return errno;
        RecordFileCall(FileCall::Kind::rename, from, to);
        return 0;
    }

    platform::Error Remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }

    platform::Error RemovePrepared(const platform::SystemPath& path) override {
        return Remove(path.path);
    }

    platform::Error RemoveFolder(const std::string& path) override {
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }

    platform::Error RemoveFolderPrepared(const platform::SystemPath& path) override {
        return RemoveFolder(path.path);
    }

    platform::Error MakeUniqueFolder(std::string& name) override {
        return ::mkdtemp(name.data()) ? 0 : errno;
    }

    std::vector<std::string> List(const std::string& folder) override {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(OrDot(folder)), ::closedir);
        if (!dir)
            return names;
        while (dirent* entry = ::readdir(dir.get()))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        return names;
    }

    int64_t NowNs() override {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    }

    void RandomBytes(unsigned char* bytes, size_t count) override {
        if (!platform::RandomBytes(bytes, count)) {
            static unsigned counter = 0;
            unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
            for (size_t i = 0; i < count; ++i)
                bytes[i] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        }
    }
};

} // namespace

FileException platform::ErrorOf(Error error, const std::string& path) {
    return FileException::FromErrno(error, path);
}

platform::WritePrimitives& platform::NativePrimitives() {
    static PosixPrimitives primitives;
    return primitives;
}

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
    if (fd < 0 || platform::StatOpen(fd, &st) != 0)
        return {};
    return IdentityOfStat(st);
}

} // namespace base
