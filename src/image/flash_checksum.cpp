// The image checksum: a 32-bit feedback register fed with four bytes of every
// 64-byte block of the image as it would be saved.

#include "base/text.h"
#include "image/checksum_stream.h"
#include "image/flash.h"

uint32_t ComputeBlockChecksum(const uint8_t* bytes, uint32_t length) {
    ImageChecksumStream sum(length);
    sum.Update(bytes, length);
    return sum.Finish();
}

// The image as WriteImage would write it, fed segment by segment straight
// from the buffers: no copy of the image is made.
uint32_t CkelNokiaFlash::ComputeImageChecksum() const {
    if (!HasMcu())
        return 0;
    uint64_t total = uint64_t{GetMcuLength()} + kelLength_;
    if (total > 0xFFFFFFFFu || total < image_checksum::kBlockSize)
        return 0;
    ImageChecksumStream sum(total);
    auto add = [&sum](const CkelNokiaFlash_Segment& segment) {
        if (const base::MemFile* bytes = segment.GetMemFile())
            sum.Update(bytes->Data(), static_cast<size_t>(bytes->GetLength()));
    };
    add(mcu_);
    add(kelHeader_);
    for (const auto& chunk : chunks_)
        add(chunk->GetSegment());
    // Chunks that reach into the tail leave no image to checksum.
    if (sum.GetLength() + kTailSize > total)
        return 0;
    sum.Fill(0xFF, total - kTailSize - sum.GetLength());
    add(tail_);
    return sum.Finish();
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
