#pragma once
// The TEXT chunk: the user-interface texts of several languages, one language
// record each. Its bytes are read and written through the TEXT model
// (chunks/text_model.h); the language list is the model's headers.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/write_policy.h"
#include "chunks/chunk.h"
#include "chunks/chunk_kinds.h"
#include "chunks/text_model.h"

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

    CkelNokiaFlash_Chunk_Text() = default;
    ~CkelNokiaFlash_Chunk_Text() override;

    // Regenerates the chunk's bytes from the language list; the chunk keeps its
    // bytes when the list is empty or anything fails.
    base::Result Rebuild() override;
    virtual CAutoObArray<Sub>& GetSubChunks() { return languages_; }

    // Replaces the language list by the record headers found in the chunk's
    // bytes (without strings). False only when the chunk has no buffer.
    bool ParseLanguages();
    // The language list with every whole language's strings.
    bool ParseRecords() override;

    // The model of the chunk's bytes: every language record, the one that
    // ends the walk by reaching past the chunk included (marked not whole).
    std::vector<TextLanguage> DecodeLanguages() const;

    // Writes the chunk afresh from languages, built on the side and put in
    // place whole: on failure the bytes and the language list are as they
    // were, and the result says why. An empty list leaves the chunk as it is.
    base::Result ReplaceLanguages(const std::vector<TextLanguage>& languages);

    // Writes the strings file at path and the language file beside it, as a
    // set: the language file goes in place last.
    base::Result ExportText(const std::string& path, const base::WriteGuard& guard = {});
    // Reads both files, replaces the language list and rebuilds the chunk;
    // the chunk stays as it was when anything fails.
    base::Result ImportText(const std::string& path);

private:
    CAutoObArray<Sub> languages_;
};

// The whole languages of the chunk with their strings, as every reader of
// the strings takes them: a record that reaches past the chunk is left out.
std::vector<TextLanguage> ReadTextLanguages(const CkelNokiaFlash_Chunk_Text& chunk);

// The TEXT kind: details by language; the diff compares its model.
const ChunkKind& TextKind();
