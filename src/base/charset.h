#pragma once
// Text in a named character set turned into UTF-8 by the system's own
// converter (iconv on POSIX systems, the code pages of Windows).

#include <cstddef>
#include <string>

namespace base {

enum class CharsetConversion {
    done,
    unknown, // the system converts no character set of that name
    invalid, // the bytes at the offset given are no character of the set
};

// in, of the character set named charset (as a PO header names it:
// "ISO-8859-15", "CP1252", "windows-1250", ...), as UTF-8 in out. On
// invalid, badOffset is where the first byte that is not of the set stands.
CharsetConversion ConvertToUtf8(const std::string& charset, const std::string& in, std::string& out,
                                size_t& badOffset);

} // namespace base
