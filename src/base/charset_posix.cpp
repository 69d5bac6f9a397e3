#include "base/charset.h"

#include <cerrno>
#include <iconv.h>

namespace base {

CharsetConversion ConvertToUtf8(const std::string& charset, const std::string& in, std::string& out,
                                size_t& badOffset) {
    iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return CharsetConversion::unknown;
    out.clear();
    // Single-byte sets come to at most 3 bytes a character in UTF-8; the
    // buffer grows where a set needs more.
    out.resize(in.size() * 3 + 16);
    char* from = const_cast<char*>(in.data());
    size_t fromLeft = in.size();
    size_t written = 0;
    CharsetConversion result = CharsetConversion::done;
    while (fromLeft > 0) {
        char* to = out.data() + written;
        size_t toLeft = out.size() - written;
        const size_t n = ::iconv(cd, &from, &fromLeft, &to, &toLeft);
        written = out.size() - toLeft;
        if (n != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ, or EINVAL for a sequence cut off at the end.
        badOffset = static_cast<size_t>(from - in.data());
        result = CharsetConversion::invalid;
        break;
    }
    ::iconv_close(cd);
    out.resize(written);
    return result;
}

} // namespace base
