/*
 * Implements the streams over disk files, memory and text lines, and the errors they raise.
 * DiskFile keeps one buffer that serves either read-ahead or gathered writes, so each switch
 * between reading and writing has to flush or drop it first. MemFile keeps its bytes in growing
 * storage or borrows them from another stream's mapped view. TextFile turns lines into bytes and
 * back over whatever stream it owns. Failures pass through Raise as a FileException, and the
 * opening functions at the end hand each new stream through an optional wrapper.
 */
#include "base/stream.h"

#include "base/file_view.h"
#include "base/platform.h"
#include "base/result.h"
#include "base/write_policy_primitives.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/stat.h>

namespace base {

// what() gives the same "file error" for all of these; the text meant for a user comes from
// CauseText.
FileException::FileException(Cause cause, int osError, std::string path)
    : std::runtime_error("file error"), cause_(cause), osError_(osError), path_(std::move(path)) {}

FileException::FileException(Cause cause, int osError, std::string path, std::string causeText)
    : std::runtime_error("file error"), cause_(cause), osError_(osError), path_(std::move(path)),
      causeText_(std::move(causeText)) {}

// Keeps a copy in lastError_ before throwing, so the error can still be looked up after the
// exception is gone. It is const so that const queries such as GetPosition can raise too.
void Stream::Raise(const FileException& error) const {
    lastError_ = error;
    throw error;
}

// The most specific source wins: a text given at construction, then the error number, and the
// general cause only when the number is 0.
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
#ifdef EDQUOT
    case EDQUOT:
        return "disk quota exceeded";
#endif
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
        // System messages start with a capital; the first letter is lowered to match the texts
        // above.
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

// Sorts an error number into a general cause and keeps the number itself, from which CauseText
// later takes its wording. Numbers not listed stay generic but still get the system's text.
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
#ifdef EDQUOT
    case EDQUOT:
#endif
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
    // A path without a separator gives an empty folder here, because npos + 1 wraps to 0, and then
    // the missing file itself is reported.
    if (error == ENOENT) {
        // A missing folder is the likelier mistake to point out.
        std::string folder = path.substr(0, path.find_last_of(platform::PathSeparators()) + 1);
        if (!folder.empty() && platform::IsMissingFolder(folder))
            return FileException(cause, error, path, "folder does not exist");
    }
    return FileException(cause, error, path);
}

// Takes the st_mode of a file. An empty answer means a regular file, the one kind that is
// accepted.
std::string FileTypeRefusal(unsigned mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "is a folder";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode))
        return "is a device";
        // The kinds of file that only some systems have.
#ifdef S_ISBLK
    if (S_ISBLK(mode))
        return "is a device";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(mode))
        return "is a socket";
#endif
#ifdef S_ISLNK
    if (S_ISLNK(mode))
        return "is a symbolic link";
#endif
    return "is not a regular file";
}

Result Result::FromException(const FileException& error) {
    return Failure(error.CauseText(), error.GetPath());
}

// ---------------------------------------------------------------------------
// DiskFile

DiskFile::~DiskFile() {
    // Bytes written are never lost silently: a file that was not closed is
    // closed here, writing what is still buffered.
    try {
        // A destructor must not throw, so an error of this last write goes unreported; a caller
        // who has to know calls Close first.
        FlushWriteBuffer();
    } catch (const FileException&) {
    }
    Abort();
}

// Does nothing unless the buffer holds written bytes, so any method may call it before it touches
// the file.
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

void DiskFile::RequireOpen() const {
    if (fd_ < 0)
        Raise(FileException(FileException::Cause::invalidFile, EBADF, path_));
}

// Only moves position_. The buffer stays as it is, since Read and Write compare its range with the
// position themselves. With a length of 100, -10 from the end gives 90 and -101 raises; a position
// past the end is allowed and leaves the length alone.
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

// The former file is given up before the new one is opened, and its unwritten bytes are dropped.
// When opening raises, the stream is therefore left closed.
void DiskFile::Open(const std::string& path, Mode mode) {
    Abort();
    Attach(platform::OpenDescriptor(path, mode), path, mode != Mode::read);
}

void DiskFile::Attach(int fd, const std::string& path, bool writable) {
    Abort();
    // The stream owns fd from here on, whatever happens: a failure closes it
    // once, and no caller closes it again.
    try {
        path_ = path;
    } catch (...) {
        platform::CloseDescriptor(fd);
        throw;
    }
    uint64_t length = 0;
    std::string refusal;
    int error = 0;
    // fd_ is not set yet, so this branch has to close the descriptor itself; Abort and the
    // destructor would not know of it.
    if (!platform::RegularFileLength(fd, length, refusal, error)) {
        platform::CloseDescriptor(fd);
        Raise(FileException(FileException::Cause::invalidFile, error, path, refusal));
    }
    // Close and Abort leave the view in place. Without this reset Read would go on serving the
    // former file's bytes.
    view_.reset();
    fd_ = fd;
    writable_ = writable;
    position_ = 0;
    length_ = length;
    bufferState_ = BufferState::none;
    bufferLength_ = 0;
    // Equal to the starting position, so a first read at the start counts as sequential and fills
    // the whole buffer.
    lastReadEnd_ = 0;
}

// Two steps in this order: the buffered bytes go to the descriptor, then the descriptor's bytes to
// the disk. Syncing first would leave the buffered ones out.
void DiskFile::Flush() {
    RequireOpen();
    FlushWriteBuffer();
    if (int error = platform::SyncDescriptor(fd_, writable_, path_))
        Raise(platform::ErrorOf(error, path_));
}

// Closing a closed stream does nothing. When the last write fails, the descriptor is closed all
// the same and the error passed on, so the stream is closed whichever way this ends.
void DiskFile::Close() {
    if (fd_ < 0)
        return;
    try {
        FlushWriteBuffer();
    } catch (...) {
        Abort();
        throw;
    }
    const int fd = fd_;
    // Cleared before the call because the descriptor is closed even when an error comes back; a
    // second close could hit a descriptor opened since under the same number.
    fd_ = -1;
    if (int error = platform::CloseDescriptor(fd))
        Raise(platform::ErrorOf(error, path_));
}

// Drops what is still buffered and closes without raising. Bytes that were already handed to the
// descriptor stay in the file.
void DiskFile::Abort() {
    bufferState_ = BufferState::none;
    bufferLength_ = 0;
    if (fd_ >= 0) {
        platform::CloseDescriptor(fd_);
        fd_ = -1;
    }
}

uint64_t DiskFile::GetPosition() const {
    RequireOpen();
    return position_;
}

uint64_t DiskFile::GetLength() const {
    RequireOpen();
    return length_;
}

// Has an effect only on a stream opened for reading, and only once. While view_ is empty, Read
// works through the descriptor instead.
void DiskFile::MapForReading() {
    RequireOpen();
    if (!writable_ && !view_)
        view_ = FileView::Map(fd_, path_, length_);
}

// Written bytes are flushed first so that a read sees them. Then the sources are tried in turn:
// the view, what the buffer holds at this position, a direct read for a large rest, and last a
// refilled buffer. A result shorter than count means that the end was reached or the sources had
// no more to give.
size_t DiskFile::Read(void* buffer, size_t count) {
    RequireOpen();
    FlushWriteBuffer();
    auto* out = static_cast<uint8_t*>(buffer);
    if (view_) {
        if (position_ >= view_->GetLength())
            return 0;
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(count, view_->GetLength() - position_));
        std::memcpy(out, view_->Data() + position_, n);
        position_ += n;
        return n;
    }
    size_t done = 0;
    // Small reads are served from a read-ahead buffer, large ones go straight
    // into the caller's memory.
    if (bufferState_ == BufferState::reading && position_ >= bufferStart_ &&
        position_ < bufferStart_ + bufferLength_) {
        // The buffer may hold just the first part of what is asked. With 100 bytes left in it and
        // 300 wanted, 100 are copied here and the other 200 are fetched below.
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
        // Goes past the buffer, whose contents and range stay valid for a later read that falls
        // inside them.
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
    // The buffer counts as empty while it is overwritten. If ReadAt raises, no later read can take
    // the half-replaced bytes for those of the old range; the state returns to reading once start
    // and length fit the new contents.
    bufferState_ = BufferState::none;
    bufferLength_ = ReadAt(buffer_.get(), ahead, position_);
    bufferStart_ = position_;
    bufferState_ = BufferState::reading;
    // At the end of the file bufferLength_ is 0, so nothing more is copied and only the bytes
    // found before are returned.
    size_t n = std::min(rest, bufferLength_);
    std::memcpy(out + done, buffer_.get(), n);
    position_ += n;
    lastReadEnd_ = position_;
    return done + n;
}

// Gathers a write into the buffer when it continues exactly where the buffered bytes end and still
// fits. Otherwise the buffer is written out first, and the new bytes either start a fresh one or,
// from kBufferSize on, go straight to the file.
void DiskFile::Write(const void* buffer, size_t count) {
    RequireOpen();
    if (count == 0)
        return;
    if (!writable_)
        Raise(FileException(FileException::Cause::accessDenied, EBADF, path_));
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Read-ahead bytes are dropped because this write may change the same part of the file, and a
    // later read would get the old ones.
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
            // The count is below kBufferSize here, so it fits the emptied buffer whole.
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
    // Counts buffered bytes too, so GetLength and a seek from the end are right before any flush.
    // At length 100 and position 90, writing 20 bytes gives 110, while writing 5 leaves 100.
    length_ = std::max(length_, position_);
}

// ---------------------------------------------------------------------------
// MemFile

namespace {
// The most bytes a MemFile may grow its storage to, shared by all of them; 0 sets no limit.
size_t g_growthLimit = 0;
} // namespace

FileException platform::OutOfMemory(const std::string& path) {
    return FileException(FileException::Cause::outOfMemory, ENOMEM, path);
}

void MemFile::SetGrowthLimitForTesting(size_t bytes) {
    g_growthLimit = bytes;
}

// Reserve divides by growBytes_, so a step of 0 is replaced.
MemFile::MemFile(size_t growBytes) : growBytes_(growBytes == 0 ? 1024 : growBytes) {}

MemFile::~MemFile() {
    Release();
}

// Makes room without changing length_ or position_. Lengths that do not fit in 32 bits are refused
// as out of memory, even where size_t is wider.
void MemFile::Reserve(uint64_t length) {
    if (length <= capacity_)
        return;
    if (length > std::numeric_limits<uint32_t>::max())
        Raise(platform::OutOfMemory(path_));
    // Storage grows in whole steps of growBytes, and by at least half of what it
    // holds, so that many small writes stay linear in the bytes written.
    uint64_t wanted = std::max<uint64_t>(length, capacity_ + capacity_ / 2);
    // Rounds up to a whole step. With steps of 1024 and 4096 bytes held, a length of 4100 wants
    // 6144 (half as much again), which is already 6 steps; a length of 7000 gives 7168.
    uint64_t capacity = (wanted + growBytes_ - 1) / growBytes_ * growBytes_;
    if (g_growthLimit != 0 && capacity > g_growthLimit) {
        // The extra half is given up before the request is refused: under a limit of 5200, the
        // 4100 bytes above still fit in 5120.
        capacity = (length + growBytes_ - 1) / growBytes_ * growBytes_;
        if (capacity > g_growthLimit)
            Raise(platform::OutOfMemory(path_));
    }
    // Fresh storage is not cleared: every byte below the length is written
    // before it can be read.
    Resize(static_cast<size_t>(capacity));
}

// A position past the end is accepted and takes no storage; Write fills the gap if bytes are ever
// put there.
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

// Shortening keeps the storage and pulls a position beyond the new end back to it. Lengthening
// leaves the position where it is.
void MemFile::SetLength(uint64_t length) {
    if (length > length_) {
        Reserve(length);
        // These bytes may be left over from a longer length or never have been set, so going from
        // 100 to 40 and back to 100 must give zeros from 40 on.
        std::memset(data_ + length_, 0, static_cast<size_t>(length - length_));
    }
    length_ = length;
    if (position_ > length_)
        position_ = length_;
}

// Returns 0 at or past the end. That test comes first because length_ - position_ is unsigned and
// would wrap for a position past the end.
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
    // Length and position are set only at the end, after Reserve has returned, so a refused growth
    // does not count bytes that were never stored.
    uint64_t end = position_ + count;
    if (end > capacity_)
        Reserve(end);
    // A seek past the end left a gap. With 10 bytes held, writing 5 at position 20 clears bytes 10
    // to 19 and makes the length 25.
    if (position_ > length_)
        std::memset(data_ + length_, 0, static_cast<size_t>(position_ - length_));
    std::memcpy(data_ + position_, buffer, count);
    position_ = end;
    if (end > length_)
        length_ = end;
}

// Hands out memory for the caller to fill, lengthening the file when the range reaches past its
// end. position_ does not move. Take the pointer anew after any call that can change the storage,
// since data_ may then point elsewhere.
uint8_t* MemFile::WritableRange(uint64_t position, size_t count) {
    uint64_t end = position + count;
    if (end > length_) {
        // A range asked of an empty file is its whole size, known in advance
        // (a segment loaded from an image): take exactly that much.
        if (capacity_ == 0 && end <= std::numeric_limits<uint32_t>::max()) {
            // With steps of 1024, a first range of 1500 bytes takes 1500 here where Reserve would
            // take 2048. The growth limit is checked here as well because this path does not go
            // through Reserve's check.
            if (g_growthLimit != 0 && end > g_growthLimit)
                Raise(platform::OutOfMemory(path_));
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

// Stands in for reading count bytes from source and writing them here, but borrows them from the
// source's view instead of copying. False means that nothing was taken over and the caller has to
// copy; that happens when this file is not empty and at its start, or when the view is absent or
// too short.
bool MemFile::ShareFrom(Stream& source, uint64_t position, size_t count) {
    if (length_ != 0 || position_ != 0 || count == 0)
        return false;
    std::shared_ptr<FileView> view = source.GetView();
    // Subtracting, after position is known to be inside, avoids a sum that could overflow. In a
    // view of 100 bytes, 20 from position 90 are refused because only 10 remain.
    if (!view || position > view->GetLength() || count > view->GetLength() - position)
        return false;
    // Leaves the source where a read of these bytes would have. It comes before this file is
    // changed, so a seek that raises leaves it as it was.
    source.Seek(static_cast<int64_t>(position + count), SeekFrom::begin);
    // An empty file may still hold storage from an earlier, longer length.
    Release();
    // Taken before view is moved from. view_ then keeps the mapping alive for as long as data_
    // points into it.
    data_ = view->Data() + position;
    view_ = std::move(view);
    // No spare room is claimed beyond the shared bytes, so a write past them has to go through
    // Reserve.
    capacity_ = count;
    length_ = count;
    position_ = count;
    return true;
}

// ---------------------------------------------------------------------------
// TextFile

TextFile::TextFile(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

// Text is kept only by Close. Ending without it drops what is still buffered here and aborts the
// stream, unlike a DiskFile, which writes its buffer out at its end.
TextFile::~TextFile() {
    if (stream_)
        stream_->Abort();
}

// Gives one line without its "\r\n" or "\n"; a '\r' elsewhere in the line stays. The return value,
// not an empty line, marks the end: "a\r\n\r\nb" gives "a", an empty line and "b", each with true,
// and then false.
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
            // Tested on the gathered line, not on the buffer, so a '\r' that ended one buffer is
            // removed even when its '\n' starts the next.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.append(begin, end);
        // The line runs on past this buffer: its part is kept and the next round refills.
        readPos_ = readEnd_;
    }
    // The last line has no '\n', but a '\r' at its end is dropped as on the others.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// Stores each '\n' as "\r\n" and adds no line end of its own. Pass bare '\n', since a "\r\n" in
// the text would come out with two '\r'.
void TextFile::WriteString(const std::string& text) {
    for (char c : text) {
        if (c == '\n')
            writeBuffer_.push_back('\r');
        writeBuffer_.push_back(c);
    }
    // Checked once the whole text is in, so the buffer can grow past this size by the length of
    // one text.
    if (writeBuffer_.size() >= 65536)
        FlushWrites();
}

void TextFile::FlushWrites() {
    if (writeBuffer_.empty())
        return;
    std::string pending;
    // Emptied before the write, so that text whose write failed is not sent a second time by a
    // later Close.
    pending.swap(writeBuffer_);
    stream_->Write(pending.data(), pending.size());
}

// When the flush raises, the stream is not closed here; the destructor then aborts it.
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
// Made on first use, so it is ready even when a stream is opened while other static objects are
// still being set up.
StreamWrapper& Wrapper() {
    static StreamWrapper wrapper;
    return wrapper;
}

// Without a wrapper set, the stream passes through unchanged.
std::unique_ptr<Stream> Wrapped(std::unique_ptr<Stream> stream) {
    return Wrapper() ? Wrapper()(std::move(stream)) : std::move(stream);
}
} // namespace

std::unique_ptr<Stream> OpenStream(const std::string& path, DiskFile::Mode mode) {
    auto file = std::make_unique<DiskFile>();
    file->Open(path, mode);
    return Wrapped(std::move(file));
}

std::unique_ptr<Stream> OpenMappedStream(const std::string& path) {
    auto file = std::make_unique<DiskFile>();
    file->Open(path, DiskFile::Mode::read);
    // Mapped while it is still at hand as a DiskFile; after wrapping only the Stream interface is
    // left.
    file->MapForReading();
    return Wrapped(std::move(file));
}

std::unique_ptr<Stream> AttachStream(int fd, const std::string& path, bool writable) {
    // fd is the stream's from the call on: closed here when no stream can be
    // made, else by the stream (Attach, or the stream's end when the wrapper fails).
    std::unique_ptr<DiskFile> file;
    try {
        file = std::make_unique<DiskFile>();
    } catch (...) {
        platform::CloseDescriptor(fd);
        throw;
    }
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

// Costs next to nothing when no recorder is set. A set one runs inside the call, before the caller
// goes on.
void RecordFileCall(FileCall::Kind kind, const std::string& path, const std::string& to) {
    if (Recorder())
        Recorder()(FileCall{kind, path, to});
}

// Returns the former wrapper so that the caller can put it back. Streams that are already open
// keep the wrapping they were given.
StreamWrapper SetStreamWrapper(StreamWrapper wrapper) {
    StreamWrapper previous = std::move(Wrapper());
    Wrapper() = std::move(wrapper);
    return previous;
}

std::unique_ptr<TextFile> OpenTextFile(const std::string& path, DiskFile::Mode mode) {
    return std::make_unique<TextFile>(OpenStream(path, mode));
}

} // namespace base
