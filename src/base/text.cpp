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
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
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
    const void* zero = std::memchr(p, 0, n);
    return std::string(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : n);
}

std::string NameCodeText(uint32_t code) {
    return FieldText(&code, 4);
}

std::string HexText(uint32_t value, bool padded) {
    return Format(padded ? "%08X" : "%X", value);
}

} // namespace base
