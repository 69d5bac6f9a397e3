#pragma once
// Random-access byte streams: the disk file, the growable memory file and the
// line-oriented text file, with the one error type they all raise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace base {

// A position argument of this value stands for the stream's current position.
inline constexpr uint32_t kCurrentPosition = 0xFFFFFFFFu;

class FileException : public std::runtime_error {
public:
    enum class Cause {
        generic,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        diskFull,
        endOfFile,
        outOfMemory,
    };

    FileException(Cause cause, int osError, std::string path);
    // With a cause text of its own, such as "is a FIFO".
    FileException(Cause cause, int osError, std::string path, std::string causeText);

    Cause GetCause() const { return cause_; }
    int GetOsError() const { return osError_; }
    const std::string& GetPath() const { return path_; }
    // A short phrase naming the cause, such as "permission denied" or "disk full".
    std::string CauseText() const;

    // The error of a failed system call on path. A missing file whose folder
    // is missing too says so.
    static FileException FromErrno(int error, const std::string& path);

private:
    Cause cause_;
    int osError_;
    std::string path_;
    std::string causeText_;
};

// Why a file of this type cannot be read or written as a file of bytes
// ("is a folder", "is a FIFO", ...); empty for a regular file.
std::string FileTypeRefusal(unsigned mode);

enum class SeekFrom { begin, current, end };

class MemFile;
class FileView;

// How DiskFile::CopyFrom copies bytes from one file into another: written by
// the caller, copied inside the system (copy_file_range), or shared as a
// reflink where the file system keeps the same blocks for both files.
enum class CopyMethod { write, copyRange, reflink };

class Stream {
public:
    virtual ~Stream() = default;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual uint64_t Seek(int64_t offset, SeekFrom from) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual uint64_t GetLength() const = 0;
    virtual void SetLength(uint64_t length) = 0;
    // Reads up to count bytes and returns how many were read (0 at the end).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes all count bytes or raises FileException.
    virtual void Write(const void* buffer, size_t count) = 0;
    // Pushes written bytes to their final place (for a disk file: to the disk).
    virtual void Flush() = 0;
    // Closes the stream; raises when the last bytes cannot be written.
    virtual void Close() = 0;
    // Closes without flushing and without raising.
    virtual void Abort() = 0;
    // The memory file behind this stream, for direct buffer access; none for others.
    virtual MemFile* AsMemFile() { return nullptr; }
    // The descriptor of the open file behind this stream, -1 when there is none.
    virtual int GetDescriptor() const { return -1; }
    // The mapped bytes of the file behind this stream, when they are mapped.
    virtual std::shared_ptr<FileView> GetView() const { return nullptr; }
    // Makes the count bytes at the current position a copy of source's
    // bytes from sourcePosition without passing them through this program's
    // memory, where the system can in a way no less than least, and moves
    // past them; CopyMethod::write, with nothing to count on, where it
    // cannot: the caller then writes the bytes itself. A caller that holds
    // the bytes in memory asks for a reflink at least: a copy inside the
    // system is slower than writing them (ext4). Raises as Write does.
    virtual CopyMethod CopyFrom(Stream& source, uint64_t sourcePosition, uint64_t count,
                                CopyMethod least = CopyMethod::copyRange) {
        (void)source, (void)sourcePosition, (void)count, (void)least;
        return CopyMethod::write;
    }

    const std::string& GetFilePath() const { return path_; }

    uint64_t SeekToBegin() { return Seek(0, SeekFrom::begin); }
    uint64_t SeekToEnd() { return Seek(0, SeekFrom::end); }

    // The last error this stream raised, so that an operation that turned it
    // into false can still tell the user why; none when it raised nothing.
    virtual const FileException* GetLastError() const {
        return lastError_ ? &*lastError_ : nullptr;
    }
    // Records error as the last one and raises it.
    [[noreturn]] void Raise(const FileException& error) const;

protected:
    std::string path_;

private:
    mutable std::optional<FileException> lastError_;
};

// A file on disk. Small reads come from a read-ahead buffer and small writes
// are gathered, so that walking a file in small steps costs few system calls;
// Close or Flush hands on what is gathered and raises when that fails.
class DiskFile : public Stream {
public:
    enum class Mode {
        read,            // existing file, reading only
        readWrite,       // existing file, reading and writing
        createReadWrite, // created, or emptied when it exists
        createWrite,     // created, or emptied when it exists; writing only
    };

    DiskFile() = default;
    ~DiskFile() override;

    // Opens or raises FileException. Only a regular file is opened: a folder,
    // a FIFO, a device or a socket is refused, without waiting for a FIFO's
    // other end.
    void Open(const std::string& path, Mode mode);
    // Takes over an open descriptor of a regular file, in every case: one
    // that cannot be attached is closed.
    void Attach(int fd, const std::string& path, bool writable);
    bool IsOpen() const { return fd_ >= 0; }
    // A file open for reading only: its bytes are mapped (FileView) where the
    // system allows, and reads take them from there.
    void MapForReading();

    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    void SetLength(uint64_t length) override;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    void Flush() override;
    void Close() override;
    void Abort() override;
    int GetDescriptor() const override { return fd_; }
    std::shared_ptr<FileView> GetView() const override { return view_; }
    // From another disk file: whole blocks at block-aligned offsets as a
    // reflink (FICLONERANGE), the rest by copy_file_range; on Windows never.
    CopyMethod CopyFrom(Stream& source, uint64_t sourcePosition, uint64_t count,
                        CopyMethod least = CopyMethod::copyRange) override;
    // Whether CopyFrom copies at all on this system: where it never does
    // (Windows), a caller keeps no source open for it, as Windows replaces
    // no file that a handle holds open.
    static bool CopiesBetweenFiles();
    // The most CopyFrom may use from now on (CopyMethod::reflink, the
    // default, lets it use all), so that tests take each way.
    static void SetCopyMethodForTesting(CopyMethod most);

private:
    static constexpr size_t kBufferSize = 65536;
    // Reads of at least this many bytes go straight into the caller's memory.
    static constexpr size_t kDirectReadSize = 4096;
    enum class BufferState { none, reading, writing };

    void FlushWriteBuffer();
    void WriteAt(const uint8_t* in, size_t count, uint64_t at);
    size_t ReadAt(uint8_t* out, size_t count, uint64_t at);
    void RequireOpen() const;

    int fd_ = -1;
    bool writable_ = false;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    // One buffer serves either reads ahead or gathered writes, never both.
    std::unique_ptr<uint8_t[]> buffer_;
    BufferState bufferState_ = BufferState::none;
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
    uint64_t lastReadEnd_ = 0;
    std::shared_ptr<FileView> view_;
};

// A growable file in memory. Its storage is page-aligned from 64 KiB on; from
// 1 MiB on it is a mapping of its own that asks for huge pages and grows
// without copying, so that a large image costs few page faults and hardly more
// memory than its bytes.
class MemFile : public Stream {
public:
    explicit MemFile(size_t growBytes = 1024);
    ~MemFile() override;

    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetPosition() const override { return position_; }
    uint64_t GetLength() const override { return length_; }
    void SetLength(uint64_t length) override;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    void Flush() override {}
    void Close() override {}
    void Abort() override {}
    MemFile* AsMemFile() override { return this; }

    // Direct access to the bytes 0 .. GetLength() - 1.
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    // Makes bytes position .. position + count - 1 part of the file (the file
    // grows when needed; a gap before position holds zero, the range itself
    // is the caller's to fill) and returns where they start, for writing
    // straight into the buffer. The position does not move.
    uint8_t* WritableRange(uint64_t position, size_t count);
    // Makes this file, empty until now, the count bytes of source from
    // position without copying them, where source's bytes are mapped: the
    // file's storage is then that part of the view (a byte written lands in a
    // private copy of its page, and growing copies the bytes into storage of
    // the file's own). Source's position moves past them, the file's to its
    // end. False, with nothing changed, where source has no view or the
    // bytes lie outside it.
    bool ShareFrom(Stream& source, uint64_t position, size_t count);
    size_t GetGrowBytes() const { return growBytes_; }
    // The bytes the file can hold before its storage must grow, in steps of
    // the grow size (a mapping may hold a little more).
    size_t GetCapacity() const { return capacity_; }

    // Makes every growth beyond the given number of bytes of storage fail as an
    // allocation failure would. 0 lifts the limit. For tests of exhausted memory.
    static void SetGrowthLimitForTesting(size_t bytes);

private:
    void Reserve(uint64_t length);
    // Gives the file storage for capacity bytes, keeping its first length_ bytes.
    void Resize(size_t capacity);
    void Release();

    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t mapped_ = 0;              // length of the mapping; 0 while the bytes are on the heap
    std::shared_ptr<FileView> view_; // the view the bytes lie in, when shared
    size_t growBytes_;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
};

// A text file over a stream: ReadString returns lines without their line end
// (a CR before the LF is dropped), WriteString writes every LF as CR LF.
class TextFile {
public:
    explicit TextFile(std::unique_ptr<Stream> stream);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // False at the end of the file.
    bool ReadString(std::string& line);
    void WriteString(const std::string& text);
    void Close();
    void Abort();
    Stream& GetStream() { return *stream_; }

private:
    void FlushWrites();

    std::unique_ptr<Stream> stream_;
    std::vector<char> readBuffer_;
    size_t readPos_ = 0;
    size_t readEnd_ = 0;
    std::string writeBuffer_;
};

// Every disk file the program opens goes through these functions, and every
// stream they make passes through the installed wrapper, so that tests can
// put a stream of their own around it (one that fails at a chosen step, say).
std::unique_ptr<Stream> OpenStream(const std::string& path, DiskFile::Mode mode);
// The stream over an open descriptor of a regular file, which it takes over
// whatever happens: the caller never closes it afterwards.
std::unique_ptr<Stream> AttachStream(int fd, const std::string& path, bool writable);
// Opens an existing file for reading as OpenStream does, its bytes mapped
// where the system allows (DiskFile::MapForReading).
std::unique_ptr<Stream> OpenMappedStream(const std::string& path);
using StreamWrapper = std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream>)>;
// Installs a wrapper and returns the previous one; an empty function removes it.
StreamWrapper SetStreamWrapper(StreamWrapper wrapper);

// For tests: the calls that make written bytes or names durable, or that move
// names, told to a recorder as they succeed (the bytes themselves are seen by
// a stream wrapper). Without a recorder nothing is told.
struct FileCall {
    enum class Kind {
        syncFile,   // path: the stream's path
        syncFolder, // path: the folder
        link,       // an unnamed file (path: its stream's path) given the name to
        rename,     // path renamed to to
        unlink,     // path removed
    };
    Kind kind;
    std::string path;
    std::string to;
};
void SetFileCallRecorderForTesting(std::function<void(const FileCall&)> recorder);
void RecordFileCall(FileCall::Kind kind, const std::string& path, const std::string& to = {});

// Opens a text file through OpenStream.
std::unique_ptr<TextFile> OpenTextFile(const std::string& path, DiskFile::Mode mode);

} // namespace base
