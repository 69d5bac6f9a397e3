#include "chunks/segment.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Serves as the block size for copying and filling and as the growBytes of a loaded buffer.
constexpr uint32_t kBlock = 65536;
}

base::Result CkelNokiaFlash_Segment::LoadFromFile(base::Stream& file, uint32_t count,
                                                  uint32_t position) {
    // Storage of the segment's own size where it is smaller than a block: an
    // image of many tiny chunks would otherwise hold a block for each.
    CreateBuffer(count > 0 && count < kBlock ? count : kBlock);
    try {
        if (position == base::kCurrentPosition)
            position = static_cast<uint32_t>(file.GetPosition());
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return CopyFileRange(file, *buffer_, position, count, 0);
}

base::Result CkelNokiaFlash_Segment::Create(uint32_t growBytes) {
    CreateBuffer(growBytes);
    return {};
}

void CkelNokiaFlash_Segment::CreateBuffer(uint32_t growBytes) {
    buffer_ = std::make_unique<base::MemFile>(growBytes);
}

uint32_t CkelNokiaFlash_Segment::GetLength() const {
    return buffer_ ? static_cast<uint32_t>(buffer_->GetLength()) : 0;
}

uint32_t CkelNokiaFlash_Segment::Read(void* buffer, uint32_t offset, uint32_t count) const {
    uint32_t length = GetLength();
    // Also covers a segment without a buffer, whose length is 0, and keeps length - offset from
    // wrapping. With length 100, offset 90 and count 20, 10 bytes are copied.
    if (offset >= length)
        return 0;
    uint32_t n = std::min(count, length - offset);
    std::memcpy(buffer, buffer_->Data() + offset, n);
    return n;
}

uint32_t CkelNokiaFlash_Segment::Write(const void* buffer, uint32_t offset, uint32_t count) {
    uint32_t length = GetLength();
    if (offset >= length)
        return 0;
    uint32_t n = std::min(count, length - offset);
    std::memcpy(buffer_->Data() + offset, buffer, n);
    return n;
}

base::Result CkelNokiaFlash_Segment::SaveToFile(base::Stream& file) const {
    // A segment without a buffer saves as nothing, and that is a success.
    if (!buffer_)
        return {};
    return CopyFileRange(*buffer_, file, 0, GetLength(), base::kCurrentPosition);
}

base::Result CopyFileRange(base::Stream& source, base::Stream& destination, uint32_t sourcePosition,
                           uint32_t count, uint32_t destinationPosition) {
    try {
        source.Seek(sourcePosition, base::SeekFrom::begin);
        if (destinationPosition != base::kCurrentPosition)
            destination.Seek(destinationPosition, base::SeekFrom::begin);
        // Memory files take part with their buffers, so that no byte is copied
        // twice. A memory source goes out in one write, straight from its
        // buffer: a disk file passes it to the system in one call.
        if (base::MemFile* mem = source.AsMemFile()) {
            // Added in 64 bits, since the sum of two 32-bit values could wrap and pass the test.
            // Nothing has been written yet when this fails.
            if (uint64_t{sourcePosition} + count > mem->GetLength())
                return base::Result::Failure(kShortCopyCause);
            destination.Write(mem->Data() + sourcePosition, count);
            // Write took the bytes from the buffer without moving the source, so its position is
            // advanced as a read would have done.
            source.Seek(int64_t{count}, base::SeekFrom::current);
            return {};
        }
        if (base::MemFile* mem = destination.AsMemFile()) {
            // Bytes of a file mapped for reading are shared, not copied.
            if (mem->ShareFrom(source, sourcePosition, count))
                return {};
            uint64_t at = mem->GetPosition();
            uint64_t oldLength = mem->GetLength();
            // Straight into the buffer, in one read: the bytes' final place is known.
            uint8_t* to = mem->WritableRange(at, count);
            size_t got = source.Read(to, count);
            mem->Seek(static_cast<int64_t>(got), base::SeekFrom::current);
            // WritableRange made room for count bytes. If 40 of 100 bytes arrive in an empty file,
            // its length goes back to 40; a file that was longer before keeps its old length.
            if (got != count) {
                // Keep only bytes that were really read.
                mem->SetLength(std::max<uint64_t>(oldLength, mem->GetPosition()));
                return base::Result::Failure(kShortCopyCause);
            }
            return {};
        }
        std::vector<uint8_t> transfer(std::min(count, kBlock));
        while (count > 0) {
            uint32_t n = std::min(count, kBlock);
            count -= n;
            // Blocks copied before a short read stay in the destination.
            if (source.Read(transfer.data(), n) != n)
                return base::Result::Failure(kShortCopyCause);
            destination.Write(transfer.data(), n);
        }
        return {};
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
}

base::Result FillFile(base::Stream& file, uint8_t value, uint32_t count, uint32_t position) {
    // Returns before the seek, so the file's position stays as it was.
    if (count == 0)
        return {};
    try {
        if (position != base::kCurrentPosition)
            file.Seek(position, base::SeekFrom::begin);
        std::vector<uint8_t> buffer(std::min(count, kBlock), value);
        while (count > 0) {
            // 150000 bytes go out as 65536, 65536 and 18928.
            uint32_t n = std::min(count, static_cast<uint32_t>(buffer.size()));
            count -= n;
            file.Write(buffer.data(), n);
        }
        return {};
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
}
