#pragma once
// What the portable parts of base/ ask of the platform halves (the files
// name_posix.cpp, name_win32.cpp, name_wasm.cpp and name_none.cpp beside them;
// the build takes the halves of the platform it builds for). Not for use
// above base/.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/stream.h"

namespace base::platform {

// Path syntax: the characters that separate folders ("/", or "/\\" on
// Windows), and the length of the drive part at the start of a path ("C:",
// "\\\\server\\share"; always 0 on POSIX).
const char* PathSeparators();
size_t DriveLength(const std::string& path);
// The characters a plain file name may not hold besides the separators.
const char* ForbiddenNameChars();

// Whether the folder of a missing file is missing too.
bool IsMissingFolder(const std::string& folder);

// The memory file's storage is the halves' own: MemFile::Resize and
// MemFile::Release are defined there.

// The error of a failed allocation of a stream's storage.
FileException OutOfMemory(const std::string& path);

// The disk stream's descriptors. The portable DiskFile opens, attaches,
// flushes, closes and aborts through these; each half supplies them. Errors
// are numbers as the write policy's primitives give them (ErrorOf in
// write_policy_primitives.h names them).
//
// Opens the regular file at path as mode says, or raises: a folder, a FIFO, a
// device or a socket is refused without waiting for a FIFO's other end.
int OpenDescriptor(const std::string& path, DiskFile::Mode mode);
// The length of the regular file open at fd; false with why it is none
// (refusal, or the error of the query).
bool RegularFileLength(int fd, uint64_t& length, std::string& refusal, int& error);
// Puts the bytes written through fd on the disk and tells a recorder of it
// (FileCall::Kind::syncFile, path), in one step, so that a recorder sees the
// flushes that were made. 0 or the error.
int SyncDescriptor(int fd, bool writable, const std::string& path);
// 0 or the error of closing fd, which is closed either way.
int CloseDescriptor(int fd);

} // namespace base::platform
