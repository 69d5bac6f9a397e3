/*
 * Loads, checks, finishes and writes one chunk, whose bytes sit in a segment while header_ holds a
 * second copy of the first 20. Load fills both from a stream; name, version and stored checksum
 * are then read from the segment, whereas WriteHeader writes the copy. FinishWrite on a stream and
 * FinishChunkBytes on a buffer both set the length before the checksum, because the sum includes
 * the length and is bounded by it. ComputeChunkSum does the arithmetic for both and for
 * CheckChunkChecksum, which compares without changing the chunk.
 */
#include "chunks/chunk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "chunks/chunk_sum.h"

bool CkelNokiaFlash_Chunk::Load(base::Stream& file) {
    loadPosition_ = static_cast<uint32_t>(file.GetPosition());
    ReadHeader(file);
    // Taken from the header copy just read. The start position goes along with it below because
    // that read has already moved the file on.
    uint32_t length = base::ReadU32BE(header_ + 4);
    (void)segment_.LoadFromFile(file, length, loadPosition_);
    return true;
}

uint32_t CkelNokiaFlash_Chunk::GetNameCode() const {
    uint32_t code;
    // The four bytes are copied in memory order, not converted from big-endian, so the number
    // depends on the host; the test against 0 does not.
    if (segment_.Read(&code, 8, 4) != 4)
        return 0xFFFFFFFFu;
    return code;
}

std::string CkelNokiaFlash_Chunk::GetName() const {
    uint32_t code = GetNameCode();
    // A chunk too short for a name gives 0xFFFFFFFF, which is not 0 and so is turned into text
    // here too.
    if (code != 0)
        return base::NameCodeText(code);
    return segment_.GetLength() > 0 ? "DUMFILE" : "INVALID";
}

std::string CkelNokiaFlash_Chunk::GetVersion() const {
    char version[8];
    // The field spans offsets 12 to 19. A 16-byte end record has 4 of those bytes, so its version
    // is empty.
    if (segment_.Read(version, 12, 8) != 8)
        return {};
    return base::FieldText(version, 8);
}

uint64_t CkelNokiaFlash_Chunk::SeekPastHeader(base::Stream& file) const {
    return file.Seek(kChunkHeaderSize, base::SeekFrom::begin);
}

base::Result CkelNokiaFlash_Chunk::UpdateChecksum() {
    // The end record stores checksum 0, but its length of 16 plus two zero words would sum to 16,
    // so it must be left alone.
    if (IsEndMarker())
        return {};
    base::MemFile* mem = segment_.GetMemFile();
    if (!mem)
        return base::Result::Failure("the chunk has no bytes");
    try {
        if (!ComputeChecksum(*mem, 0))
            return base::Result::Failure(kNoChunkSumCause);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

base::Result CkelNokiaFlash_Chunk::WriteTo(base::Stream& file) const {
    return segment_.SaveToFile(file);
}

base::Result CkelNokiaFlash_Chunk::FinishWrite(base::Stream* file) {
    if (!file)
        return base::Result::Failure("no chunk bytes to finish");
    // The length has to be in place first, as ComputeChecksum reads it back. The file must stand
    // at the chunk's end: at position 28 the length becomes 28.
    if (base::Result patched = PatchLength(*file, 0, 4); !patched)
        return patched;
    try {
        if (!ComputeChecksum(*file, 0))
            return base::Result::Failure(kNoChunkSumCause);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

bool ComputeChunkSum(const uint8_t* bytes, uint64_t available, uint32_t& sum) {
    if (available < 8)
        return false;
    uint32_t length = base::ReadU32BE(bytes + 4);
    // Testing for less than 8 first keeps length - 8 from wrapping below zero.
    if (length < 8 || (length - 8) % 4 != 0 || length > available)
        return false;
    // Starting from length counts the word at offset 4 without reading it again. A length of 20
    // adds the three words at 8, 12 and 16; the total wraps at 32 bits.
    sum = length + chunk_sum::SumWordsBE(bytes + 8, (length - 8) / 4);
    return true;
}

bool FinishChunkBytes(base::MemFile& file) {
    const uint64_t total = file.GetLength();
    if (total < 8 || total > 0xFFFFFFFFu)
        return false;
    // Written before the sum is tried, so a total of 22 returns false with the length field
    // already changed.
    base::WriteU32BE(file.Data() + 4, static_cast<uint32_t>(total));
    uint32_t sum = 0;
    if (!ComputeChunkSum(file.Data(), total, sum))
        return false;
    base::WriteU32BE(file.Data(), sum);
    return true;
}

ChunkChecksumCheck CheckChunkChecksum(const CkelNokiaFlash_Chunk& chunk) {
    ChunkChecksumCheck check;
    // Tested before summing, since the end record's stored 0 would not match its computed 16 and
    // would count as stale.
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
    const uint64_t p = file.GetPosition();
    uint32_t sum = 0;
    if (base::MemFile* mem = file.AsMemFile()) {
        // Summed straight over the buffer.
        const uint64_t length = mem->GetLength();
        // The base test comes first so that length - base cannot wrap. Failing here needs no seek,
        // as the position has not moved.
        if (base >= length || !ComputeChunkSum(mem->Data() + base, length - base, sum))
            return false;
    } else {
        // Any other stream: the chunk's bytes are read once, then summed the
        // same way.
        uint8_t word[4];
        file.Seek(int64_t{base} + 4, base::SeekFrom::begin);
        const size_t got = file.Read(word, 4);
        const uint32_t length = got == 4 ? base::ReadU32BE(word) : 0;
        const uint64_t size = file.GetLength();
        // Checked against the file size before the buffer is allocated, so a bad length field
        // cannot ask for up to 4 GB.
        if (length < 8 || (length - 8) % 4 != 0 || base > size || length > size - base) {
            file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
            return false;
        }
        std::vector<uint8_t> bytes(length);
        file.Seek(base, base::SeekFrom::begin);
        const size_t read = file.Read(bytes.data(), length);
        // A short read passes fewer bytes than the length field claims, which makes the sum fail.
        if (!ComputeChunkSum(bytes.data(), read, sum)) {
            file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
            return false;
        }
    }
    uint8_t out[4];
    base::WriteU32BE(out, sum);
    file.Seek(base, base::SeekFrom::begin);
    file.Write(out, 4);
    file.Seek(base, base::SeekFrom::begin);
    // Refreshes header_ from the file just patched, so after FinishWrite the copy describes that
    // file even if the segment holds other bytes.
    ReadHeader(file);
    file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
    return true;
}

void CkelNokiaFlash_Chunk::ReplaceBytes(std::unique_ptr<base::MemFile> bytes) noexcept {
    // A short chunk leaves the rest of the header copy as it was, as a short
    // read does.
    const uint64_t n = bytes ? std::min<uint64_t>(bytes->GetLength(), kChunkHeaderSize) : 0;
    // The header is copied while bytes still owns the buffer, before the move below. Null bytes
    // leave header_ unchanged.
    if (n > 0)
        std::memcpy(header_, bytes->Data(), static_cast<size_t>(n));
    segment_.Adopt(std::move(bytes));
}

base::Result CkelNokiaFlash_Chunk::WriteEndMarker(base::Stream& file) const {
    try {
        file.Write(kEndRecord, sizeof kEndRecord);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

base::Result CkelNokiaFlash_Chunk::WriteHeader(base::Stream& file) const {
    try {
        file.Write(header_, sizeof header_);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

bool CkelNokiaFlash_Chunk::ReadHeader(base::Stream& file) {
    // A short read leaves the remaining fields as they were.
    uint8_t fresh[kChunkHeaderSize];
    // Reading into a local buffer first leaves header_ untouched if the stream throws.
    size_t n = file.Read(fresh, sizeof fresh);
    std::memcpy(header_, fresh, n);
    return true;
}

base::Result CkelNokiaFlash_Chunk::PatchLength(base::Stream& file, uint32_t start,
                                               uint32_t at) const {
    try {
        uint64_t p = file.GetPosition();
        uint8_t out[4];
        // With start 0 and the position at 28 this stores 28. The position is put back on success,
        // but not when a seek or write throws.
        base::WriteU32BE(out, static_cast<uint32_t>(p - start));
        file.Seek(at, base::SeekFrom::begin);
        file.Write(out, 4);
        file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

uint32_t CkelNokiaFlash_Chunk::GetStoredChecksum() const {
    uint8_t bytes[4];
    // The 0 for a short chunk looks the same as a stored 0. CheckChunkChecksum calls this after a
    // successful sum, which needs at least 8 bytes.
    if (segment_.Read(bytes, 0, 4) != 4)
        return 0;
    return base::ReadU32BE(bytes);
}
