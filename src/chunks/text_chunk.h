#pragma once
// The Text chunk kind.

#include "chunks/chunk.h"

class CkelNokiaFlash_Chunk_Text : public CkelNokiaFlash_Chunk {
public:
    using CkelNokiaFlash_Chunk::CkelNokiaFlash_Chunk;
};
