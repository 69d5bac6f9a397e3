/*
 * Reads the record headers of an LDB chunk by two separate paths: into the chunk's own dictionary
 * list for the details table, and into ChunkRecords for the image diff. Both take the name at
 * offset 8 and the flags at offset 12 of a record, so a change of layout must be made in both.
 */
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
    // Emptied first so that a repeated parse does not add duplicates; without a buffer the old
    // list stays.
    dictionaries_.DeleteAll();
    SeekPastHeader(*mem);
    const uint8_t* data = mem->Data();
    // The callback reads up to byte 15 of a record, hence the 16.
    WalkSubChunkRecords(data, GetLength(), 16, [&](const SubChunkRecord& r) {
        const uint8_t* p = data + r.start;
        auto dictionary = std::make_unique<Sub>();
        dictionary->number = r.number;
        dictionary->length = r.length;
        // Copied unswapped, unlike the flags, where bytes 00 00 01 02 give 0x102.
        std::memcpy(&dictionary->nameCode, p + 8, 4);
        dictionary->name = base::FieldText(p + 8, 4);
        dictionary->flags = base::ReadU32BE(p + 12);
        dictionaries_.Add(std::move(dictionary));
    });
    return true;
}

namespace {

DetailsTable LdbTable(CkelNokiaFlash_Chunk* chunk) {
    std::vector<HeaderRecordRow> rows;
    auto* ldb = dynamic_cast<CkelNokiaFlash_Chunk_Ldb*>(chunk);
    // A null chunk or one of another class fails the cast and gives a table without rows.
    if (ldb && ldb->ParseDictionaries())
        for (const auto& r : ldb->GetSubChunks())
            rows.push_back({r->number, r->name, r->flags, r->length});
    return HeaderRecordsTable(rows, "T9 dictionaries");
}

std::vector<ChunkRecord> LdbRecords(CkelNokiaFlash_Chunk& chunk) {
    std::vector<ChunkRecord> out;
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    if (!mem)
        return out;
    const uint8_t* data = mem->Data();
    WalkSubChunkRecords(data, chunk.GetLength(), 16, [&](const SubChunkRecord& s) {
        ChunkRecord r;
        r.id = base::Format("%u", s.number);
        // Matching by number keeps a dictionary paired when its position changes.
        r.key = r.id;
        r.name = base::FieldText(data + s.start + 8, 4);
        r.start = s.start;
        r.length = s.length;
        r.fields = {{"name", r.name},
                    {"flags", base::Format("0x%08X", base::ReadU32BE(data + s.start + 12))}};
        out.push_back(std::move(r));
    });
    return out;
}

} // namespace

const ChunkKind& LdbKind() {
    // Static because the registry keeps its address. The last entry, encode, is null, so test it
    // before calling.
    static const ChunkKind kind = {"LDB",
                                   DetailsKind::ldb,
                                   [] {
                                       return std::unique_ptr<CkelNokiaFlash_Chunk>(
                                           std::make_unique<CkelNokiaFlash_Chunk_Ldb>());
                                   },
                                   LdbTable,
                                   "dictionary",
                                   LdbRecords,
                                   nullptr};
    return kind;
}
