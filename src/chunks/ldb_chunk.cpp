#include "chunks/ldb_chunk.h"

#include <cstring>

#include "base/text.h"
#include "chunks/record_walk.h"

CkelNokiaFlash_Chunk_Ldb::~CkelNokiaFlash_Chunk_Ldb() {
    dictionaries_.DeleteAll();
}

bool CkelNokiaFlash_Chunk_Ldb::ParseDictionaries() {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem)
        return false;
    dictionaries_.DeleteAll();
    SeekPastHeader(*mem);
    const uint8_t* data = mem->Data();
    WalkSubChunkRecords(data, GetLength(), 16, [&](const SubChunkRecord& r) {
        const uint8_t* p = data + r.start;
        auto dictionary = std::make_unique<Sub>();
        dictionary->number = r.number;
        dictionary->length = r.length;
        std::memcpy(&dictionary->nameCode, p + 8, 4);
        dictionary->name = base::FieldText(p + 8, 4);
        dictionary->flags = base::ReadU32BE(p + 12);
        dictionaries_.Add(std::move(dictionary));
    });
    return true;
}
