#pragma once
// The TONE chunk: the ring tones, one tone record each, exported to and
// imported from melody files (one record per file).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream.h"
#include "base/write_policy.h"
#include "chunks/chunk.h"
#include "chunks/chunk_kinds.h"

class CkelNokiaFlash_Chunk_Tone : public CkelNokiaFlash_Chunk {
public:
    // The header of one tone record.
    class CkelNokiaFlash_Chunk_Tone_Sub {
    public:
        virtual ~CkelNokiaFlash_Chunk_Tone_Sub() = default;

        // The name when it is printable and not empty, else the description.
        std::string GetDisplayName() const;
        // True when every byte lies between 0x20 and 0x7F (and for the empty text).
        static bool IsPrintable(const std::string& text);
        std::string GetDescriptionText() const;

        uint32_t start = 0; // chunk offset of the record's first byte
        uint32_t number = 0;
        uint32_t length = 0;
        uint8_t description[4] = {};
        uint8_t nameLength = 0; // as stored; the name is cut at the record's end
        std::string name;
    };
    using Sub = CkelNokiaFlash_Chunk_Tone_Sub;

    CkelNokiaFlash_Chunk_Tone() = default;
    ~CkelNokiaFlash_Chunk_Tone() override;

    virtual CAutoObArray<Sub>& GetSubChunks() { return tones_; }

    // Replaces the tone list by the records found in the chunk's bytes. False
    // only when the chunk has no buffer.
    bool ParseTones();
    bool ParseRecords() override { return ParseTones(); }

    // Writes every tone record to its own melody file named from path, as one
    // set: either every file is put in place or none.
    base::Result ExportTones(const std::string& path, const base::WriteGuard& guard = {});
    // The melody files an export to path writes, one per tone in order: the
    // plan that the export and the question before it both follow.
    std::vector<std::string> ExportTargets(const std::string& path);
    // Replaces all tones by the melody files found beside path (indexes 0 to 399).
    base::Result ImportTones(const std::string& path);
    // Appends the files after the existing tones; a file that cannot be read
    // fails the whole addition.
    base::Result AddTones(const std::vector<std::string>& paths);

    // The bytes ImportTones and AddTones put in place, built on the side; the
    // chunk's own bytes stay as they are.
    base::Result BuildImport(const std::string& path, std::unique_ptr<base::MemFile>& out) const;
    base::Result BuildAddition(const std::vector<std::string>& paths,
                               std::unique_ptr<base::MemFile>& out);

private:
    // The chunk written afresh: header, the records that writeRecords writes,
    // the end record.
    base::Result BuildWith(const std::function<base::Result(base::MemFile&)>& writeRecords,
                           std::unique_ptr<base::MemFile>& out) const;
    // Puts built bytes in place and makes the tone list afresh from them.
    base::Result PutInPlace(base::Result built, std::unique_ptr<base::MemFile> bytes);

    CAutoObArray<Sub> tones_;
};

// The file name of the melody file of the tone at index, for the chosen path:
// its folder and name, the display name made safe for a file name, the index.
std::string MelodyFilePath(const std::string& path, const std::string& displayName, int index);
// The display name with every byte that cannot stand inside one file name
// ('/', '\\', NUL and bytes below 0x20) replaced by '_'.
std::string SafeFileNamePart(const std::string& text);
// The base of a melody import: path with its last two extensions dropped.
std::string MelodyImportBase(const std::string& path);

// The TONE kind: details by tone, diff records by number.
const ChunkKind& ToneKind();
