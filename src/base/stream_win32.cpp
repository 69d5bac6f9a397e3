// The Win32 half of the streams: file handles of CreateFileW, held as C
// run-time descriptors (_open_osfhandle) so that the stream's interface is the
// same on both platforms, and the memory file's storage on the heap (or in a
// file view, shared).

#include "base/stream.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

#include "base/file_view.h"
#include "base/native_win32.h"
#include "base/platform.h"
#include "base/result.h"

namespace base {

namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Why a handle of this type cannot be a file of bytes; empty for a disk file.
std::string HandleTypeRefusal(HANDLE handle) {
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(handle, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return "is a folder";
        return {};
    }
    case FILE_TYPE_PIPE:
        return "is a FIFO";
    case FILE_TYPE_CHAR:
        return "is a device";
    default:
        return "is not a regular file";
    }
}

} // namespace

namespace platform {

bool IsMissingFolder(const std::string& folder) {
    if (::GetFileAttributesW(win32::WidePath(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace platform

// ---------------------------------------------------------------------------
// DiskFile

int platform::OpenDescriptor(const std::string& path, DiskFile::Mode mode) {
    using Mode = DiskFile::Mode;
    // A device name opens the device wherever it stands, a serial port
    // included: it is refused before anything is opened.
    if (win32::IsDeviceName(path))
        throw FileException(FileException::Cause::invalidFile, 0, path, "is a device");
    const std::wstring wide = win32::WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileException(FileException::Cause::badPath, EISDIR, path, "is a folder");
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case Mode::read:
        break;
    case Mode::readWrite:
        access |= GENERIC_WRITE;
        break;
    case Mode::createReadWrite:
        access |= GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    case Mode::createWrite:
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    }
    // Shared as a POSIX file is: others may read, write, rename or remove it.
    HANDLE handle =
        ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw win32::ErrorOf(::GetLastError(), path);
    if (std::string refusal = HandleTypeRefusal(handle); !refusal.empty()) {
        ::CloseHandle(handle);
        throw FileException(FileException::Cause::invalidFile, 0, path, refusal);
    }
    // Emptied as O_TRUNC does, keeping the file's attributes and streams.
    if (disposition == OPEN_ALWAYS) {
        FILE_END_OF_FILE_INFO end{};
        if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            throw win32::ErrorOf(error, path);
        }
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                     _O_BINARY | (mode == Mode::read ? _O_RDONLY : 0));
    if (fd < 0) {
        ::CloseHandle(handle);
        throw FileException(FileException::Cause::tooManyOpenFiles, EMFILE, path);
    }
    return fd;
}

bool platform::RegularFileLength(int fd, uint64_t& length, std::string& refusal, int& error) {
    HANDLE handle = HandleOf(fd);
    LARGE_INTEGER size{};
    error = 0;
    refusal = handle == INVALID_HANDLE_VALUE ? "is not a file" : HandleTypeRefusal(handle);
    if (refusal.empty() && !::GetFileSizeEx(handle, &size))
        refusal = "is not a regular file";
    length = static_cast<uint64_t>(size.QuadPart);
    return refusal.empty();
}

// A handle open for reading only has nothing of its own to flush, and
// FlushFileBuffers refuses it.
int platform::SyncDescriptor(int fd, bool writable, const std::string& path) {
    if (!writable)
        return 0;
    return ::FlushFileBuffers(HandleOf(fd)) ? (RecordFileCall(FileCall::Kind::syncFile, path), 0)
                                            : -static_cast<int>(::GetLastError());
}

int platform::CloseDescriptor(int fd) {
    return ::_close(fd) != 0 ? errno : 0;
}

// Windows has no copy between files at chosen offsets that the write policy
// could use here: the caller writes the bytes.
CopyMethod DiskFile::CopyFrom(Stream&, uint64_t, uint64_t, CopyMethod) {
    return CopyMethod::write;
}

bool DiskFile::CopiesBetweenFiles() {
    return false;
}

void DiskFile::SetCopyMethodForTesting(CopyMethod) {}

namespace {

// One call moves at most this much, well inside a DWORD.
constexpr size_t kMaxTransfer = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

} // namespace

void DiskFile::WriteAt(const uint8_t* in, size_t count, uint64_t at) {
    HANDLE handle = HandleOf(fd_);
    size_t done = 0;
    bool touched = false;
    while (done < count) {
        OVERLAPPED where = At(at + done);
        DWORD n = 0;
        const auto step = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!::WriteFile(handle, in + done, step, &n, &where)) {
            const DWORD error = ::GetLastError();
            // Bytes of a view past the end of a shortened file (which Wine
            // calls an invalid buffer): once touched they read as zeros, and
            // the view says why they are wrong.
            if ((error == ERROR_NOACCESS || error == ERROR_INVALID_USER_BUFFER) && !touched &&
                TouchViewBytes(in + done, count - done)) {
                touched = true;
                continue;
            }
            Raise(win32::ErrorOf(error, path_));
        }
        if (n == 0)
            Raise(FileException(FileException::Cause::diskFull, ENOSPC, path_));
        done += n;
    }
}

size_t DiskFile::ReadAt(uint8_t* out, size_t count, uint64_t at) {
    HANDLE handle = HandleOf(fd_);
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = At(at + done);
        DWORD n = 0;
        const auto step = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!::ReadFile(handle, out + done, step, &n, &where)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            Raise(win32::ErrorOf(error, path_));
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void DiskFile::SetLength(uint64_t length) {
    RequireOpen();
    FlushWriteBuffer();
    bufferState_ = BufferState::none;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end, sizeof end))
        Raise(win32::ErrorOf(::GetLastError(), path_));
    length_ = length;
}

// ---------------------------------------------------------------------------
// MemFile storage: heap blocks, grown by the heap in place where it can.

void MemFile::Release() {
    if (view_)
        view_.reset();
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = 0;
}

void MemFile::Resize(size_t capacity) {
    // Bytes shared from a view move into a heap block of their own.
    if (view_) {
        void* fresh = std::malloc(std::max<size_t>(capacity, 1));
        if (!fresh)
            Raise(platform::OutOfMemory(path_));
        std::memcpy(fresh, data_, static_cast<size_t>(length_));
        Release();
        data_ = static_cast<uint8_t*>(fresh);
        capacity_ = capacity;
        return;
    }
    // Storage never shrinks; realloc keeps the bytes, and the old block when
    // it fails.
    void* fresh = std::realloc(data_, std::max<size_t>(capacity, 1));
    if (!fresh)
        Raise(platform::OutOfMemory(path_));
    data_ = static_cast<uint8_t*>(fresh);
    capacity_ = capacity;
}

} // namespace base
