/*
 * Holds the registry through which a chunk's kind is found by name or by details dialog, and the
 * cell and table builders the kinds share. Both lookups walk the one list in order and take the
 * first match. The list stores addresses, so each kind function must return an object that lives
 * as long as the program.
 */
#include "chunks/chunk_kinds.h"

#include "base/text.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"

std::string DetailsLengthCell(uint32_t length) {
    return base::Format("0x%s (%i)", base::HexText(length, false).c_str(),
                        static_cast<int>(length));
}

std::string DetailsFlagsCell(uint32_t flags) {
    return base::Format("0x%s", base::HexText(flags, true).c_str());
}

std::string DetailsNumberCell(uint32_t number) {
    // The cast makes large values negative: 0xFFFFFFFF shows as -1.
    return base::Format("%i", static_cast<int>(number));
}

DetailsTable HeaderRecordsTable(const std::vector<HeaderRecordRow>& records, const char* what) {
    using Align = DetailsColumn::Align;
    DetailsTable table;
    table.columns = {{"Lang No.", Align::right, 70},
                     {"Lang Name", Align::left, 70},
                     {"Flags", Align::right, 90},
                     {"Length", Align::right, 120}};
    for (const HeaderRecordRow& r : records)
        table.rows.push_back({DetailsNumberCell(r.number), r.name, DetailsFlagsCell(r.flags),
                              DetailsLengthCell(r.length)});
    // Counted from the rows, so no records still give the columns and a count of 0.
    table.summary =
        base::Format("Total count of %s: %i", what, static_cast<int>(table.rows.size()));
    return table;
}

const std::vector<const ChunkKind*>& ChunkKinds() {
    // Order matters: the first entry is the fallback of the lookup by DetailsKind.
    static const std::vector<const ChunkKind*> kinds = {&TextKind(), &ToneKind(), &LdbKind(),
                                                        &PlmnKind()};
    return kinds;
}

const ChunkKind* FindChunkKind(uint32_t nameCode) {
    for (const ChunkKind* kind : ChunkKinds())
        if (base::NameEquals(nameCode, kind->name))
            return kind;
    return nullptr;
}

const ChunkKind& FindChunkKind(DetailsKind details) {
    for (const ChunkKind* kind : ChunkKinds())
        if (kind->details == details)
            return *kind;
    // A reference cannot be null, so a value without a kind gets the first entry.
    return *ChunkKinds().front();
}
