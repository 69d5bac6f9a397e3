#pragma once
// The Ldb chunk kind.

#include "chunks/chunk.h"

class CkelNokiaFlash_Chunk_Ldb : public CkelNokiaFlash_Chunk {
public:
    using CkelNokiaFlash_Chunk::CkelNokiaFlash_Chunk;
};
