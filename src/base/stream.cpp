#include "base/stream.h"

#include "base/path.h"
#include "base/result.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <new>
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

FileException::FileException(Cause cause, int osError, std::string path)
    : std::runtime_error("file error"), cause_(cause), osError_(osError), path_(std::move(path)) {}

FileException::FileException(Cause cause, int osError, std::string path, std::string causeText)
    : std::runtime_error("file error"), cause_(cause), osError_(osError), path_(std::move(path)),
      causeText_(std::move(causeText)) {}

std::string FileTypeRefusal(unsigned mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "is a folder";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    if (S_ISLNK(mode))
        return "is a symbolic link";
    return "is not a regular file";
}

void Stream::Raise(const FileException& error) const {
    lastError_ = error;
    throw error;
}

std::string FileException::CauseText() const {
    if (!causeText_.empty())
        return causeText_;
    switch (osError_) {
    case ENOENT:
        return "file does not exist";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "read-only file system";
    case ENOSPC:
        return "disk full";
    case EDQUOT:
        return "disk quota exceeded";
    case EFBIG:
        return "file too large";
    case EISDIR:
        return "is a folder";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ENAMETOOLONG:
        return "file name too long";
    case ELOOP:
        return "too many levels of symbolic links";
    case EMFILE:
    case ENFILE:
        return "too many open files";
    case EIO:
        return "input/output error";
    case ENOMEM:
        return kOutOfMemoryCause;
    case ETXTBSY:
    case EBUSY:
        return "file is busy";
    case ENXIO:
        return "no such device";
    case EEXIST:
        return "file exists";
    case 0:
        break;
    default: {
        std::string text = std::strerror(osError_);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
    switch (cause_) {
    case Cause::fileNotFound:
        return "file does not exist";
    case Cause::badPath:
        return "invalid file name";
    case Cause::tooManyOpenFiles:
        return "too many open files";
    case Cause::accessDenied:
        return "permission denied";
    case Cause::invalidFile:
        return "invalid file";
    case Cause::directoryFull:
        return "folder full";
    case Cause::badSeek:
        return "seek error";
    case Cause::hardIO:
        return "input/output error";
    case Cause::sharingViolation:
        return "file is busy";
    case Cause::diskFull:
        return "disk full";
    case Cause::endOfFile:
        return "unexpected end of file";
    case Cause::outOfMemory:
        return kOutOfMemoryCause;
    case Cause::generic:
        break;
    }
    return "unspecified error";
}

Result Result::FromException(const FileException& error) {
    return Failure(error.CauseText(), error.GetPath());
}

FileException FileException::FromErrno(int error, const std::string& path) {
    Cause cause = Cause::generic;
    switch (error) {
    case ENOENT:
        cause = Cause::fileNotFound;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
        cause = Cause::badPath;
        break;
    case EMFILE:
    case ENFILE:
        cause = Cause::tooManyOpenFiles;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        cause = Cause::accessDenied;
        break;
    case EBADF:
        cause = Cause::invalidFile;
        break;
    case ENOSPC:
    case EDQUOT:
        cause = Cause::diskFull;
        break;
    case ESPIPE:
    case EINVAL:
        cause = Cause::badSeek;
        break;
    case EIO:
        cause = Cause::hardIO;
        break;
    case ETXTBSY:
    case EBUSY:
        cause = Cause::sharingViolation;
        break;
    case ENOMEM:
        cause = Cause::outOfMemory;
        break;
    default:
        break;
    }
    if (error == ENOENT) {
        // A missing folder is the likelier mistake to point out.
        std::string folder = path.substr(0, path.find_last_of('/') + 1);
        struct stat st {};
        if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            return FileException(cause, error, path, "folder does not exist");
    }
    return FileException(cause, error, path);
}

// ---------------------------------------------------------------------------
// DiskFile

namespace {

// Puts the file's bytes on the disk; the call a recorder is told of.
bool SyncToDisk(int fd, const std::string& path) {
    if (::fsync(fd) != 0)
        return false;
    RecordFileCall(FileCall::Kind::syncFile, path);
    return true;
}

} // namespace

DiskFile::~DiskFile() {
    // Bytes written are never lost silently: a file that was not closed is
    // closed here, writing what is still buffered.
    try {
        FlushWriteBuffer();
    } catch (const FileException&) {
    }
    Abort();
}

void DiskFile::Open(const std::string& path, Mode mode) {
    Abort();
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
        Raise(FileException(FileException::Cause::accessDenied, EACCES, walk.refusedLink,
                            kSharedFolderLinkCause));
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO without a reader refuses a writer with "no such device".
        struct stat st {};
        if (errno == ENXIO && ::stat(path.c_str(), &st) == 0)
            Raise(FileException(FileException::Cause::invalidFile, ENXIO, path,
                                FileTypeRefusal(st.st_mode)));
        Raise(FileException::FromErrno(errno, path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        Raise(FileException::FromErrno(error, path));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Raise(FileException(S_ISDIR(st.st_mode) ? FileException::Cause::badPath
                                                : FileException::Cause::invalidFile,
                            S_ISDIR(st.st_mode) ? EISDIR : 0, path, FileTypeRefusal(st.st_mode)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Attach(fd, path, mode != Mode::read);
}

void DiskFile::Attach(int fd, const std::string& path, bool writable) {
    Abort();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        ::close(fd);
        Raise(FileException(FileException::Cause::invalidFile, error, path,
                            FileTypeRefusal(st.st_mode)));
    }
    fd_ = fd;
    writable_ = writable;
    path_ = path;
    position_ = 0;
    length_ = static_cast<uint64_t>(st.st_size);
    bufferState_ = BufferState::none;
    bufferLength_ = 0;
    lastReadEnd_ = 0;
}

void DiskFile::FlushWriteBuffer() {
    if (bufferState_ != BufferState::writing)
        return;
    // The buffer counts as written once handed on, even when that fails:
    // the error is raised once, not at every later step.
    bufferState_ = BufferState::none;
    size_t count = bufferLength_;
    bufferLength_ = 0;
    WriteAt(buffer_.get(), count, bufferStart_);
}

void DiskFile::WriteAt(const uint8_t* in, size_t count, uint64_t at) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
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

void DiskFile::RequireOpen() const {
    if (fd_ < 0)
        Raise(FileException(FileException::Cause::invalidFile, EBADF, path_));
}

uint64_t DiskFile::Seek(int64_t offset, SeekFrom from) {
    RequireOpen();
    int64_t base = from == SeekFrom::begin     ? 0
                   : from == SeekFrom::current ? static_cast<int64_t>(position_)
                                               : static_cast<int64_t>(length_);
    if (base + offset < 0)
        Raise(FileException(FileException::Cause::badSeek, EINVAL, path_));
    position_ = static_cast<uint64_t>(base + offset);
    return position_;
}

uint64_t DiskFile::GetPosition() const {
    RequireOpen();
    return position_;
}

uint64_t DiskFile::GetLength() const {
    RequireOpen();
    return length_;
}

void DiskFile::SetLength(uint64_t length) {
    RequireOpen();
    FlushWriteBuffer();
    bufferState_ = BufferState::none;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        Raise(FileException::FromErrno(errno, path_));
    length_ = length;
}

size_t DiskFile::Read(void* buffer, size_t count) {
    RequireOpen();
    FlushWriteBuffer();
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // Small reads are served from a read-ahead buffer, large ones go straight
    // into the caller's memory.
    if (bufferState_ == BufferState::reading && position_ >= bufferStart_ &&
        position_ < bufferStart_ + bufferLength_) {
        size_t offset = static_cast<size_t>(position_ - bufferStart_);
        size_t n = std::min(count, bufferLength_ - offset);
        std::memcpy(out, buffer_.get() + offset, n);
        done = n;
        position_ += n;
    }
    if (done == count) {
        lastReadEnd_ = position_;
        return done;
    }
    size_t rest = count - done;
    if (rest >= kDirectReadSize) {
        size_t n = ReadAt(out + done, rest, position_);
        position_ += n;
        lastReadEnd_ = position_;
        return done + n;
    }
    if (!buffer_)
        buffer_.reset(new uint8_t[kBufferSize]);
    // Reading on from where the last read ended fills the whole buffer; a read
    // somewhere else (a search that hops through the file) only a page.
    size_t ahead = position_ == lastReadEnd_ ? kBufferSize : std::max<size_t>(rest, 4096);
    bufferState_ = BufferState::none;
    bufferLength_ = ReadAt(buffer_.get(), ahead, position_);
    bufferStart_ = position_;
    bufferState_ = BufferState::reading;
    size_t n = std::min(rest, bufferLength_);
    std::memcpy(out + done, buffer_.get(), n);
    position_ += n;
    lastReadEnd_ = position_;
    return done + n;
}

void DiskFile::Write(const void* buffer, size_t count) {
    RequireOpen();
    if (count == 0)
        return;
    if (!writable_)
        Raise(FileException(FileException::Cause::accessDenied, EBADF, path_));
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (bufferState_ == BufferState::reading)
        bufferState_ = BufferState::none;
    // Small writes that follow each other are gathered into one.
    bool appends = bufferState_ == BufferState::writing &&
                   position_ == bufferStart_ + bufferLength_ &&
                   bufferLength_ + count <= kBufferSize;
    if (!appends) {
        FlushWriteBuffer();
        if (count >= kBufferSize) {
            WriteAt(in, count, position_);
        } else {
            if (!buffer_)
                buffer_.reset(new uint8_t[kBufferSize]);
            bufferState_ = BufferState::writing;
            bufferStart_ = position_;
            bufferLength_ = 0;
            appends = true;
        }
    }
    if (appends) {
        std::memcpy(buffer_.get() + bufferLength_, in, count);
        bufferLength_ += count;
    }
    position_ += count;
    length_ = std::max(length_, position_);
}

void DiskFile::Flush() {
    RequireOpen();
    FlushWriteBuffer();
    if (!SyncToDisk(fd_, path_))
        Raise(FileException::FromErrno(errno, path_));
}

void DiskFile::Close() {
    if (fd_ < 0)
        return;
    try {
        FlushWriteBuffer();
    } catch (...) {
        Abort();
        throw;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        Raise(FileException::FromErrno(errno, path_));
}

void DiskFile::Abort() {
    bufferState_ = BufferState::none;
    bufferLength_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// ---------------------------------------------------------------------------
// MemFile

namespace {

size_t g_growthLimit = 0;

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

FileException OutOfMemory(const std::string& path) {
    return FileException(FileException::Cause::outOfMemory, ENOMEM, path);
}

} // namespace

void MemFile::SetGrowthLimitForTesting(size_t bytes) {
    g_growthLimit = bytes;
}

MemFile::MemFile(size_t growBytes) : growBytes_(growBytes == 0 ? 1024 : growBytes) {}

MemFile::~MemFile() {
    Release();
}

void MemFile::Release() {
    if (mapped_ != 0)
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
            void* p = ::mremap(data_, mapped_, length, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) {
                Forbid(data_ + capacity_, mapped_ - capacity_);
                Raise(OutOfMemory(path_));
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
    if (capacity >= kMapFrom) {
        mapped = MappingLength(capacity);
        fresh = Map(mapped);
    } else if (capacity >= kAlignFrom) {
        fresh =
            static_cast<uint8_t*>(std::aligned_alloc(PageSize(), RoundUp(capacity, PageSize())));
    } else {
        fresh = static_cast<uint8_t*>(std::malloc(std::max<size_t>(capacity, 1)));
    }
    if (!fresh)
        Raise(OutOfMemory(path_));
    if (keep > 0)
        std::memcpy(fresh, data_, keep);
    Release();
    data_ = fresh;
    mapped_ = mapped;
    capacity_ = capacity;
    if (mapped_ != 0)
        Forbid(data_ + capacity_, mapped_ - capacity_);
}

void MemFile::Reserve(uint64_t length) {
    if (length <= capacity_)
        return;
    if (length > std::numeric_limits<uint32_t>::max())
        Raise(OutOfMemory(path_));
    // Storage grows in whole steps of growBytes, and by at least half of what it
    // holds, so that many small writes stay linear in the bytes written.
    uint64_t wanted = std::max<uint64_t>(length, capacity_ + capacity_ / 2);
    uint64_t capacity = (wanted + growBytes_ - 1) / growBytes_ * growBytes_;
    if (g_growthLimit != 0 && capacity > g_growthLimit) {
        capacity = (length + growBytes_ - 1) / growBytes_ * growBytes_;
        if (capacity > g_growthLimit)
            Raise(OutOfMemory(path_));
    }
    // Fresh storage is not cleared: every byte below the length is written
    // before it can be read.
    Resize(static_cast<size_t>(capacity));
}

uint64_t MemFile::Seek(int64_t offset, SeekFrom from) {
    int64_t base = from == SeekFrom::begin     ? 0
                   : from == SeekFrom::current ? static_cast<int64_t>(position_)
                                               : static_cast<int64_t>(length_);
    int64_t target = base + offset;
    if (target < 0)
        Raise(FileException(FileException::Cause::badSeek, EINVAL, path_));
    position_ = static_cast<uint64_t>(target);
    return position_;
}

void MemFile::SetLength(uint64_t length) {
    if (length > length_) {
        Reserve(length);
        std::memset(data_ + length_, 0, static_cast<size_t>(length - length_));
    }
    length_ = length;
    if (position_ > length_)
        position_ = length_;
}

size_t MemFile::Read(void* buffer, size_t count) {
    if (position_ >= length_ || count == 0)
        return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, length_ - position_));
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

void MemFile::Write(const void* buffer, size_t count) {
    if (count == 0)
        return;
    uint64_t end = position_ + count;
    if (end > capacity_)
        Reserve(end);
    if (position_ > length_)
        std::memset(data_ + length_, 0, static_cast<size_t>(position_ - length_));
    std::memcpy(data_ + position_, buffer, count);
    position_ = end;
    if (end > length_)
        length_ = end;
}

uint8_t* MemFile::WritableRange(uint64_t position, size_t count) {
    uint64_t end = position + count;
    if (end > length_) {
        // A range asked of an empty file is its whole size, known in advance
        // (a segment loaded from an image): take exactly that much.
        if (capacity_ == 0 && end <= std::numeric_limits<uint32_t>::max()) {
            if (g_growthLimit != 0 && end > g_growthLimit)
                Raise(OutOfMemory(path_));
            Resize(static_cast<size_t>(std::max<uint64_t>(end, 1)));
        }
        // Only the gap before position needs clearing; the range itself is
        // about to be written by the caller.
        Reserve(end);
        if (position > length_)
            std::memset(data_ + length_, 0, static_cast<size_t>(position - length_));
        length_ = end;
    }
    return data_ + position;
}

// ---------------------------------------------------------------------------
// TextFile

TextFile::TextFile(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

TextFile::~TextFile() {
    if (stream_)
        stream_->Abort();
}

bool TextFile::ReadString(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (readPos_ == readEnd_) {
            if (readBuffer_.empty())
                readBuffer_.resize(65536);
            readEnd_ = stream_->Read(readBuffer_.data(), readBuffer_.size());
            readPos_ = 0;
            if (readEnd_ == 0)
                break;
        }
        any = true;
        const char* begin = readBuffer_.data() + readPos_;
        const char* end = readBuffer_.data() + readEnd_;
        const char* lf =
            static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
        if (lf) {
            line.append(begin, lf);
            readPos_ += static_cast<size_t>(lf - begin) + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.append(begin, end);
        readPos_ = readEnd_;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void TextFile::WriteString(const std::string& text) {
    for (char c : text) {
        if (c == '\n')
            writeBuffer_.push_back('\r');
        writeBuffer_.push_back(c);
    }
    if (writeBuffer_.size() >= 65536)
        FlushWrites();
}

void TextFile::FlushWrites() {
    if (writeBuffer_.empty())
        return;
    std::string pending;
    pending.swap(writeBuffer_);
    stream_->Write(pending.data(), pending.size());
}

void TextFile::Close() {
    FlushWrites();
    stream_->Close();
}

void TextFile::Abort() {
    writeBuffer_.clear();
    stream_->Abort();
}

// ---------------------------------------------------------------------------
// Opening

namespace {
StreamWrapper& Wrapper() {
    static StreamWrapper wrapper;
    return wrapper;
}

std::unique_ptr<Stream> Wrapped(std::unique_ptr<Stream> stream) {
    return Wrapper() ? Wrapper()(std::move(stream)) : std::move(stream);
}
} // namespace

std::unique_ptr<Stream> OpenStream(const std::string& path, DiskFile::Mode mode) {
    auto file = std::make_unique<DiskFile>();
    file->Open(path, mode);
    return Wrapped(std::move(file));
}

std::unique_ptr<Stream> AttachStream(int fd, const std::string& path, bool writable) {
    auto file = std::make_unique<DiskFile>();
    file->Attach(fd, path, writable);
    return Wrapped(std::move(file));
}

namespace {
std::function<void(const FileCall&)>& Recorder() {
    static std::function<void(const FileCall&)> recorder;
    return recorder;
}
} // namespace

void SetFileCallRecorderForTesting(std::function<void(const FileCall&)> recorder) {
    Recorder() = std::move(recorder);
}

void RecordFileCall(FileCall::Kind kind, const std::string& path, const std::string& to) {
    if (Recorder())
        Recorder()(FileCall{kind, path, to});
}

StreamWrapper SetStreamWrapper(StreamWrapper wrapper) {
    StreamWrapper previous = std::move(Wrapper());
    Wrapper() = std::move(wrapper);
    return previous;
}

std::unique_ptr<TextFile> OpenTextFile(const std::string& path, DiskFile::Mode mode) {
    return std::make_unique<TextFile>(OpenStream(path, mode));
}

} // namespace base
