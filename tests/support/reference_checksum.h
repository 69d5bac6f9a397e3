#pragma once
// The image checksum exactly as the algorithm is written: the register fed one
// bit at a time. Tests and benchmarks hold the fast form against it.

#include <cstddef>
#include <cstdint>

namespace test {

inline uint32_t BitwiseImageChecksum(const uint8_t* bytes, size_t length) {
    uint32_t r = 0x5A197B2D;
    auto feed = [&r](uint32_t d) {
        uint32_t e = ~d;
        for (int i = 0; i < 32; ++i) {
            uint32_t c = r >> 31;
            r = (r << 1) | (e >> 31);
            e <<= 1;
            if (c)
                r ^= 0x20497E95;
        }
    };
    for (size_t b = 1; b < length / 64; ++b) {
        const uint8_t* p = bytes + 64 * b;
        feed((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[32]} << 8) | p[33]);
    }
    feed(0xFFFFFFFF);
    feed(0);
    return r ^ 0x17CA6089;
}

} // namespace test
