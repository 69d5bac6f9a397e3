/*
 * Serves the details dialogs by looking up the chunk kind in the registry, letting that kind build
 * its table, and flattening a table into clipboard text.
 */
#include "app/details_table.h"

#include "image/flash.h"

bool DetailsKindForName(uint32_t nameCode, DetailsKind& kind) {
    const ChunkKind* found = FindChunkKind(nameCode);
    if (!found)
        return false;
    kind = found->details;
    return true;
}

std::string DetailsClipboardText(const DetailsTable& table) {
    std::string text;
    for (const auto& row : table.rows) {
        for (size_t c = 0; c < table.columns.size(); ++c) {
            // The TAB is written even when the row is short, so columns stay aligned: two cells
            // under three columns give cell, TAB, cell, TAB, CR LF.
            if (c > 0)
                text += '\t';
            if (c < row.size())
                text.append(row[c], 0, 1023);
        }
        text += "\r\n";
    }
    return text;
}

DetailsTable BuildDetailsTable(const CkelNokiaFlash* doc, DetailsKind kind) {
    const ChunkKind& k = FindChunkKind(kind);
    return k.table(doc ? doc->FindChunk(k.name) : nullptr);
}

std::vector<std::string> DetailsChunkNames() {
    std::vector<std::string> names;
    for (const ChunkKind* kind : ChunkKinds())
        names.push_back(kind->name);
    return names;
}
