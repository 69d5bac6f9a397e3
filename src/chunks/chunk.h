#pragma once
// The chunk base: one chunk of the KEL area with its 20-byte header, held in its
// own segment, and the owning array that holds every kind's records.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream.h"
#include "chunks/segment.h"

// Chunk header: checksum, length, name, version; all numbers big-endian.
inline constexpr uint32_t kChunkHeaderSize = 20;
// The cause of a checksum asked of a chunk whose length field leaves none to compute.
inline constexpr char kNoChunkSumCause[] = "the chunk's length leaves no checksum to compute";
// The end record: checksum 0, length 16, all-zero name and version start.
inline constexpr uint8_t kEndRecord[16] = {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};

// A growable array that owns its elements.
template <typename T> class CAutoObArray {
public:
    CAutoObArray() = default;
    virtual ~CAutoObArray() = default;
    CAutoObArray(CAutoObArray&&) noexcept = default;
    CAutoObArray& operator=(CAutoObArray&&) noexcept = default;

    virtual void DeleteAll() {
        items_.clear();
        items_.shrink_to_fit();
    }

    size_t GetSize() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    T* GetAt(size_t index) const { return items_[index].get(); }
    T* operator[](size_t index) const { return items_[index].get(); }
    void Add(std::unique_ptr<T> item) { items_.push_back(std::move(item)); }
    void SetAtGrow(size_t index, std::unique_ptr<T> item) {
        if (index >= items_.size())
            items_.resize(index + 1);
        items_[index] = std::move(item);
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

class CkelNokiaFlash_Chunk {
public:
    CkelNokiaFlash_Chunk() = default;
    virtual ~CkelNokiaFlash_Chunk() = default;
    CkelNokiaFlash_Chunk(const CkelNokiaFlash_Chunk&) = delete;
    CkelNokiaFlash_Chunk& operator=(const CkelNokiaFlash_Chunk&) = delete;

    // Loads the chunk that starts at the file's current position; leaves the
    // file just after it. Raises what the stream raises.
    virtual bool Load(base::Stream& file);
    virtual std::string GetName() const;
    virtual std::string GetVersion() const;
    // The four name bytes as stored; 0xFFFFFFFF when fewer than four exist.
    virtual uint32_t GetNameCode() const;
    virtual bool Validate() { return true; }
    virtual uint32_t GetFilePosition() const { return loadPosition_; }
    virtual uint64_t SeekPastHeader(base::Stream& file) const;
    virtual bool IsEndMarker() const { return GetNameCode() == 0; }
    // Computes and stores the chunk's checksum over its own bytes (nothing for
    // the end record); fails with kNoChunkSumCause where its length field
    // leaves none to compute.
    virtual base::Result UpdateChecksum();
    virtual base::Result WriteTo(base::Stream& file) const;
    // For a chunk just written from position 0 to the current position: stores
    // that size as its length and computes its checksum.
    virtual base::Result FinishWrite(base::Stream* file);
    // Computes and stores the checksum of the chunk at position base of file:
    // false, with nothing written, where the length field there leaves no sum
    // to compute. Raises what the stream raises.
    virtual bool ComputeChecksum(base::Stream& file, uint32_t base);
    virtual base::Result WriteEndMarker(base::Stream& file) const;
    virtual bool Rebuild() { return true; }
    virtual base::Result WriteHeader(base::Stream& file) const;
    virtual bool ReadHeader(base::Stream& file);
    // Stores the count of bytes from start to the current position as the
    // length field at position at, the position left as it was.
    virtual base::Result PatchLength(base::Stream& file, uint32_t start, uint32_t at) const;
    virtual CkelNokiaFlash_Segment& GetSegment() { return segment_; }
    // Makes the kind's record list afresh from the chunk's bytes (nothing for
    // a plain chunk); false only when the chunk has no buffer.
    virtual bool ParseRecords() { return true; }
    virtual const CkelNokiaFlash_Segment& GetSegment() const { return segment_; }

    uint32_t GetStoredChecksum() const;
    uint32_t GetLength() const { return segment_.GetLength(); }
    // Puts finished chunk bytes in place of the chunk's own, in one step that
    // cannot fail, and takes the header copy from them.
    void ReplaceBytes(std::unique_ptr<base::MemFile> bytes) noexcept;
    // The header copy exactly as stored: checksum, length, name, version.
    const uint8_t* GetHeaderCopy() const { return header_; }

private:
    CkelNokiaFlash_Segment segment_;
    uint32_t loadPosition_ = 0;
    uint8_t header_[kChunkHeaderSize] = {};
};

// For chunk bytes just written whole into file: stores their count as the
// length field and their chunk checksum, the header copy of no chunk involved.
// False when the bytes leave no checksum to compute.
bool FinishChunkBytes(base::MemFile& file);

// The chunk checksum of a chunk whose length field holds length, summed over
// bytes[4 .. length): false when length is below 8, is not 8 plus a multiple of
// 4, or reaches past available bytes.
bool ComputeChunkSum(const uint8_t* bytes, uint64_t available, uint32_t& sum);

// What a chunk's stored checksum says against the one its bytes give: ok or
// stale, or nothing to compare for the end record and for a chunk whose length
// field leaves no sum to compute. Stored and computed are set only for ok and
// stale.
enum class ChunkChecksumState { ok, stale, end, invalid };

struct ChunkChecksumCheck {
    ChunkChecksumState state = ChunkChecksumState::invalid;
    uint32_t stored = 0;
    uint32_t computed = 0;

    bool IsStale() const { return state == ChunkChecksumState::stale; }
};

ChunkChecksumCheck CheckChunkChecksum(const CkelNokiaFlash_Chunk& chunk);
