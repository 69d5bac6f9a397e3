// The browser's half of the system calls. Emscripten's file system lives in
// the page's memory and has none of Linux's own: copies are written, the
// attributes are none, and the memory file's storage is heap blocks (there is
// no mremap). The page is one process on one thread, so nothing else can
// put a file in place between a look and a rename: the rename that replaces
// nothing is that look and a rename.

#include "base/system_calls.h"

#include <cerrno>
#include <cstdio>
#include <emscripten.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Emscripten 3.1.6's fstat looks the file up by the name it was opened
// under: a file removed or renamed since, or one that another took the name
// of, gives ENOENT or the other's status. The status here is the open
// stream's own file's, read from the file system's node of the stream (by
// the name only for a node that keeps no status of its own), with the
// fields as its stat gives them: times in whole seconds.
// out: device, mode, inode, link count, size, block size, modification and
// change time (s). Returns 0, 1 for no such descriptor, 2 for no such file.
EM_JS(int, StatOpenStream, (int fd, double* out), {
    var stream = FS.getStream(fd);
    if (!stream)
        return 1;
    var attr;
    try {
        var node = stream.node;
        attr = node.node_ops.getattr ? node.node_ops.getattr(node) : FS.stat(stream.path);
    } catch (e) {
        return 2;
    }
    var values = [
        attr.dev, attr.mode, attr.ino, attr.nlink, attr.size, attr.blksize || 4096,
        Math.floor(attr.mtime.getTime() / 1000), Math.floor(attr.ctime.getTime() / 1000)
    ];
    for (var i = 0; i < values.length; i++)
        HEAPF64[(out >> 3) + i] = values[i];
    return 0;
});

namespace base::platform {

int StatOpen(int fd, struct stat* st) {
    double values[8] = {};
    if (const int missing = StatOpenStream(fd, values); missing != 0) {
        errno = missing == 1 ? EBADF : ENOENT;
        return -1;
    }
    *st = {};
    st->st_dev = static_cast<dev_t>(values[0]);
    st->st_mode = static_cast<mode_t>(values[1]);
    st->st_ino = static_cast<ino_t>(values[2]);
    st->st_nlink = static_cast<nlink_t>(values[3]);
    st->st_size = static_cast<off_t>(values[4]);
    st->st_blksize = static_cast<blksize_t>(values[5]);
    st->st_mtim.tv_sec = static_cast<time_t>(values[6]);
    st->st_ctim.tv_sec = static_cast<time_t>(values[7]);
    st->st_atim = st->st_mtim;
    return 0;
}

// Emscripten 3.1.6 keeps the file a rename replaced among its names: once
// the new file is removed, the old one opens again under that name (and the
// name cannot be made a folder). The file in the way is removed first.
int Rename(const char* from, const char* to) {
    struct stat st {};
    if (::lstat(from, &st) != 0)
        return -1;
    struct stat there {};
    if (::lstat(to, &there) == 0 && !S_ISDIR(there.st_mode) &&
        (there.st_ino != st.st_ino || there.st_dev != st.st_dev) && ::unlink(to) != 0)
        return -1;
    return ::rename(from, to);
}

int RenameNoReplace(const char* from, const char* to) {
    struct stat st {};
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::rename(from, to);
}

// Three renames, through a name beside to that nothing else takes meanwhile;
// where that name is taken, none is made (ENOSYS, as a file system without
// exchanges says).
int RenameExchange(const char* from, const char* to) {
    const std::string aside = std::string(to) + ".kelman-exchange";
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) {
        errno = ENOSYS;
        return -1;
    }
    if (::lstat(from, &st) != 0 || ::lstat(to, &st) != 0)
        return -1;
    if (Rename(to, aside.c_str()) != 0)
        return -1;
    if (Rename(from, to) != 0) {
        const int error = errno;
        Rename(aside.c_str(), to);
        errno = error;
        return -1;
    }
    return Rename(aside.c_str(), from);
}

// Emscripten's ioctl of FICLONERANGE ends the program: never made.
int CloneRange(int, uint64_t, int, uint64_t, uint64_t) {
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t CopyRange(int, off_t*, int, off_t*, size_t) {
    errno = ENOSYS;
    return -1;
}

void StartWriteback(int) {}

ssize_t ListAttributes(const char*, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t GetAttribute(const char*, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int SetAttribute(int, const char*, const void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int RemoveAttribute(int, const char*) {
    errno = ENOTSUP;
    return -1;
}

// The browser's crypto.getRandomValues, 256 bytes a call at most.
bool RandomBytes(void* bytes, size_t count) {
    auto* at = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        const size_t n = count < 256 ? count : 256;
        if (::getentropy(at, n) != 0)
            return false;
        at += n;
        count -= n;
    }
    return true;
}

bool GrowsMappings() {
    return false;
}

void* GrowMapping(void*, size_t, size_t) {
    errno = ENOSYS;
    return MAP_FAILED;
}

} // namespace base::platform
