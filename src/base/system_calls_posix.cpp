// The Linux half of the system calls: the system's own.

#include "base/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace base::platform {

int StatOpen(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

int Rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int RenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int RenameExchange(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

// The ioctl is made on the destination, and the range names the source; a length of 0 shares up to
// the source's end.
int CloneRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length) {
    file_clone_range range{};
    range.src_fd = from;
    range.src_offset = fromOffset;
    range.src_length = length;
    range.dest_offset = toOffset;
    return ::ioctl(to, FICLONERANGE, &range);
}

// May copy fewer bytes than count; offsets that are not null advance by the bytes copied and leave
// the descriptors' own positions alone.
ssize_t CopyRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count) {
    return ::copy_file_range(from, fromOffset, to, toOffset, count, 0);
}

// Offset 0 with length 0 covers the file to its end; a failure goes unreported.
void StartWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

ssize_t ListAttributes(const char* path, char* names, size_t size) {
    return ::llistxattr(path, names, size);
}

ssize_t GetAttribute(const char* path, const char* name, void* value, size_t size) {
    return ::lgetxattr(path, name, value, size);
}

// Flags of 0 create the attribute or replace its value.
int SetAttribute(int fd, const char* name, const void* value, size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}

int RemoveAttribute(int fd, const char* name) {
    return ::fremovexattr(fd, name);
}

bool RandomBytes(void* bytes, size_t count) {
    auto* at = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::getrandom(at, count, 0);
        // An interrupted call is retried, so this test must come before the one that gives up.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short read goes on where it stopped: 256 of 1000 bytes leave 744.
        at += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool GrowsMappings() {
    return true;
}

// The mapping may move, so after success only the returned address holds; a failure leaves the old
// mapping in place.
void* GrowMapping(void* data, size_t length, size_t newLength) {
    return ::mremap(data, length, newLength, MREMAP_MAYMOVE);
}

} // namespace base::platform
