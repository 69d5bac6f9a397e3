#pragma once
// The PLMN chunk kind.

#include "chunks/chunk.h"

class CkelNokiaFlash_Chunk_PLMN : public CkelNokiaFlash_Chunk {
public:
    using CkelNokiaFlash_Chunk::CkelNokiaFlash_Chunk;
};
