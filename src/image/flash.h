#pragma once
// The flash image document: MCU part, KEL header, the chunk list and the
// checksum tail, with loading, checksums, saving, header values, exploding and
// reopening, part export and the TEXT and TONE document operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_view.h"
#include "base/result.h"
#include "base/stream.h"
#include "base/write_policy.h"
#include "chunks/chunk.h"
#include "chunks/segment.h"
#include "chunks/text_files.h"
#include "image/kel_document.h"

// The image checksum of a whole image of length bytes (length >= 64).
uint32_t ComputeBlockChecksum(const uint8_t* bytes, uint32_t length);

inline constexpr uint32_t kKelHeaderSize = 44;
inline constexpr uint32_t kTailSize = 6;
inline constexpr uint32_t kKelAlignment = 65536;
// The checksum, length and name words the chunk walk reads of each chunk. A
// chunk shorter than these has them in the bytes of the chunks after it.
inline constexpr uint32_t kChunkFieldsRead = 12;

class CkelNokiaFlash_Chunk_Text;
class CkelNokiaFlash_Chunk_Tone;
struct TextLanguage;

class CkelNokiaFlash : public CkelDocument {
public:
    CkelNokiaFlash();
    ~CkelNokiaFlash() override;

    // Document operations of the framework. The desktop opens an image for
    // reading and writing, as it always may save it in place.
    void DeleteContents() override;
    base::Result OnOpenDocument(const std::string& path) override;
    base::Result OnSaveDocument(const std::string& path) override;
    void OnCloseDocument() override;

    // Opens an image or an "Exploded" description; with writable false, a
    // file this user may only read opens too. Links in path are resolved:
    // the document bears the path of the file a link points to.
    // The image's bytes are copied (the desktop's document, which lives while
    // other programs may change the file) or, for a command that ends once it
    // has read, changed and saved them, mapped from the file (base::FileView,
    // private: a change in memory never reaches the file). Every export and
    // save of mapped bytes first checks that the file is still as it was.
    // Leased: mapped while the file's read lease holds (base/file_lease.h),
    // which keeps every other program from changing the file until the
    // bytes are copied; copied as they are read where no lease is granted.
    enum class Bytes { copied, mapped, leased };
    base::Result OpenImage(const std::string& path, bool writable, Bytes bytes = Bytes::copied);
    // Success unless the file the bytes are mapped from was shortened or
    // changed by another program since it was opened: what was made of them
    // is then not what the file held.
    base::Result CheckBytesUnchanged() const;
    // What every export of this document must respect: never replace the open
    // image, nor the file it was opened from.
    base::WriteGuard ExportGuard() const;

    // Loading. Each part fails with the stream's error or why the file holds
    // no such part.
    base::Result LoadImage(base::Stream& file);
    // Leaves the file at the KEL header: the first multiple of 64 KiB that starts one.
    // Bytes neither mapped nor in memory are read from the start in large
    // blocks; readBytes, when given, keeps those read (from offset 0).
    base::Result FindKelArea(base::Stream& file, base::MemFile* readBytes = nullptr);
    base::Result ReadMcu(base::Stream& file);
    // The MCU part's own checksum word, from its bytes.
    void TakeMcuChecksum();
    base::Result ReadKelHeader(base::Stream& file, uint32_t position);
    // The chunks up to the end record, or up to the first that is no chunk.
    base::Result ReadChunkList(base::Stream& file);
    // The chunk at the file's position; none where the walk ends (no chunk
    // there, or one that could not be read, which ReadChunkList then tells).
    std::unique_ptr<CkelNokiaFlash_Chunk> ReadChunk(base::Stream& file);
    void ClearChunks();

    bool HasChunks() const { return !chunks_.empty(); }
    bool HasMcu() const { return mcu_.GetLength() > 0; }
    uint32_t GetMcuLength() const { return mcu_.GetLength(); }
    uint16_t GetMcuChecksum() const { return mcuChecksum_; }
    CkelNokiaFlash_Chunk* FindChunk(const char* name) const;
    // The first chunk named "TEXT" or "TONE", when it is one of that kind.
    CkelNokiaFlash_Chunk_Text* GetTextChunk() const;
    CkelNokiaFlash_Chunk_Tone* GetToneChunk() const;
    size_t GetChunkCount() const { return chunks_.size(); }
    CkelNokiaFlash_Chunk* GetChunk(size_t index) const { return chunks_[index].get(); }
    // The one way the document's operations change a chunk: the finished
    // bytes of a chunk of the same name take the place of the chunk's own,
    // whole or not at all; the chunk's record list is made afresh from them
    // and the document is marked modified.
    base::Result ReplaceChunk(size_t index, std::unique_ptr<base::MemFile> bytes);
    // The first TEXT chunk written afresh from languages, whole or not at all
    // (the chunk's ReplaceLanguages), its language list these languages.
    base::Result ReplaceTextLanguages(const std::vector<TextLanguage>& languages);

    uint32_t GetKelOffset() const { return kelOffset_; }
    uint32_t GetKelLength() const { return kelLength_; }
    void SetKelLength(uint32_t length) { kelLength_ = length; }
    const CkelNokiaFlash_Segment& GetMcuSegment() const { return mcu_; }
    const CkelNokiaFlash_Segment& GetKelHeaderSegment() const { return kelHeader_; }
    const CkelNokiaFlash_Segment& GetTailSegment() const { return tail_; }

    // Checksums.
    // 0 where none can be computed (no MCU part, chunks that no longer fit).
    uint32_t ComputeImageChecksum() const;
    // False where none can be computed; a checksum of 0 is a checksum too.
    bool ComputeImageChecksum(uint32_t& checksum) const;
    uint32_t GetStoredImageChecksum() const;
    // Every chunk checksum and, with an MCU part, the image checksum; nothing
    // changes when the image checksum cannot be computed. A chunk checksum
    // that cannot be computed, or whose bytes the walk read as the fields of
    // a shorter chunk before it, is left as it is, with a line in notes.
    base::Result UpdateAllChecksums(std::vector<std::string>* notes = nullptr);
    // Whether the chunks fit the KEL area with its header and tail.
    bool ChunksFit() const;
    // For each chunk, whether its first bytes are fields the walk read of a
    // shorter chunk before it (one shorter than kChunkFieldsRead).
    std::vector<bool> ChunksUnderShortFields() const;
    // Fails when the chunks would be written so that a chunk shorter than its
    // fields would read otherwise: a change to the chunks after it that
    // reaches into them.
    base::Result CheckShortChunkFields() const;

    // Writing, each part at the stream's current position; a failure holds
    // the stream's error, or why the part cannot be written. With mcuSource,
    // a file that begins with the MCU part (OnSaveDocument's, the file the
    // document was read from or last saved to), the part is copied from
    // there where the system can (base::Stream::CopyFrom), not written.
    base::Result WriteImage(base::Stream& file, base::Stream* mcuSource = nullptr) const;
    base::Result WriteMcu(base::Stream& file, base::Stream* mcuSource = nullptr) const;
    base::Result WriteKelHeader(base::Stream& file) const;
    base::Result WriteChunks(base::Stream& file) const;
    // 0xFF up to the tail's start, the tail ending at end.
    base::Result PadToTail(base::Stream& file, uint32_t end) const;
    base::Result WriteChecksumTail(base::Stream& file) const;
    // The KEL header, the chunks, the fill and the tail, the tail ending at end.
    base::Result WriteKelArea(base::Stream& file, uint32_t end) const;
    // Whether a save to path could go ahead, refused with the cause it would
    // fail with before any work: a description's image out of its folder or
    // named by no description line, a target that cannot be written.
    base::Result CheckSaveTarget(const std::string& path) const;
    // WriteImage, refused before the first byte where the chunks no longer
    // fit the KEL area or the image would be larger than 4 GiB.
    base::Result WriteImageTo(base::Stream& file, base::Stream* mcuSource = nullptr) const;

    // Header values.
    std::string GetHeaderLine(int n) const;
    std::string GetModelName() const;
    std::string GetPackage() const;

    // Exploding and reopening. OpenExploded sets isDescription when path
    // names a description file; only then do its result and outputs count.
    // The image is assembled in an unnamed temporary file, handed over as
    // assembled at its start; imagePath is the path the description names
    // (its folder when it names none).
    base::Result Explode(const std::string& path, std::string& descriptionPath) const;
    // The part files and the description an explode to path writes.
    std::vector<std::string> ExplodeTargets(const std::string& path) const;
    base::Result OpenExploded(const std::string& path, std::string& imagePath,
                              std::unique_ptr<base::Stream>& assembled, bool& isDescription);

    // Part export and MCU removal.
    base::Result ExportMcu(const std::string& path) const;
    base::Result ExportKel(const std::string& path) const;
    base::Result RemoveMcu();

    // TEXT and TONE operations.
    base::Result ExportTextChunk(const std::string& path) const;
    base::Result ImportTextChunk(const std::string& path, const TextFilesOptions& options = {});
    base::Result ExportToneChunk(const std::string& path) const;
    // The melody files a tone export to path writes.
    std::vector<std::string> ToneExportTargets(const std::string& path) const;
    base::Result ImportToneChunk(const std::string& path);
    base::Result AddMelodyFiles(const std::vector<std::string>& paths);

private:
    // LoadImage up to a stream error.
    base::Result LoadParts(base::Stream& file);
    // OpenImage up to an allocation failure; file is the stream it reads.
    base::Result OpenImageFrom(const std::string& named, bool writable, Bytes bytes,
                               std::unique_ptr<base::Stream>& file);
    size_t IndexOf(const CkelNokiaFlash_Chunk& chunk) const;
    // The guard of a save to path, or the cause it is refused with.
    base::Result SaveGuard(const std::string& path, base::WriteGuard& guard) const;
    // The file at identityPath_ when it is still the version identity_
    // names and the MCU part is its start; else none.
    std::unique_ptr<base::Stream> OpenMcuSource() const;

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
    // Why the chunk walk ended early, when a chunk could not be read.
    base::Result chunkReadFailure_;
    // The version of the file at identityPath_ as this document last read or wrote it.
    base::FileIdentity identity_;
    std::string identityPath_;
    // The MCU part is bytes 0 .. its length - 1 of that version of the file:
    // it was loaded from there or saved there, and nothing changes it.
    bool mcuInFile_ = false;
    std::string openedFrom_;
    // Opened from a description: its folder and the image path it names,
    // which a save in place must not leave.
    std::string descriptionFolder_;
    std::string descriptionImage_;
    // The description and the part files it names (links resolved), with
    // the identities of those that exist: no save goes onto any of them.
    std::vector<std::string> descriptionFiles_;
    std::vector<base::FileIdentity> descriptionIds_;
    // The file the bytes are mapped from, when they are.
    std::shared_ptr<base::FileView> view_;
};
