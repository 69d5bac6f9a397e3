#pragma once
// The inner loop of the image checksum in several forms: carry-less
// multiplication on 256-bit vectors (AVX2 with VPCLMULQDQ), on 128-bit vectors
// (SSE4.1 with PCLMUL), and lookup tables for any CPU. The fastest form this
// CPU runs is chosen at the first call; all give the same register bit for bit.

#include <cstddef>
#include <cstdint>

namespace image_checksum {

inline constexpr uint32_t kStart = 0x5A197B2Du;
inline constexpr uint32_t kFeedback = 0x20497E95u;
inline constexpr uint32_t kFinalMask = 0x17CA6089u;
inline constexpr uint32_t kBlockSize = 64;

// Feeding a word leaves the register at (R·x^32 + NOT word) mod P, P being
// x^32 + the feedback bits: a remainder of polynomials over GF(2), so that the
// register after many words is the remainder of their concatenated bits.

// R·x^32 mod P.
uint32_t ShiftOut(uint32_t r);
// The register after feeding one word.
inline uint32_t FeedWord(uint32_t r, uint32_t word) {
    return ~word ^ ShiftOut(r);
}
// The register after feeding count times the same word, in log(count) steps.
uint32_t FeedRepeatedWord(uint32_t r, uint32_t word, uint64_t count);

enum class Kernel { table, pclmul, vpclmul };

// The register after feeding the word of each of count 64-byte blocks from
// bytes on (bytes 0, 1, 32 and 33 of each, big-endian), through the kernel
// chosen for this CPU. imageLength is the length of the whole image the blocks
// belong to, where larger than they: an image beyond the caches is read from
// memory, where the 128-bit form keeps pace with it and the 256-bit form does
// not.
uint32_t FeedBlocks(uint32_t r, const uint8_t* bytes, size_t count, uint64_t imageLength = 0);

bool KernelSupported(Kernel kernel);
Kernel ActiveKernel();
// The fastest kernel this CPU supports.
Kernel BestKernel();
// For tests and benchmarks: makes kernel the one FeedBlocks uses; false (and
// nothing changes) when the CPU lacks it.
bool SelectKernelForTesting(Kernel kernel);

namespace detail {

// The forms themselves. The vector forms raise an illegal instruction on a CPU
// without their features: only the dispatch calls them.
uint32_t FeedBlocksTable(uint32_t r, const uint8_t* bytes, size_t count);
uint32_t FeedBlocksPclmul(uint32_t r, const uint8_t* bytes, size_t count);
uint32_t FeedBlocksVpclmul(uint32_t r, const uint8_t* bytes, size_t count);
bool CpuHasPclmul();
bool CpuHasVpclmul();

} // namespace detail

} // namespace image_checksum
