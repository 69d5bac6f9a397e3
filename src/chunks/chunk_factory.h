#pragma once
// Creates the chunk object of the class that a chunk's name asks for.

#include <cstdint>
#include <memory>

#include "chunks/chunk.h"

// nameCode holds the four name bytes as stored: "TEXT", "TONE", "LDB" with its
// zero byte and "PLMN" get their kinds; every other name a plain chunk.
std::unique_ptr<CkelNokiaFlash_Chunk> CreateChunkForName(uint32_t nameCode);
