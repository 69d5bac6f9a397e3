/*
 * Converts between UTF-8 and UTF-16 in two passes: the first asks for the length, the second fills
 * a buffer of that size. Empty texts and those longer than INT_MAX give an empty result.
 */
#include "win32/text.h"

#include <windows.h>

#include <climits>
#include <cwchar>

namespace win32 {

std::wstring Widen(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    // One bad byte fails the strict decoding, and then the whole text is read byte by byte: a lone
    // E9 becomes U+00E9, the same letter that the valid pair C3 A9 decodes to.
    if (length <= 0) {
        std::wstring latin1;
        latin1.reserve(text.size());
        for (unsigned char c : text)
            latin1.push_back(static_cast<wchar_t>(c));
        return latin1;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string Narrow(const wchar_t* text) {
    return text ? Narrow(std::wstring(text)) : std::string();
}

} // namespace win32
