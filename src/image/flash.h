#pragma once
// The flash image document: MCU part, KEL header, the chunk list and the
// checksum tail, with loading, checksums, saving, header values, exploding and
// reopening, part export and the TEXT and TONE document operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "chunks/chunk.h"
#include "chunks/segment.h"
#include "image/kel_document.h"

// The image checksum of a whole image of length bytes (length >= 64).
uint32_t ComputeBlockChecksum(const uint8_t* bytes, uint32_t length);

inline constexpr uint32_t kKelHeaderSize = 44;
inline constexpr uint32_t kTailSize = 6;
inline constexpr uint32_t kKelAlignment = 65536;

class CkelNokiaFlash : public CkelDocument {
public:
    CkelNokiaFlash();
    ~CkelNokiaFlash() override;

    // Document operations of the framework.
    void DeleteContents() override;
    bool OnOpenDocument(const std::string& path) override;
    bool OnSaveDocument(const std::string& path) override;
    void OnCloseDocument() override;

    // Loading.
    bool LoadImage(base::Stream& file);
    bool FindKelArea(base::Stream& file);
    bool ReadMcu(base::Stream& file);
    bool ReadKelHeader(base::Stream& file, uint32_t position);
    bool ReadChunkList(base::Stream& file);
    std::unique_ptr<CkelNokiaFlash_Chunk> ReadChunk(base::Stream& file);
    void ClearChunks();

    bool HasChunks() const { return !chunks_.empty(); }
    bool HasMcu() const { return mcu_.GetLength() > 0; }
    uint32_t GetMcuLength() const { return mcu_.GetLength(); }
    uint16_t GetMcuChecksum() const { return mcuChecksum_; }
    CkelNokiaFlash_Chunk* FindChunk(const char* name) const;
    size_t GetChunkCount() const { return chunks_.size(); }
    CkelNokiaFlash_Chunk* GetChunk(size_t index) const { return chunks_[index].get(); }

    uint32_t GetKelOffset() const { return kelOffset_; }
    uint32_t GetKelLength() const { return kelLength_; }
    void SetKelLength(uint32_t length) { kelLength_ = length; }
    const CkelNokiaFlash_Segment& GetMcuSegment() const { return mcu_; }
    const CkelNokiaFlash_Segment& GetKelHeaderSegment() const { return kelHeader_; }
    const CkelNokiaFlash_Segment& GetTailSegment() const { return tail_; }

    // Checksums.
    uint32_t ComputeImageChecksum() const;
    uint32_t GetStoredImageChecksum() const;
    bool UpdateAllChecksums();

    // Writing.
    bool WriteImage(base::Stream& file) const;
    bool WriteMcu(base::Stream& file) const;
    bool WriteKelHeader(base::Stream& file) const;
    bool WriteChunks(base::Stream& file) const;
    bool PadToTail(base::Stream& file, uint32_t end) const;
    bool WriteChecksumTail(base::Stream& file) const;
    // The work file a save to path writes first.
    static std::string WorkPathFor(const std::string& path);

    // Header values.
    std::string GetHeaderLine(int n) const;
    std::string GetModelName() const;
    std::string GetPackage() const;

    // Exploding and reopening.
    bool Explode(const std::string& path, std::string& descriptionPath) const;
    bool OpenExploded(const std::string& path, std::string& imagePath, std::string& tempPath);

    // Part export and MCU removal.
    bool ExportMcu(const std::string& path) const;
    bool ExportKel(const std::string& path) const;
    bool RemoveMcu();

    // TEXT and TONE operations.
    bool ExportTextChunk(const std::string& path) const;
    bool ImportTextChunk(const std::string& path);
    bool ExportToneChunk(const std::string& path) const;
    bool ImportToneChunk(const std::string& path);
    bool AddMelodyFiles(const std::vector<std::string>& paths);

private:
    // Header values, as copied from the KEL header.
    uint8_t magic_[4] = {};
    char versionText_[32] = {};
    uint8_t reserved_[4] = {};
    char package_[4] = {};

    uint32_t kelOffset_ = 0;
    uint32_t kelLength_ = 0;
    std::vector<std::unique_ptr<CkelNokiaFlash_Chunk>> chunks_;
    CkelNokiaFlash_Segment mcu_;
    CkelNokiaFlash_Segment kelHeader_;
    CkelNokiaFlash_Segment tail_;
    uint16_t mcuChecksum_ = 0;
    bool chunkReadFailed_ = false;
};
