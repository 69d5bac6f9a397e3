#pragma once
// The system calls of the POSIX halves that are Linux's own or that the
// browser's file system (emscripten's) does not do as POSIX says: the status
// of an open file, the renames that replace nothing or exchange two files,
// the rename that replaces a file, copies inside the system and reflinks, the writeback hint,
// extended attributes, the random bytes, mappings that grow in place. Each fails as POSIX calls
// fail (-1 with errno) and, where the system has no such call (the browser), with the errno of a
// kernel or file system without it (ENOSYS, EOPNOTSUPP), so that the callers take the route they
// take there. Not for use above base/.

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace base::platform {

// fstat(2): the file open at fd, whatever name it has now or none.
int StatOpen(int fd, struct stat* st);

// rename(2); one that leaves a file at to in place (EEXIST), and one that
// exchanges the two files.
int Rename(const char* from, const char* to);
int RenameNoReplace(const char* from, const char* to);
int RenameExchange(const char* from, const char* to);

// Shares length bytes of the file open at from, at fromOffset, into the file
// open at to, at toOffset (FICLONERANGE): whole blocks of one file system.
int CloneRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length);
// copy_file_range(2).
ssize_t CopyRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count);
// Starts writing the file's dirty pages out without waiting (a hint only).
void StartWriteback(int fd);

// Extended attributes of a path (its link not followed) and of an open file.
ssize_t ListAttributes(const char* path, char* names, size_t size);
ssize_t GetAttribute(const char* path, const char* name, void* value, size_t size);
int SetAttribute(int fd, const char* name, const void* value, size_t size);
int RemoveAttribute(int fd, const char* name);

// Fills count bytes from the system's random source; false when it has none.
bool RandomBytes(void* bytes, size_t count);

// Whether the memory file's storage is kept in mappings that grow in place
// (mremap); where not, it is heap blocks that grow by a copy.
bool GrowsMappings();
// mremap(2) with MREMAP_MAYMOVE; MAP_FAILED on failure.
void* GrowMapping(void* data, size_t length, size_t newLength);

} // namespace base::platform
