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

} // namespace base::platform
