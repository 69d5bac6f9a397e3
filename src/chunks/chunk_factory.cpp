#include "chunks/chunk_factory.h"

#include "base/text.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"

std::unique_ptr<CkelNokiaFlash_Chunk> CreateChunkForName(uint32_t nameCode) {
    if (base::NameEquals(nameCode, "TEXT"))
        return std::make_unique<CkelNokiaFlash_Chunk_Text>();
    if (base::NameEquals(nameCode, "TONE"))
        return std::make_unique<CkelNokiaFlash_Chunk_Tone>();
    if (base::NameEquals(nameCode, "LDB"))
        return std::make_unique<CkelNokiaFlash_Chunk_Ldb>();
    if (base::NameEquals(nameCode, "PLMN"))
        return std::make_unique<CkelNokiaFlash_Chunk_PLMN>();
    return std::make_unique<CkelNokiaFlash_Chunk>();
}
