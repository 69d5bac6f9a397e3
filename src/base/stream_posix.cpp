// The POSIX half of the streams: file descriptors, and the memory file's
// storage in mappings of huge pages.

#include "base/stream.h"

#include "base/file_view.h"
#include "base/path.h"
#include "base/platform.h"
#include "base/result.h"
#include "base/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KEL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace base {

namespace platform {

bool IsMissingFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace platform

// ---------------------------------------------------------------------------
// DiskFile

int platform::OpenDescriptor(const std::string& path, DiskFile::Mode mode) {
    using Mode = DiskFile::Mode;
    // Not blocking, so that a FIFO is refused at once instead of waiting for
    // a writer; a regular file does not care.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::read:
        flags |= O_RDONLY;
        break;
    case Mode::readWrite:
        flags |= O_RDWR;
        break;
    case Mode::createReadWrite:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::createWrite:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    }
    // A link planted in a shared folder by another user is not followed.
    if (LinkWalk walk = WalkLinks(path); !walk.refusedLink.empty())
        throw FileException(FileException::Cause::accessDenied, EACCES, walk.refusedLink,
                            kSharedFolderLinkCause);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO without a reader refuses a writer with "no such device".
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0)
            throw FileException(FileException::Cause::invalidFile, ENXIO, path,
                                FileTypeRefusal(st.st_mode));
        throw FileException::FromErrno(error, path);
    }
    struct stat st {};
    if (platform::StatOpen(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileException::FromErrno(error, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileException(S_ISDIR(st.st_mode) ? FileException::Cause::badPath
                                                : FileException::Cause::invalidFile,
                            S_ISDIR(st.st_mode) ? EISDIR : 0, path, FileTypeRefusal(st.st_mode));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool platform::RegularFileLength(int fd, uint64_t& length, std::string& refusal, int& error) {
    struct stat st {};
    if (platform::StatOpen(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = errno;
        refusal = FileTypeRefusal(st.st_mode);
        return false;
    }
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

int platform::SyncDescriptor(int fd, bool, const std::string& path) {
    return ::fsync(fd) == 0 ? (RecordFileCall(FileCall::Kind::syncFile, path), 0) : errno;
}

int platform::CloseDescriptor(int fd) {
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

void DiskFile::WriteAt(const uint8_t* in, size_t count, uint64_t at) {
    size_t done = 0;
    bool touched = false;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes of a view past the end of a shortened file: once touched
            // they read as zeros, and the view says why they are wrong.
            if (errno == EFAULT && !touched && TouchViewBytes(in + done, count - done)) {
                touched = true;
                continue;
            }
            Raise(FileException::FromErrno(errno, path_));
        }
        if (n == 0)
            Raise(FileException(FileException::Cause::diskFull, ENOSPC, path_));
        done += static_cast<size_t>(n);
    }
}

size_t DiskFile::ReadAt(uint8_t* out, size_t count, uint64_t at) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise(FileException::FromErrno(errno, path_));
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

namespace {
CopyMethod g_copyMost = CopyMethod::reflink;

// Errors of a copy the system does not offer for these files (another file
// system, a kind of file or a kernel without it): nothing was copied.
bool CopyNotOffered(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTTY || error == EBADF;
}
} // namespace

bool DiskFile::CopiesBetweenFiles() {
    return true;
}

void DiskFile::SetCopyMethodForTesting(CopyMethod most) {
    g_copyMost = most;
}

CopyMethod DiskFile::CopyFrom(Stream& source, uint64_t sourcePosition, uint64_t count,
                              CopyMethod least) {
    RequireOpen();
    const int in = source.GetDescriptor();
    if (!writable_ || in < 0 || count == 0 || g_copyMost == CopyMethod::write ||
        sourcePosition > source.GetLength() || count > source.GetLength() - sourcePosition)
        return CopyMethod::write;
    FlushWriteBuffer();
    bufferState_ = BufferState::none;
    const uint64_t at = position_;
    uint64_t done = 0;
    CopyMethod used = CopyMethod::copyRange;
    struct stat st {};
    if (g_copyMost == CopyMethod::reflink && platform::StatOpen(fd_, &st) == 0 &&
        st.st_blksize > 0) {
        const auto block = static_cast<uint64_t>(st.st_blksize);
        const uint64_t whole = count / block * block;
        if (whole > 0 && sourcePosition % block == 0 && at % block == 0) {
            if (platform::CloneRange(in, sourcePosition, fd_, at, whole) == 0) {
                done = whole;
                used = CopyMethod::reflink;
            }
        }
    }
    if (least == CopyMethod::reflink && used != CopyMethod::reflink)
        return CopyMethod::write;
    while (done < count) {
        auto from = static_cast<off_t>(sourcePosition + done);
        auto to = static_cast<off_t>(at + done);
        const ssize_t n = platform::CopyRange(in, &from, fd_, &to, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The caller writes every byte, over any part copied already.
            if (CopyNotOffered(errno))
                return CopyMethod::write;
            Raise(FileException::FromErrno(errno, path_));
        }
        if (n == 0)
            Raise(FileException(FileException::Cause::endOfFile, 0, source.GetFilePath()));
        done += static_cast<uint64_t>(n);
    }
    position_ = at + count;
    length_ = std::max(length_, position_);
    return used;
}

void DiskFile::SetLength(uint64_t length) {
    RequireOpen();
    FlushWriteBuffer();
    bufferState_ = BufferState::none;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        Raise(FileException::FromErrno(errno, path_));
    length_ = length;
}

// ---------------------------------------------------------------------------
// MemFile storage

namespace {

// Buffers from this size on are page-aligned, so that the system copies into
// and out of them a page at a time. Below it they are plain heap blocks.
constexpr size_t kAlignFrom = 64 * 1024;
// Huge pages map 2 MiB per page fault instead of 4 KiB.
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Buffers from this size on get a mapping of their own: it starts at a
// huge-page boundary, asks for huge pages, grows by moving page tables instead
// of bytes, and is handed back to the system when freed. Smaller ones stay on
// the heap, which reuses them when images are loaded one after another.
constexpr size_t kMapFrom = kHugePage / 2;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t RoundUp(size_t n, size_t step) {
    return (n + step - 1) / step * step;
}

// The length of the mapping that holds capacity bytes: whole pages, and a last
// part of a huge page that is at least half used becomes a whole one, which
// costs less than the 4 KiB faults of its pages would (a 1 MiB MCU part: one
// fault instead of 256), for at most 1 MiB more memory. So every mapping is
// at least one huge page long.
size_t MappingLength(size_t capacity) {
    size_t length = RoundUp(capacity, PageSize());
    if (length % kHugePage >= kHugePage / 2)
        length = RoundUp(length, kHugePage);
    return length;
}

// Under AddressSanitizer the bytes of a mapping that no file may touch (past
// its capacity, or kept for later) are marked, so that a stray access is
// reported as it would be for a heap block. Marks are lifted before the
// addresses are given up.
#ifdef KEL_ADDRESS_SANITIZER
void Forbid(const uint8_t* p, size_t n) {
    __asan_poison_memory_region(p, n);
}
void Allow(const uint8_t* p, size_t n) {
    __asan_unpoison_memory_region(p, n);
}
#else
void Forbid(const uint8_t*, size_t) {}
void Allow(const uint8_t*, size_t) {}
#endif

void Unmap(uint8_t* p, size_t n) {
    Allow(p, n);
    ::munmap(p, n);
}

// Mappings handed back are kept, a few and up to a bound, for the next buffers:
// loading one image after another (a batch, the next open) then takes pages
// that are already faulted in instead of having the system clear fresh ones.
// The ones handed back last are kept; older ones give way.
class SpareMappings {
public:
    // A kept mapping of at least length bytes, cut to length; or null.
    uint8_t* Take(size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i)
            if (spares_[i].length >= length &&
                (best == count_ || spares_[i].length < spares_[best].length))
                best = i;
        if (best == count_)
            return nullptr;
        Spare taken = spares_[best];
        Remove(best);
        if (taken.length > length)
            Unmap(taken.data + length, taken.length - length);
        Allow(taken.data, length);
        return taken.data;
    }

    void Give(uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (length > kBound) {
            Unmap(data, length);
            return;
        }
        while (count_ == kSlots || total_ + length > kBound) {
            Unmap(spares_[0].data, spares_[0].length);
            Remove(0);
        }
        Forbid(data, length);
        spares_[count_++] = Spare{data, length};
        total_ += length;
    }

private:
    static constexpr size_t kBound = 64u << 20;
    static constexpr size_t kSlots = 8;
    struct Spare {
        uint8_t* data = nullptr;
        size_t length = 0;
    };

    // Drops entry i, keeping the others from oldest to newest.
    void Remove(size_t i) {
        total_ -= spares_[i].length;
        for (; i + 1 < count_; ++i)
            spares_[i] = spares_[i + 1];
        --count_;
    }

    std::mutex mutex_;
    Spare spares_[kSlots];
    size_t count_ = 0;
    size_t total_ = 0;
};

SpareMappings g_spares;

// A mapping of length bytes (a whole number of huge pages, or more), or null.
uint8_t* Map(size_t length) {
    if (uint8_t* spare = g_spares.Take(length))
        return spare;
    // Mapped with room to spare, then trimmed to start at a boundary, so that
    // every whole 2 MiB of it can be one huge page.
    const size_t slack = kHugePage - PageSize();
    void* p =
        ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start)
        ::munmap(p, aligned - start);
    if (const size_t tail = slack - (aligned - start); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(aligned);
}

} // namespace

void MemFile::Release() {
    if (view_)
        view_.reset();
    else if (mapped_ != 0)
        g_spares.Give(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = 0;
}

void MemFile::Resize(size_t capacity) {
    const size_t keep = static_cast<size_t>(length_);
    if (mapped_ != 0) {
        const size_t length = MappingLength(capacity);
        if (length > mapped_) {
            // In place when the addresses after it are free, else the pages
            // move as they are; no byte is copied either way.
            Allow(data_ + capacity_, mapped_ - capacity_);
            void* p = platform::GrowMapping(data_, mapped_, length);
            if (p == MAP_FAILED) {
                Forbid(data_ + capacity_, mapped_ - capacity_);
                Raise(platform::OutOfMemory(path_));
            }
            data_ = static_cast<uint8_t*>(p);
            mapped_ = length;
            ::madvise(data_, length, MADV_HUGEPAGE);
        }
        capacity_ = capacity;
        Allow(data_, capacity_);
        Forbid(data_ + capacity_, mapped_ - capacity_);
        return;
    }
    // Storage never shrinks, so fresh storage only ever replaces a smaller one.
    uint8_t* fresh;
    size_t mapped = 0;
    if (capacity >= kMapFrom && platform::GrowsMappings()) {
        mapped = MappingLength(capacity);
        fresh = Map(mapped);
    } else if (capacity >= kAlignFrom) {
        fresh =
            static_cast<uint8_t*>(std::aligned_alloc(PageSize(), RoundUp(capacity, PageSize())));
    } else {
        fresh = static_cast<uint8_t*>(std::malloc(std::max<size_t>(capacity, 1)));
    }
    if (!fresh)
        Raise(platform::OutOfMemory(path_));
    if (keep > 0)
        std::memcpy(fresh, data_, keep);
    Release();
    data_ = fresh;
    mapped_ = mapped;
    capacity_ = capacity;
    if (mapped_ != 0)
        Forbid(data_ + capacity_, mapped_ - capacity_);
}

} // namespace base
