#pragma once
// The image checksum exactly as the algorithm is written: the register fed one
// bit at a time. Tests and benchmarks hold the fast forms against it.

#include <cstddef>
#include <cstdint>

namespace test {

// The register r after feeding the word d.
inline uint32_t BitwiseFeed(uint32_t r, uint32_t d) {
    uint32_t e = ~d;
    for (int i = 0; i < 32; ++i) {
        uint32_t c = r >> 31;
        r = (r << 1) | (e >> 31);
        e <<= 1;
        if (c)
            r ^= 0x20497E95;
    }
    return r;
}

// The register r after feeding the word of each of count 64-byte blocks.
inline uint32_t BitwiseFeedBlocks(uint32_t r, const uint8_t* bytes, size_t count) {
    for (size_t b = 0; b < count; ++b) {
        const uint8_t* p = bytes + 64 * b;
        r = BitwiseFeed(r, (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                               (uint32_t{p[32]} << 8) | p[33]);
    }
    return r;
}

inline uint32_t BitwiseImageChecksum(const uint8_t* bytes, size_t length) {
    uint32_t r = 0x5A197B2D;
    if (length >= 128)
        r = BitwiseFeedBlocks(r, bytes + 64, length / 64 - 1);
    r = BitwiseFeed(r, 0xFFFFFFFF);
    r = BitwiseFeed(r, 0);
    return r ^ 0x17CA6089;
}

} // namespace test
