#pragma once
// Creates the chunk object of the class that a chunk's name asks for.

#include <cstdint>
#include <memory>

#include "chunks/chunk.h"

// nameCode holds the four name bytes as stored: a name of the kinds registry
// (chunks/chunk_kinds.h) gets its kind, every other name a plain chunk.
std::unique_ptr<CkelNokiaFlash_Chunk> CreateChunkForName(uint32_t nameCode);
