// The image checksum: a 32-bit feedback register fed with four bytes of every
// 64-byte block of the image as it would be saved.

#include <new>
#include <vector>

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
bool CkelNokiaFlash::ComputeImageChecksum(uint32_t& checksum) const {
    if (!HasMcu())
        return false;
    uint64_t total = uint64_t{GetMcuLength()} + kelLength_;
    if (total > 0xFFFFFFFFu || total < image_checksum::kBlockSize)
        return false;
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
        return false;
    sum.Fill(0xFF, total - kTailSize - sum.GetLength());
    add(tail_);
    checksum = sum.Finish();
    return true;
}

uint32_t CkelNokiaFlash::ComputeImageChecksum() const {
    uint32_t checksum = 0;
    return ComputeImageChecksum(checksum) ? checksum : 0;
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
        // A chunk whose length leaves no checksum to compute keeps the one it
        // has, as verify shows it.
        (void)chunk->UpdateChecksum();
    }
    if (HasMcu()) {
        uint32_t x = 0;
        if (!ComputeImageChecksum(x)) {
            for (size_t i = 0; i < chunks_.size(); ++i) {
                uint8_t bytes[4];
                base::WriteU32BE(bytes, previous[i]);
                chunks_[i]->GetSegment().Write(bytes, 0, 4);
            }
            return base::Result::Failure(ChunksFit() ? "the image is larger than 4 GiB"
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
