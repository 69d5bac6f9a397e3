#pragma once
// The LDB chunk: the T9 dictionaries, one record per language; only shown.

#include <cstdint>
#include <string>

#include "chunks/chunk.h"
#include "chunks/chunk_kinds.h"

class CkelNokiaFlash_Chunk_Ldb : public CkelNokiaFlash_Chunk {
public:
    // The header of one dictionary record.
    class CkelNokiaFlash_Chunk_Ldb_Sub {
    public:
        virtual ~CkelNokiaFlash_Chunk_Ldb_Sub() = default;

        uint32_t number = 0;
        uint32_t length = 0;
        uint32_t nameCode = 0; // the four name bytes as stored
        std::string name;
        uint32_t flags = 0;
    };
    using Sub = CkelNokiaFlash_Chunk_Ldb_Sub;

    CkelNokiaFlash_Chunk_Ldb() = default;
    ~CkelNokiaFlash_Chunk_Ldb() override;

    virtual CAutoObArray<Sub>& GetSubChunks() { return dictionaries_; }

    // Replaces the dictionary list by the record headers found in the chunk's
    // bytes. False only when the chunk has no buffer.
    bool ParseDictionaries();

private:
    CAutoObArray<Sub> dictionaries_;
};

// The LDB kind: details and diff records by dictionary; only shown.
const ChunkKind& LdbKind();
