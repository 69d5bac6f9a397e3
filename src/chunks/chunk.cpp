#include "chunks/chunk.h"

#include <cstring>

#include "base/text.h"
#include "chunks/chunk_sum.h"

CkelNokiaFlash_Chunk::CkelNokiaFlash_Chunk(CkelNokiaFlash* owner) : owner_(owner) {}

bool CkelNokiaFlash_Chunk::Load(base::Stream& file) {
    loadPosition_ = static_cast<uint32_t>(file.GetPosition());
    ReadHeader(file);
    uint32_t length = base::ReadU32BE(header_ + 4);
    segment_.LoadFromFile(file, length, loadPosition_);
    return true;
}

uint32_t CkelNokiaFlash_Chunk::GetNameCode() const {
    uint32_t code;
    if (segment_.Read(&code, 8, 4) != 4)
        return 0xFFFFFFFFu;
    return code;
}

std::string CkelNokiaFlash_Chunk::GetName() const {
    uint32_t code = GetNameCode();
    if (code != 0)
        return base::NameCodeText(code);
    return segment_.GetLength() > 0 ? "DUMFILE" : "INVALID";
}

std::string CkelNokiaFlash_Chunk::GetVersion() const {
    char version[8];
    if (segment_.Read(version, 12, 8) != 8)
        return {};
    return base::FieldText(version, 8);
}

uint64_t CkelNokiaFlash_Chunk::SeekPastHeader(base::Stream& file) const {
    return file.Seek(kChunkHeaderSize, base::SeekFrom::begin);
}

bool CkelNokiaFlash_Chunk::UpdateChecksum() {
    if (IsEndMarker())
        return true;
    base::MemFile* mem = segment_.GetMemFile();
    if (!mem)
        return false;
    try {
        return ComputeChecksum(*mem, 0);
    } catch (const base::FileException&) {
        return false;
    }
}

bool CkelNokiaFlash_Chunk::WriteTo(base::Stream& file) const {
    return segment_.SaveToFile(file);
}

bool CkelNokiaFlash_Chunk::FinishWrite(base::Stream* file) {
    if (!file)
        return false;
    PatchLength(*file, 0, 4);
    return ComputeChecksum(*file, 0);
}

bool ComputeChunkSum(const uint8_t* bytes, uint64_t available, uint32_t& sum) {
    if (available < 8)
        return false;
    uint32_t length = base::ReadU32BE(bytes + 4);
    if (length < 8 || (length - 8) % 4 != 0 || length > available)
        return false;
    sum = length + chunk_sum::SumWordsBE(bytes + 8, (length - 8) / 4);
    return true;
}

ChunkChecksumCheck CheckChunkChecksum(const CkelNokiaFlash_Chunk& chunk) {
    ChunkChecksumCheck check;
    if (chunk.IsEndMarker()) {
        check.state = ChunkChecksumState::end;
        return check;
    }
    const base::MemFile* bytes = chunk.GetSegment().GetMemFile();
    uint32_t sum = 0;
    if (!bytes || !ComputeChunkSum(bytes->Data(), bytes->GetLength(), sum))
        return check;
    check.stored = chunk.GetStoredChecksum();
    check.computed = sum;
    check.state = sum == check.stored ? ChunkChecksumState::ok : ChunkChecksumState::stale;
    return check;
}

bool CkelNokiaFlash_Chunk::ComputeChecksum(base::Stream& file, uint32_t base) {
    uint64_t p = file.GetPosition();
    uint32_t sum = 0;
    if (base::MemFile* mem = file.AsMemFile()) {
        // Summed straight over the buffer.
        uint64_t length = mem->GetLength();
        if (base >= length || !ComputeChunkSum(mem->Data() + base, length - base, sum))
            return false;
    } else {
        uint8_t word[4];
        file.Seek(int64_t{base} + 4, base::SeekFrom::begin);
        if (file.Read(word, 4) != 4)
            return false;
        uint32_t length = base::ReadU32BE(word);
        if (length < 8 || (length - 8) % 4 != 0)
            return false;
        sum = length;
        for (uint32_t at = 8; at < length; at += 4) {
            if (file.Read(word, 4) != 4) {
                file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
                return false;
            }
            sum += base::ReadU32BE(word);
        }
    }
    uint8_t out[4];
    base::WriteU32BE(out, sum);
    file.Seek(base, base::SeekFrom::begin);
    file.Write(out, 4);
    file.Seek(base, base::SeekFrom::begin);
    ReadHeader(file);
    file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
    return true;
}

bool CkelNokiaFlash_Chunk::WriteEndMarker(base::Stream& file) const {
    try {
        file.Write(kEndRecord, sizeof kEndRecord);
        return true;
    } catch (const base::FileException&) {
        return false;
    }
}

bool CkelNokiaFlash_Chunk::WriteHeader(base::Stream& file) const {
    try {
        file.Write(header_, sizeof header_);
        return true;
    } catch (const base::FileException&) {
        return false;
    }
}

bool CkelNokiaFlash_Chunk::ReadHeader(base::Stream& file) {
    // A short read leaves the remaining fields as they were.
    uint8_t fresh[kChunkHeaderSize];
    size_t n = file.Read(fresh, sizeof fresh);
    std::memcpy(header_, fresh, n);
    return true;
}

bool CkelNokiaFlash_Chunk::PatchLength(base::Stream& file, uint32_t start, uint32_t at) const {
    uint64_t p = file.GetPosition();
    uint8_t out[4];
    base::WriteU32BE(out, static_cast<uint32_t>(p - start));
    file.Seek(at, base::SeekFrom::begin);
    file.Write(out, 4);
    file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
    return true;
}

uint32_t CkelNokiaFlash_Chunk::GetStoredChecksum() const {
    uint8_t bytes[4];
    if (segment_.Read(bytes, 0, 4) != 4)
        return 0;
    return base::ReadU32BE(bytes);
}
