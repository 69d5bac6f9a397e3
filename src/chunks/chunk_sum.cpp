// The word sum of the chunk checksum. The vector forms swap each word's bytes
// with one byte shuffle (two half-word shuffles and shifts on SSE2) and keep
// several sums in flight; 2^32 wraps the same in every lane, so the lanes
// are added at the end.

#include "chunks/chunk_sum.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_CHUNK_SUM_X86 1
#endif

#include "base/kernel_choice.h"

namespace chunk_sum {

namespace {

uint32_t SumScalar(const uint8_t* p, size_t count) {
    // Four running sums, so that the additions do not wait for each other.
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        uint32_t w[4];
        std::memcpy(w, p, 16);
        s0 += __builtin_bswap32(w[0]);
        s1 += __builtin_bswap32(w[1]);
        s2 += __builtin_bswap32(w[2]);
        s3 += __builtin_bswap32(w[3]);
    }
    for (; i < count; ++i, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        s0 += __builtin_bswap32(w);
    }
    return s0 + s1 + s2 + s3;
}

#ifdef KEL_CHUNK_SUM_X86

__attribute__((target("sse2"))) inline __m128i SwapWords128(__m128i v) {
    // Half-words swapped in each word, then bytes in each half-word.
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

__attribute__((target("sse2"))) inline uint32_t AddLanes128(__m128i s) {
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("sse2"))) uint32_t SumSse2(const uint8_t* p, size_t count) {
    __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
    size_t i = 0;
    for (; i + 16 <= count; i += 16, p += 64) {
        const __m128i* v = reinterpret_cast<const __m128i*>(p);
        s0 = _mm_add_epi32(s0, SwapWords128(_mm_loadu_si128(v)));
        s1 = _mm_add_epi32(s1, SwapWords128(_mm_loadu_si128(v + 1)));
        s2 = _mm_add_epi32(s2, SwapWords128(_mm_loadu_si128(v + 2)));
        s3 = _mm_add_epi32(s3, SwapWords128(_mm_loadu_si128(v + 3)));
    }
    uint32_t sum = AddLanes128(_mm_add_epi32(_mm_add_epi32(s0, s1), _mm_add_epi32(s2, s3)));
    return sum + SumScalar(p, count - i);
}

__attribute__((target("avx2"))) uint32_t SumAvx2(const uint8_t* p, size_t count) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                          2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    size_t i = 0;
    for (; i + 32 <= count; i += 32, p += 128) {
        const __m256i* v = reinterpret_cast<const __m256i*>(p);
        s0 = _mm256_add_epi32(s0, _mm256_shuffle_epi8(_mm256_loadu_si256(v), swap));
        s1 = _mm256_add_epi32(s1, _mm256_shuffle_epi8(_mm256_loadu_si256(v + 1), swap));
        s2 = _mm256_add_epi32(s2, _mm256_shuffle_epi8(_mm256_loadu_si256(v + 2), swap));
        s3 = _mm256_add_epi32(s3, _mm256_shuffle_epi8(_mm256_loadu_si256(v + 3), swap));
    }
    __m256i s = _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(h));
    // Leaves the upper register halves clean, so that the SSE code around
    // (the rest of the program) pays no state transition.
    _mm256_zeroupper();
    return sum + SumScalar(p, count - i);
}

bool CpuHas(Kernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
    case Kernel::avx2:
        return __builtin_cpu_supports("avx2");
    case Kernel::sse2:
        return __builtin_cpu_supports("sse2");
    case Kernel::scalar:
        break;
    }
    return true;
}

#else

uint32_t SumSse2(const uint8_t* p, size_t count) {
    return SumScalar(p, count);
}
uint32_t SumAvx2(const uint8_t* p, size_t count) {
    return SumScalar(p, count);
}
bool CpuHas(Kernel kernel) {
    return kernel == Kernel::scalar;
}

#endif

constinit base::KernelChoice<Kernel, Kernel::avx2, Kernel::sse2, Kernel::scalar> choice(CpuHas);

} // namespace

uint32_t SumWordsBE(const uint8_t* bytes, size_t count) {
    switch (choice.Active()) {
    case Kernel::avx2:
        return SumAvx2(bytes, count);
    case Kernel::sse2:
        return SumSse2(bytes, count);
    case Kernel::scalar:
        break;
    }
    return SumScalar(bytes, count);
}

bool KernelSupported(Kernel kernel) {
    return CpuHas(kernel);
}

Kernel BestKernel() {
    return choice.Best();
}

Kernel ActiveKernel() {
    return choice.Active();
}

bool SelectKernelForTesting(Kernel kernel) {
    return choice.Select(kernel);
}

} // namespace chunk_sum
