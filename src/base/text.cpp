/*
 * Turns printf arguments, four-byte codes and raw fields into strings, and encodes and decodes
 * UTF-8. Codes shorter than four characters are padded with zero bytes going in and cut at the
 * first zero coming out, so both directions agree. The functions share no state.
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace base {

std::string Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    // n leaves out the terminating zero: 255 characters still fit in small, while 256 need the
    // second pass with a 257-byte buffer.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        out.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

uint32_t NameCodeOf(const char* name4) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Stops at the terminator, so a name shorter than four characters is never read past its end.
    for (int i = 0; i < 4 && name4[i] != 0; ++i)
        bytes[i] = static_cast<uint8_t>(name4[i]);
    uint32_t code;
    std::memcpy(&code, bytes, 4);
    return code;
}

bool NameEquals(uint32_t code, const char* name) {
    return code == NameCodeOf(name);
}

std::string FieldText(const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    // The search is bounded by n, so a field filled to its last byte needs no terminator.
    const void* zero = std::memchr(p, 0, n);
    return std::string(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : n);
}

std::string NameCodeText(uint32_t code) {
    return FieldText(&code, 4);
}

std::string HexText(uint32_t value, bool padded) {
    return Format(padded ? "%08X" : "%X", value);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// at must lie below bytes.size(). On false, cp and length may already have been changed.
bool DecodeUtf8(const std::string& bytes, size_t at, uint32_t& cp, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t b = byte(at);
    if (b < 0x80) {
        cp = b;
        length = 1;
        return true;
    }
    // These bounds apply to the second byte alone. After E0 it starts at A0, giving U+0800 as the
    // lowest value; after ED it ends at 9F, giving U+D7FF, just below the surrogates.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    if (at + length > bytes.size())
        return false;
    for (size_t i = 1; i < length; ++i) {
        uint8_t c = byte(at + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return false;
        // E2 82 AC runs 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes)
        AppendUtf8(text, c);
    return text;
}

std::string WithoutMnemonics(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The increment steps past the ampersand, so the character after it is copied unexamined:
        // "a&&b" gives "a&b". An ampersand at the very end is dropped.
        if (text[i] == '&' && ++i == text.size())
            break;
        out += text[i];
    }
    return out;
}

} // namespace base
