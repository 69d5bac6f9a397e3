#pragma once
// The bytes of a file opened for reading, mapped into memory instead of copied
// out of the page cache, for the commands that only read an image. Another
// program may still shorten or rewrite the file while its bytes are in use: a
// page past a new end reads as zeros instead of ending the process (the view
// is marked shortened), and the file's identity is checked after the work, so
// that such a change makes the work fail instead of passing into its results.
// POSIX and Windows map; in the browser no view is made and the bytes are read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/write_policy.h"

namespace base {

class FileView {
public:
    // The view of the length bytes of the regular file open at fd, or null
    // where none is made: an empty file, a file that is no longer length
    // bytes long, a system without mappings, every slot of views in use. The
    // view keeps a descriptor of the file of its own.
    static std::shared_ptr<FileView> Map(int fd, const std::string& path, uint64_t length);
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Private and writable: a byte written lands in a copy of its page, never
    // in the file.
    uint8_t* Data() const { return data_; }
    size_t GetLength() const { return length_; }
    const std::string& GetPath() const { return path_; }

    // Success while the file is the version that was mapped, or once the
    // view holds a copy taken while its lease held; else the failure naming
    // it, shortened (pages read as zeros) or changed by another program.
    Result CheckUnchanged() const;

    // A read lease on the file (base/file_lease.h), where this process takes
    // lease breaks and the system grants one: no program can then open the
    // file for writing or shorten it before the view has taken a copy of its
    // bytes. False, and no lease, anywhere else: the caller copies the bytes.
    bool HoldLease();
    // Puts a copy of the bytes (those written in the view too) in the place
    // of the mapping, at the same addresses, and gives the lease up; nothing
    // to do for a view that holds none. A view left without a lease before
    // its copy (the break's grace ran out) goes on checking the file.
    void TakeCopy();

    // Whether the view's bytes are those of file (the same file, any version).
    bool IsViewOf(const FileIdentity& file) const { return identity_.SameFile(file); }
    // Lets go of the file and keeps the bytes, at the same addresses, for a
    // save that puts a new file in this one's place: Windows replaces no file
    // that a view or a handle holds. The check says from then on what it said
    // at the release. Where a mapped file can be replaced (POSIX) nothing
    // changes.
    void ReleaseFile();

private:
    friend void HandleLeaseBreaks(int fd);
    FileView() = default;
    // What every mapping half does first: the view of a file that is still
    // length bytes long (and not empty, nor too long to map), its path,
    // identity and length set and nothing mapped yet; null for any other.
    static std::unique_ptr<FileView> Unmapped(int fd, const std::string& path, uint64_t length);
    void ForgetLease();

    uint8_t* data_ = nullptr;
    size_t length_ = 0;
    // The mapping halves': the none half keeps no descriptor and no slot.
    [[maybe_unused]] int fd_ = -1;
    [[maybe_unused]] int slot_ = -1;
    std::string path_;
    FileIdentity identity_;
    bool leased_ = false;
    bool copied_ = false; // the bytes are a copy taken while the file was unchanged
    // Windows': the file let go of, and what the check said then.
    [[maybe_unused]] bool released_ = false;
    Result releasedCheck_;
};

inline constexpr char kShortenedWhileReadCause[] =
    "the file was shortened by another program while it was read";
inline constexpr char kChangedWhileReadCause[] =
    "the file was changed by another program while it was read";

// Touches the bytes of size bytes at p that lie in a view, so that pages past
// the end of a shortened file become zeros (and the view is marked) before a
// system call reads them, which would fail with EFAULT instead. False when no
// byte of the range lies in a view.
bool TouchViewBytes(const void* p, size_t size);

} // namespace base
