#pragma once
// printf-style formatting, byte-order helpers and the small text helpers that
// turn fixed-width image fields into texts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// MinGW's printf archetype is the Microsoft one; the C99 one is gnu_printf.
#ifdef __MINGW32__
#define KEL_PRINTF_FORMAT gnu_printf
#else
#define KEL_PRINTF_FORMAT printf
#endif
std::string Format(const char* format, ...) __attribute__((format(KEL_PRINTF_FORMAT, 1, 2)));

inline uint32_t SwapBytes32(uint32_t v) {
    return __builtin_bswap32(v);
}
inline uint16_t SwapBytes16(uint16_t v) {
    return __builtin_bswap16(v);
}

inline uint32_t ReadU32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t ReadU16BE(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline int32_t ReadI32BE(const uint8_t* p) {
    return static_cast<int32_t>(ReadU32BE(p));
}
inline void WriteU32BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void WriteU16BE(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A name code holds the four name bytes exactly as stored (memory order).
uint32_t NameCodeOf(const char* name4);
// True when the four bytes of code equal the first four bytes of name
// ("LDB" compares with its terminating zero byte).
bool NameEquals(uint32_t code, const char* name);
// The text of an n-byte field, cut at its first zero byte.
std::string FieldText(const void* bytes, size_t n);
std::string NameCodeText(uint32_t code);
// Upper-case hexadecimal: "%08X" when padded, "%X" otherwise.
std::string HexText(uint32_t value, bool padded);

// The value of a hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, uint32_t code);
// The code point of the UTF-8 sequence at text[at] and its length in bytes;
// false for an ill-formed one (overlong forms, surrogates and code points
// beyond U+10FFFF included).
bool DecodeUtf8(const std::string& text, size_t at, uint32_t& code, size_t& length);
// Single-byte text as UTF-8: every byte stands for the code point of its
// value, so 0x80 to 0xFF read as Latin-1.
std::string Latin1ToUtf8(const std::string& bytes);

// A menu or control text with "&" mnemonics as it shows without them: "&&"
// becomes "&", a single "&" is dropped.
std::string WithoutMnemonics(const std::string& text);

} // namespace base
