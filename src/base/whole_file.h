#pragma once
// Reading a small file whole: the text files the program takes in (strings,
// PO and CSV files) are read at once, and one far larger than any of them can
// be is refused before it fills memory.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace base {

// The bytes of the file at path in text. A file over limit bytes fails with
// the cause "larger than N MiB, " and beyond, said of path; so does an
// allocation failure, since only the reader knows which of several files it
// was reading.
Result ReadWholeFile(const std::string& path, std::string& text, size_t limit, const char* beyond);

} // namespace base
