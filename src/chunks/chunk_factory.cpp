/*
 * Delegates to the registered kind's create function, or builds the base class when none matches.
 */
#include "chunks/chunk_factory.h"

#include "chunks/chunk_kinds.h"

std::unique_ptr<CkelNokiaFlash_Chunk> CreateChunkForName(uint32_t nameCode) {
    if (const ChunkKind* kind = FindChunkKind(nameCode))
        return kind->create();
    return std::make_unique<CkelNokiaFlash_Chunk>();
}
