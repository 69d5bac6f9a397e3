// The portable form of the image checksum's inner loop, the arithmetic modulo
// the checksum polynomial that the other forms and the streaming checksum
// share, and the choice of form at run time.

#include "image/checksum_kernels.h"

#include <algorithm>
#include <array>

#include "base/kernel_choice.h"

namespace image_checksum {

namespace {

// Shifting the register left 32 times, a bit at a time, with the feedback
// whenever a 1 leaves bit 31: R·x^32 mod P.
constexpr uint32_t ShiftOutBitwise(uint32_t r) {
    for (int i = 0; i < 32; ++i)
        r = (r << 1) ^ ((r >> 31) != 0 ? kFeedback : 0u);
    return r;
}

// S = ShiftOut is linear over the register's bits: a lookup per register
// byte. power[k][j][b] = S^(k+1)(b << 8j), so that four words in a row give
// E4 ^ S(E3) ^ S²(E2) ^ S³(E1) ^ S⁴(R): only the last term waits for the
// register, and four blocks cost one step of the dependency chain.
struct Tables {
    std::array<std::array<std::array<uint32_t, 256>, 4>, 4> power{};
};

constexpr Tables MakeTables() {
    Tables t;
    for (int j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v = b << (8 * j);
            for (int k = 0; k < 4; ++k) {
                v = ShiftOutBitwise(v);
                t.power[k][j][b] = v;
            }
        }
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Apply(const std::array<std::array<uint32_t, 256>, 4>& t, uint32_t r) {
    return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
}

// The complemented word of a block: bytes 0, 1, 32 and 33, big-endian.
inline uint32_t BlockWord(const uint8_t* p) {
    return ~((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[32]} << 8) | p[33]);
}

// Images from this size on are taken to lie beyond the caches (L2 and a
// share of L3 on current CPUs). Read from memory, the 256-bit form was
// measured at 1.3 to 1.6 times the time of a pass that touches every block,
// the 128-bit form at 1.0 to 1.1; within the caches the 256-bit form is as
// fast or faster.
constexpr uint64_t kFromMemory = 8u << 20;

// a·b mod P.
uint32_t MultiplyMod(uint32_t a, uint32_t b) {
    // Horner over b's bits from the top: r = r·x + b_i·a, reduced at each step.
    uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r << 1) ^ ((r >> 31) != 0 ? kFeedback : 0u);
        if ((b >> i) & 1)
            r ^= a;
    }
    return r;
}

constinit base::KernelChoice<Kernel, Kernel::vpclmul, Kernel::pclmul, Kernel::table>
    choice(KernelSupported);

} // namespace

uint32_t ShiftOut(uint32_t r) {
    return Apply(kTables.power[0], r);
}

uint32_t FeedRepeatedWord(uint32_t r, uint32_t word, uint64_t count) {
    // Feeding n equal words maps R to R·a(n) + E·s(n), with a(n) = x^32n and
    // s(n) = x^32(n-1) + ... + x^32 + 1 (mod P), E the complemented word.
    // Two runs in a row compose as a(m+n) = a(m)·a(n) and
    // s(m+n) = s(m)·a(n) + s(n), so doubling gives any count in log steps.
    uint32_t a = 1, s = 0;                   // the run fed so far: none
    uint32_t stepA = ShiftOut(1), stepS = 1; // a run of 2^i words, from i = 0
    for (; count != 0; count >>= 1) {
        if (count & 1) {
            s = MultiplyMod(s, stepA) ^ stepS;
            a = MultiplyMod(a, stepA);
        }
        stepS = MultiplyMod(stepS, stepA) ^ stepS;
        stepA = MultiplyMod(stepA, stepA);
    }
    return MultiplyMod(r, a) ^ MultiplyMod(~word, s);
}

namespace detail {

uint32_t FeedBlocksTable(uint32_t r, const uint8_t* bytes, size_t count) {
    const Tables& t = kTables;
    size_t b = 0;
    for (; b + 4 <= count; b += 4) {
        const uint8_t* p = bytes + b * kBlockSize;
        uint32_t e1 = BlockWord(p), e2 = BlockWord(p + 64), e3 = BlockWord(p + 128),
                 e4 = BlockWord(p + 192);
        r = e4 ^ Apply(t.power[0], e3) ^ Apply(t.power[1], e2) ^ Apply(t.power[2], e1) ^
            Apply(t.power[3], r);
    }
    for (; b < count; ++b)
        r = BlockWord(bytes + b * kBlockSize) ^ Apply(t.power[0], r);
    return r;
}

} // namespace detail

uint32_t FeedBlocks(uint32_t r, const uint8_t* bytes, size_t count, uint64_t imageLength) {
    const bool fromMemory =
        std::max<uint64_t>(imageLength, uint64_t{count} * kBlockSize) >= kFromMemory;
    switch (choice.Active()) {
    case Kernel::vpclmul:
        if (!fromMemory)
            return detail::FeedBlocksVpclmul(r, bytes, count);
        return detail::FeedBlocksPclmul(r, bytes, count);
    case Kernel::pclmul:
        return detail::FeedBlocksPclmul(r, bytes, count);
    case Kernel::table:
        break;
    }
    return detail::FeedBlocksTable(r, bytes, count);
}

bool KernelSupported(Kernel kernel) {
    switch (kernel) {
    case Kernel::vpclmul:
        return detail::CpuHasVpclmul();
    case Kernel::pclmul:
        return detail::CpuHasPclmul();
    case Kernel::table:
        break;
    }
    return true;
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

} // namespace image_checksum
