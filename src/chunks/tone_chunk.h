#pragma once
// The Tone chunk kind.

#include "chunks/chunk.h"

class CkelNokiaFlash_Chunk_Tone : public CkelNokiaFlash_Chunk {
public:
    using CkelNokiaFlash_Chunk::CkelNokiaFlash_Chunk;
};
