// The image checksum's inner loop by carry-less multiplication, on 128-bit
// (SSE4.1, PCLMUL) and 256-bit (AVX2, VPCLMULQDQ) vectors. Only these
// functions are compiled for those instruction sets, so the program still runs
// on a CPU without them; the dispatch calls them only where the CPU has them.
//
// The register after a run of words is the remainder modulo P of the run's
// bits, the register's start value standing in front of them. Every 32 bytes
// of the image give 16 bits of that run (the first two bytes of each half
// block), so 256 bytes give a 128-bit piece. Pieces are folded: an
// accumulator A standing d bits ahead of the next piece is replaced by
// A_hi·(x^(d+64) mod P) ^ A_lo·(x^d mod P), two 64 × 32-bit carry-less
// products whose sum keeps A's remainder and fits in 128 bits. Several
// accumulators are folded side by side, then merged and reduced to 32 bits.

#include "image/checksum_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_CHECKSUM_X86 1
#endif

namespace image_checksum::detail {

#ifdef KEL_CHECKSUM_X86

namespace {

// x^n mod P.
constexpr uint32_t XPowMod(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i)
        r = (r << 1) ^ ((r >> 31) != 0 ? kFeedback : 0u);
    return r;
}

constexpr size_t kPieceBytes = 256; // 4 blocks, one 128-bit piece
constexpr size_t kPieceBlocks = 4;

#define KEL_SSE_TARGET __attribute__((target("sse4.1,pclmul")))
#define KEL_AVX_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq")))

// The folding constants for a distance of d bits: x^d for the low half of an
// accumulator, x^(d+64) for its high half.
template <unsigned d> KEL_SSE_TARGET inline __m128i FoldConstants() {
    constexpr uint32_t low = XPowMod(d), high = XPowMod(d + 64);
    return _mm_set_epi64x(high, low);
}

KEL_SSE_TARGET inline __m128i Fold(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// The first two bytes of the half block at p, as the low word of a vector: a
// 4-byte load, which straddles a cache line less often than a wider one.
KEL_SSE_TARGET inline __m128i LoadHead(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// The heads of the eight half blocks of the 256 bytes at q side by side, in
// memory order, by a tree of unpacks.
KEL_SSE_TARGET inline __m128i GatherPiece(const uint8_t* q) {
    __m128i h01 = _mm_unpacklo_epi16(LoadHead(q), LoadHead(q + 32));
    __m128i h23 = _mm_unpacklo_epi16(LoadHead(q + 64), LoadHead(q + 96));
    __m128i h45 = _mm_unpacklo_epi16(LoadHead(q + 128), LoadHead(q + 160));
    __m128i h67 = _mm_unpacklo_epi16(LoadHead(q + 192), LoadHead(q + 224));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(h01, h23), _mm_unpacklo_epi32(h45, h67));
}

// A piece as a 128-bit number, first byte most significant, complemented.
KEL_SSE_TARGET inline __m128i LoadPiece(const uint8_t* q) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_xor_si128(_mm_shuffle_epi8(GatherPiece(q), reverse), _mm_set1_epi32(-1));
}

// The register's remainder of a 128-bit accumulator: its four words fed in
// order from the most significant, without complement.
KEL_SSE_TARGET inline uint32_t Reduce(__m128i a) {
    uint32_t r = static_cast<uint32_t>(_mm_extract_epi32(a, 3));
    r = static_cast<uint32_t>(_mm_extract_epi32(a, 2)) ^ ShiftOut(r);
    r = static_cast<uint32_t>(_mm_extract_epi32(a, 1)) ^ ShiftOut(r);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a)) ^ ShiftOut(r);
}

// The register r entered ahead of a run stands in front of its first word:
// r·x^(32n) = ShiftOut(r)·x^(32(n-1)), so it joins the first piece's top word.
KEL_SSE_TARGET inline __m128i WithRegister(__m128i piece, uint32_t r) {
    return _mm_xor_si128(piece, _mm_set_epi32(static_cast<int>(ShiftOut(r)), 0, 0, 0));
}

// Folds the remaining whole pieces one at a time into a, then reduces it and
// feeds the last blocks (fewer than a piece) through the table form.
KEL_SSE_TARGET uint32_t FinishPieces(__m128i a, const uint8_t* p, size_t blocks) {
    const __m128i k1 = FoldConstants<128>();
    for (; blocks >= kPieceBlocks; blocks -= kPieceBlocks, p += kPieceBytes)
        a = _mm_xor_si128(Fold(a, k1), LoadPiece(p));
    return FeedBlocksTable(Reduce(a), p, blocks);
}

// Four accumulators, 1 KiB of image per round, so that the products' latency
// is hidden behind the loads of the other three.
KEL_SSE_TARGET uint32_t FoldPieces(uint32_t r, const uint8_t* p, size_t count) {
    constexpr size_t kRound = 4 * kPieceBytes;
    __m128i a0 = WithRegister(LoadPiece(p), r);
    __m128i a1 = LoadPiece(p + kPieceBytes);
    __m128i a2 = LoadPiece(p + 2 * kPieceBytes);
    __m128i a3 = LoadPiece(p + 3 * kPieceBytes);
    p += kRound;
    size_t blocks = count - kRound / kBlockSize;
    const __m128i k4 = FoldConstants<4 * 128>();
    for (; blocks * kBlockSize >= kRound; blocks -= kRound / kBlockSize, p += kRound) {
        a0 = _mm_xor_si128(Fold(a0, k4), LoadPiece(p));
        a1 = _mm_xor_si128(Fold(a1, k4), LoadPiece(p + kPieceBytes));
        a2 = _mm_xor_si128(Fold(a2, k4), LoadPiece(p + 2 * kPieceBytes));
        a3 = _mm_xor_si128(Fold(a3, k4), LoadPiece(p + 3 * kPieceBytes));
    }
    const __m128i k1 = FoldConstants<128>();
    __m128i a = _mm_xor_si128(Fold(a0, k1), a1);
    a = _mm_xor_si128(Fold(a, k1), a2);
    a = _mm_xor_si128(Fold(a, k1), a3);
    return FinishPieces(a, p, blocks);
}

} // namespace

KEL_SSE_TARGET uint32_t FeedBlocksPclmul(uint32_t r, const uint8_t* p, size_t count) {
    if (count < 16)
        return FeedBlocksTable(r, p, count);
    return FoldPieces(r, p, count);
}

namespace {

// Two consecutive pieces (512 bytes at q), the first in the low lane.
KEL_AVX_TARGET inline __m256i LoadPiecePair(const uint8_t* q) {
    __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(GatherPiece(q)),
                                        GatherPiece(q + kPieceBytes), 1);
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                            1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_xor_si256(_mm256_shuffle_epi8(x, reverse), _mm256_set1_epi32(-1));
}

KEL_AVX_TARGET inline __m256i Fold2(__m256i a, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00),
                            _mm256_clmulepi64_epi128(a, k, 0x11));
}

// Merges the two lanes of a pair, the low lane being the earlier piece,
// behind the accumulator a.
KEL_AVX_TARGET inline __m128i MergeLanes(__m128i a, __m256i pair, __m128i k1) {
    a = _mm_xor_si128(Fold(a, k1), _mm256_castsi256_si128(pair));
    return _mm_xor_si128(Fold(a, k1), _mm256_extracti128_si256(pair, 1));
}

// Four accumulators of two pieces each, 2 KiB of image per round.
KEL_AVX_TARGET uint32_t FoldPiecePairs(uint32_t r, const uint8_t* p, size_t count) {
    constexpr size_t kPair = 2 * kPieceBytes;
    constexpr size_t kRound = 4 * kPair;
    __m256i a0 = LoadPiecePair(p);
    a0 = _mm256_xor_si256(a0, _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(ShiftOut(r)), 0, 0, 0));
    __m256i a1 = LoadPiecePair(p + kPair);
    __m256i a2 = LoadPiecePair(p + 2 * kPair);
    __m256i a3 = LoadPiecePair(p + 3 * kPair);
    p += kRound;
    size_t blocks = count - kRound / kBlockSize;
    const __m256i k8 = _mm256_broadcastsi128_si256(FoldConstants<8 * 128>());
    for (; blocks * kBlockSize >= kRound; blocks -= kRound / kBlockSize, p += kRound) {
        a0 = _mm256_xor_si256(Fold2(a0, k8), LoadPiecePair(p));
        a1 = _mm256_xor_si256(Fold2(a1, k8), LoadPiecePair(p + kPair));
        a2 = _mm256_xor_si256(Fold2(a2, k8), LoadPiecePair(p + 2 * kPair));
        a3 = _mm256_xor_si256(Fold2(a3, k8), LoadPiecePair(p + 3 * kPair));
    }
    const __m128i k1 = FoldConstants<128>();
    __m128i a =
        _mm_xor_si128(Fold(_mm256_castsi256_si128(a0), k1), _mm256_extracti128_si256(a0, 1));
    a = MergeLanes(a, a1, k1);
    a = MergeLanes(a, a2, k1);
    a = MergeLanes(a, a3, k1);
    return FinishPieces(a, p, blocks);
}

} // namespace

KEL_AVX_TARGET uint32_t FeedBlocksVpclmul(uint32_t r, const uint8_t* p, size_t count) {
    if (count < 32)
        return FeedBlocksPclmul(r, p, count);
    return FoldPiecePairs(r, p, count);
}

bool CpuHasPclmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("pclmul");
}

bool CpuHasVpclmul() {
    __builtin_cpu_init();
    return CpuHasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

#else

// Elsewhere the table form serves for all three.
uint32_t FeedBlocksPclmul(uint32_t r, const uint8_t* p, size_t count) {
    return FeedBlocksTable(r, p, count);
}
uint32_t FeedBlocksVpclmul(uint32_t r, const uint8_t* p, size_t count) {
    return FeedBlocksTable(r, p, count);
}
bool CpuHasPclmul() {
    return false;
}
bool CpuHasVpclmul() {
    return false;
}

#endif

} // namespace image_checksum::detail
