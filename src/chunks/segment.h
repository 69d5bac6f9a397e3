#pragma once
// One contiguous run of image bytes held in an owned memory file, and the two
// helpers that all copying and filling of image bytes goes through.

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "base/stream.h"

class CkelNokiaFlash_Segment {
public:
    CkelNokiaFlash_Segment() = default;
    virtual ~CkelNokiaFlash_Segment() = default;
    CkelNokiaFlash_Segment(const CkelNokiaFlash_Segment&) = delete;
    CkelNokiaFlash_Segment& operator=(const CkelNokiaFlash_Segment&) = delete;

    // Replaces the contents by count bytes of file from position (or from the
    // current position for base::kCurrentPosition); fails as CopyFileRange does.
    virtual base::Result LoadFromFile(base::Stream& file, uint32_t count, uint32_t position);
    virtual base::Result Create(uint32_t growBytes);
    virtual uint32_t Read(void* buffer, uint32_t offset, uint32_t count) const;
    // Overwrites existing bytes only; never makes the segment longer.
    virtual uint32_t Write(const void* buffer, uint32_t offset, uint32_t count);
    // Writes all bytes at the file's current position.
    virtual base::Result SaveToFile(base::Stream& file) const;
    virtual base::MemFile* GetMemFile() const { return buffer_.get(); }
    virtual void CreateBuffer(uint32_t growBytes);

    uint32_t GetLength() const;
    // The last error of the segment's memory file (running out of memory,
    // say), for a load or copy that turned it into false.
    const base::FileException* GetLastError() const {
        return buffer_ ? buffer_->GetLastError() : nullptr;
    }
    void Free() { buffer_.reset(); }
    // Puts a finished memory file in place of the current buffer.
    void Adopt(std::unique_ptr<base::MemFile> buffer) { buffer_ = std::move(buffer); }

private:
    std::unique_ptr<base::MemFile> buffer_;
};

// The cause of a copy whose source delivers fewer bytes than asked.
inline constexpr char kShortCopyCause[] = "the file ends before the bytes to copy";

// Copies count bytes: from a memory file in one write, into a memory file in one
// read, between other streams in blocks of 64 KiB. Fails with the stream error
// raised, or with kShortCopyCause when the source delivers fewer bytes than asked.
base::Result CopyFileRange(base::Stream& source, base::Stream& destination, uint32_t sourcePosition,
                           uint32_t count, uint32_t destinationPosition);
// Writes count bytes of value; fails with the stream error raised.
base::Result FillFile(base::Stream& file, uint8_t value, uint32_t count, uint32_t position);
