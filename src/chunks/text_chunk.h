#pragma once
// The TEXT chunk: the user-interface texts of several languages, one language
// record each, regenerated from the language list after a text import.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/write_policy.h"
#include "chunks/chunk.h"

class CkelNokiaFlash_Chunk_Text : public CkelNokiaFlash_Chunk {
public:
    // One language: the header of its record and, after an import, its strings.
    class CkelNokiaFlash_Chunk_Text_Sub {
    public:
        virtual ~CkelNokiaFlash_Chunk_Text_Sub() = default;

        uint32_t number = 0;
        uint32_t length = 0;   // the record length as read from the chunk
        uint32_t nameCode = 0; // the four name bytes as stored
        std::string name;
        uint32_t flags = 0;
        CAutoObArray<std::vector<uint8_t>> strings;
    };
    using Sub = CkelNokiaFlash_Chunk_Text_Sub;

    explicit CkelNokiaFlash_Chunk_Text(CkelNokiaFlash* owner);
    ~CkelNokiaFlash_Chunk_Text() override;

    // Regenerates the chunk's bytes from the language list; the chunk keeps its
    // bytes when the list is empty or anything fails.
    bool Rebuild() override;
    virtual CAutoObArray<Sub>& GetSubChunks() { return languages_; }

    // Replaces the language list by the record headers found in the chunk's
    // bytes (without strings). False only when the chunk has no buffer.
    bool ParseLanguages();

    // Writes the strings file at path and the language file beside it, as a
    // set: the language file goes in place last.
    base::Result ExportText(const std::string& path, const base::WriteGuard& guard = {});
    // Reads both files, replaces the language list and rebuilds the chunk;
    // the chunk stays as it was when anything fails.
    base::Result ImportText(const std::string& path);

private:
    CAutoObArray<Sub> languages_;
};

// The string lengths of the language record of length recordLength that starts
// at chunk offset start in data[0 .. end), and the chunk offset at which its
// strings begin. Lengths whose strings would reach past end are left out.
struct TextRecordStrings {
    std::vector<uint8_t> lengths;
    uint32_t stringsStart = 0;
};
TextRecordStrings FindStringLengths(const uint8_t* data, uint32_t end, uint32_t start,
                                    uint32_t recordLength);
