// The image checksum: a 32-bit feedback register fed with four bytes of every
// 64-byte block of the image as it would be saved.

#include <new>
#include <vector>

#include "base/text.h"
#include "image/flash.h"

namespace {

constexpr uint32_t kStart = 0x5A197B2Du;
constexpr uint32_t kFeedback = 0x20497E95u;
constexpr uint32_t kFinalMask = 0x17CA6089u;
constexpr uint32_t kBlockSize = 64;

// Feeding a word shifts the register left 32 times, one bit at a time, taking
// the next bit of the complemented word at bit 0 and the feedback whenever a 1
// leaves bit 31. The word's bits never reach bit 31 within those 32 steps, so
// the register afterwards is the complemented word XOR G(register), where G is
// linear over the bits: a table lookup per register byte. Four words in a row
// give E4 ^ G(E3) ^ G²(E2) ^ G³(E1) ^ G⁴(R): only the last term waits for the
// register, so four blocks cost one step of the dependency chain.
uint32_t ShiftOutBitwise(uint32_t r) {
    for (int i = 0; i < 32; ++i) {
        bool carry = (r & 0x80000000u) != 0;
        r <<= 1;
        if (carry)
            r ^= kFeedback;
    }
    return r;
}

struct Tables {
    // power[k][j][b] = G^(k+1)(b << 8j)
    uint32_t power[4][4][256];

    Tables() {
        for (int j = 0; j < 4; ++j)
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t v = b << (8 * j);
                for (int k = 0; k < 4; ++k) {
                    v = ShiftOutBitwise(v);
                    power[k][j][b] = v;
                }
            }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

inline uint32_t Apply(const uint32_t (&t)[4][256], uint32_t r) {
    return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
}

inline uint32_t BlockWord(const uint8_t* p) {
    return ~((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[32]} << 8) | p[33]);
}

} // namespace

uint32_t ComputeBlockChecksum(const uint8_t* bytes, uint32_t length) {
    const Tables& t = GetTables();
    uint32_t r = kStart;
    uint32_t blocks = length / kBlockSize;
    uint32_t b = 1;
    for (; b + 4 <= blocks; b += 4) {
        const uint8_t* p = bytes + b * kBlockSize;
        // The blocks are read once, in order: ask for them well ahead.
        __builtin_prefetch(p + 4096);
        __builtin_prefetch(p + 4096 + 64);
        __builtin_prefetch(p + 4096 + 128);
        __builtin_prefetch(p + 4096 + 192);
        uint32_t e1 = BlockWord(p), e2 = BlockWord(p + 64), e3 = BlockWord(p + 128),
                 e4 = BlockWord(p + 192);
        r = e4 ^ Apply(t.power[0], e3) ^ Apply(t.power[1], e2) ^ Apply(t.power[2], e1) ^
            Apply(t.power[3], r);
    }
    for (; b < blocks; ++b)
        r = BlockWord(bytes + b * kBlockSize) ^ Apply(t.power[0], r);
    r = ~0xFFFFFFFFu ^ Apply(t.power[0], r);
    r = ~0x00000000u ^ Apply(t.power[0], r);
    return r ^ kFinalMask;
}

uint32_t CkelNokiaFlash::ComputeImageChecksum() const {
    if (!HasMcu())
        return 0;
    uint64_t total = uint64_t{GetMcuLength()} + kelLength_;
    if (total > 0xFFFFFFFFu || total < kBlockSize)
        return 0;
    try {
        base::MemFile image(static_cast<size_t>(total));
        if (!WriteImage(image))
            return 0;
        return ComputeBlockChecksum(image.Data(), static_cast<uint32_t>(image.GetLength()));
    } catch (const base::FileException&) {
        return 0;
    }
}

uint32_t CkelNokiaFlash::GetStoredImageChecksum() const {
    uint8_t bytes[4];
    if (tail_.Read(bytes, 2, 4) != 4)
        return 0;
    return base::ReadU32BE(bytes);
}

base::Result CkelNokiaFlash::UpdateAllChecksums() {
    // The stored chunk checksums, to put back when the image checksum cannot
    // be computed: the update is all or nothing.
    std::vector<uint32_t> previous;
    try {
        previous.reserve(chunks_.size());
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
    for (const auto& chunk : chunks_) {
        previous.push_back(chunk->GetStoredChecksum());
        chunk->UpdateChecksum();
    }
    if (HasMcu()) {
        uint32_t x = 0;
        bool outOfMemory = false;
        try {
            x = ComputeImageChecksum();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        if (x == 0) {
            for (size_t i = 0; i < chunks_.size(); ++i) {
                uint8_t bytes[4];
                base::WriteU32BE(bytes, previous[i]);
                chunks_[i]->GetSegment().Write(bytes, 0, 4);
            }
            return base::Result::Failure(outOfMemory || ChunksFit()
                                             ? base::kOutOfMemoryCause
                                             : "the chunks no longer fit the KEL area");
        }
        uint8_t bytes[4];
        base::WriteU32BE(bytes, x);
        tail_.Write(bytes, 2, 4);
    }
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return {};
}
