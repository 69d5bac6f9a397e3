// The browser's half of the system calls. Emscripten's file system lives in
// the page's memory and has none of Linux's own: copies are written, the
// attributes are none, and the memory file's storage is heap blocks (there is
// no mremap). The page is one process on one thread, so nothing else can
// put a file in place between a look and a rename: the rename that replaces
// nothing is that look and a rename.

#include "base/system_calls.h"

#include <cerrno>
#include <cstdio>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::platform {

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

int RenameExchange(const char*, const char*) {
    errno = ENOSYS;
    return -1;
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
