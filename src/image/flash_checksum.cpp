// The image checksum: a 32-bit feedback register fed with four bytes of every
// 64-byte block of the image as it would be saved.

#include <array>

#include "base/text.h"
#include "image/flash.h"

namespace {

constexpr uint32_t kStart = 0x5A197B2Du;
constexpr uint32_t kFeedback = 0x20497E95u;
constexpr uint32_t kFinalMask = 0x17CA6089u;
constexpr uint32_t kBlockSize = 64;

// The register shifts left one bit at a time, taking the next bit of the
// complemented word at bit 0, and takes the feedback in whenever a 1 leaves
// bit 31. The bits that leave during eight steps are the register's top byte
// changed only by feedback of earlier steps, so eight steps at once are a
// shift by a byte and one table entry chosen by the top byte.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t top = 0; top < 256; ++top) {
        uint32_t r = top << 24;
        for (int i = 0; i < 8; ++i) {
            bool carry = (r & 0x80000000u) != 0;
            r <<= 1;
            if (carry)
                r ^= kFeedback;
        }
        table[top] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

inline uint32_t Feed(uint32_t r, uint32_t d) {
    uint32_t e = ~d;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t in = (e >> shift) & 0xFFu;
        r = ((r << 8) | in) ^ kTable[r >> 24];
    }
    return r;
}

} // namespace

uint32_t ComputeBlockChecksum(const uint8_t* bytes, uint32_t length) {
    uint32_t r = kStart;
    uint32_t blocks = length / kBlockSize;
    for (uint32_t b = 1; b < blocks; ++b) {
        const uint8_t* p = bytes + b * kBlockSize;
        uint32_t d = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[32]} << 8) | p[33];
        r = Feed(r, d);
    }
    r = Feed(r, 0xFFFFFFFFu);
    r = Feed(r, 0x00000000u);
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

bool CkelNokiaFlash::UpdateAllChecksums() {
    for (const auto& chunk : chunks_)
        chunk->UpdateChecksum();
    uint32_t x = ComputeImageChecksum();
    if (x != 0) {
        uint8_t bytes[4];
        base::WriteU32BE(bytes, x);
        tail_.Write(bytes, 2, 4);
    }
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return true;
}
