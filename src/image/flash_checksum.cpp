// The image checksum: a 32-bit feedback register fed with four bytes of every
// 64-byte block of the image as it would be saved.

#include <utility>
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

base::Result CkelNokiaFlash::UpdateAllChecksums(std::vector<std::string>* notes) {
    // A chunk shorter than its fields has its checksum and length in the
    // bytes of the chunks after it: a checksum written there would change
    // where that chunk ends, and the saved image would read otherwise.
    const std::vector<bool> under = ChunksUnderShortFields();
    std::vector<std::string> left;
    // The stored chunk checksums of the chunks updated, to put back when the
    // image checksum cannot be computed: the update is all or nothing.
    std::vector<std::pair<size_t, uint32_t>> previous;
    previous.reserve(chunks_.size());
    for (size_t i = 0; i < chunks_.size(); ++i) {
        CkelNokiaFlash_Chunk& chunk = *chunks_[i];
        const ChunkChecksumCheck check = CheckChunkChecksum(chunk);
        if (check.state == ChunkChecksumState::end || check.state == ChunkChecksumState::ok)
            continue;
        const std::string which = base::Format("chunk %zu", i);
        if (check.state == ChunkChecksumState::invalid) {
            // No checksum of its own to compute; it keeps the one it has, as
            // verify shows it.
            left.push_back(which +
                           (chunk.GetLength() < kChunkHeaderSize
                                ? ": shorter than a chunk header, it has no checksum of its "
                                  "own; left as it is"
                                : ": its length leaves no checksum to compute; left as it is"));
            continue;
        }
        if (under[i]) {
            left.push_back(which +
                           ": its checksum lies in the fields of the shorter chunk before it; "
                           "left as it is");
            continue;
        }
        previous.emplace_back(i, check.stored);
        (void)chunk.UpdateChecksum();
    }
    if (HasMcu()) {
        uint32_t x = 0;
        if (!ComputeImageChecksum(x)) {
            for (const auto& [i, stored] : previous) {
                uint8_t bytes[4];
                base::WriteU32BE(bytes, stored);
                CkelNokiaFlash_Segment& segment = chunks_[i]->GetSegment();
                segment.Write(bytes, 0, 4);
                // The header copy as the bytes are again.
                if (base::MemFile* mem = segment.GetMemFile()) {
                    const uint64_t p = mem->GetPosition();
                    mem->Seek(0, base::SeekFrom::begin);
                    chunks_[i]->ReadHeader(*mem);
                    mem->Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
                }
            }
            return base::Result::Failure(ChunksFit() ? "the image is larger than 4 GiB"
                                                     : "the chunks no longer fit the KEL area");
        }
        uint8_t bytes[4];
        base::WriteU32BE(bytes, x);
        tail_.Write(bytes, 2, 4);
    }
    if (notes)
        notes->insert(notes->end(), left.begin(), left.end());
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return {};
}
