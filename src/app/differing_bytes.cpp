#include "app/differing_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// memcmp compares a stretch of this many bytes at a time; a stretch that
// differs is then counted.
constexpr size_t kStretch = 4096;

// The bytes that differ in n bytes, n at most kStretch.
uint64_t CountInStretch(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t equal = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Each byte lane counts the equal bytes of its column; 128 steps at most
    // before the lanes are summed, so that none passes 255.
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const size_t end = i + std::min<size_t>((n - i) / 16, 128) * 16;
        __m128i lanes = zero;
        for (; i < end; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, y));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        equal += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        equal += a[i] == b[i];
    return n - equal;
}

} // namespace

DifferingBytes CountDifferingBytes(const uint8_t* a, const uint8_t* b, uint64_t length) {
    DifferingBytes d;
    for (uint64_t at = 0; at < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStretch, length - at));
        if (std::memcmp(a + at, b + at, n) != 0) {
            if (d.count == 0)
                d.first = at + static_cast<uint64_t>(
                                   std::mismatch(a + at, a + at + n, b + at).first - (a + at));
            d.count += CountInStretch(a + at, b + at, n);
        }
        at += n;
    }
    return d;
}
