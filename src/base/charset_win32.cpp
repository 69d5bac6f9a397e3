#include "base/charset.h"

#include <windows.h>

#include <cstring>

namespace base {

namespace {

// The code pages of the names gettext tools and editors write, compared
// without case, '-' and '_'.
UINT CodePageOf(const std::string& charset) {
    std::string key;
    for (char c : charset)
        if (c != '-' && c != '_')
            key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    struct Name {
        const char* key;
        UINT codePage;
    };
    static const Name kNames[] = {
        {"utf8", CP_UTF8},   {"ascii", 20127},      {"usascii", 20127},   {"iso88591", 28591},
        {"latin1", 28591},   {"l1", 28591},         {"iso88592", 28592},  {"latin2", 28592},
        {"iso88593", 28593}, {"iso88594", 28594},   {"iso88595", 28595},  {"iso88597", 28597},
        {"iso88599", 28599}, {"latin5", 28599},     {"iso885913", 28603}, {"iso885915", 28605},
        {"latin9", 28605},   {"koi8r", 20866},      {"koi8u", 21866},     {"cp437", 437},
        {"cp850", 850},      {"cp852", 852},        {"cp866", 866},       {"cp874", 874},
        {"cp1250", 1250},    {"windows1250", 1250}, {"cp1251", 1251},     {"windows1251", 1251},
        {"cp1252", 1252},    {"windows1252", 1252}, {"cp1253", 1253},     {"windows1253", 1253},
        {"cp1254", 1254},    {"windows1254", 1254}, {"cp1255", 1255},     {"windows1255", 1255},
        {"cp1256", 1256},    {"windows1256", 1256}, {"cp1257", 1257},     {"windows1257", 1257},
        {"cp1258", 1258},    {"windows1258", 1258},
    };
    for (const Name& n : kNames)
        if (key == n.key)
            return n.codePage;
    return 0;
}

} // namespace

CharsetConversion ConvertToUtf8(const std::string& charset, const std::string& in, std::string& out,
                                size_t& badOffset) {
    const UINT codePage = CodePageOf(charset);
    if (codePage == 0 || !::IsValidCodePage(codePage))
        return CharsetConversion::unknown;
    out.clear();
    if (in.empty())
        return CharsetConversion::done;
    // Line by line, so that a byte that is not of the set is found with its
    // line: the sets named above keep LF as it is.
    std::wstring wide;
    for (size_t start = 0; start < in.size();) {
        const char* lf =
            static_cast<const char*>(std::memchr(in.data() + start, '\n', in.size() - start));
        const size_t end = lf ? static_cast<size_t>(lf - in.data()) + 1 : in.size();
        const int n = static_cast<int>(end - start);
        const int length =
            ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data() + start, n, nullptr, 0);
        if (length <= 0) {
            badOffset = start;
            return CharsetConversion::invalid;
        }
        wide.resize(static_cast<size_t>(length));
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data() + start, n, wide.data(),
                              length);
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(bytes));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data() + at, bytes, nullptr,
                              nullptr);
        start = end;
    }
    return CharsetConversion::done;
}

} // namespace base
