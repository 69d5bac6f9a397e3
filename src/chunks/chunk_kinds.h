#pragma once
// The kinds of chunk, one entry each in one registry: the name that gives a
// chunk its kind, the object that holds it, the table of its records that the
// details dialog shows, the records the image diff matches, and the encoder
// of the kinds that can be written afresh from their model. The chunk walk,
// the details dialogs, the main window, the diff and kelman all read it.
//
// Adding a kind: a file pair chunks/NAME_chunk.h/.cpp with the chunk class
// and its ChunkKind (NAME_chunk.cpp defines NameKind()), one line in
// ChunkKinds(), one DetailsKind, and its chunk in the demo image
// (app/demo_image.cpp); docs/architecture.md has the whole recipe.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/stream.h"
#include "chunks/chunk.h"

// The kinds whose chunks have a details dialog.
enum class DetailsKind { tone, text, ldb, plmn };

struct DetailsColumn {
    enum class Align { left, right, center };
    std::string heading;
    Align align = Align::left;
    int width = 0; // pixels
};

struct DetailsTable {
    std::vector<DetailsColumn> columns;
    std::vector<std::vector<std::string>> rows; // one text per column
    std::string summary;                        // such as "Total count of languages: 3"
};

// One record of a chunk as the image diff sees it: the key it is matched by,
// the id and name it is shown with, its place in the chunk, its fields, and
// the operators of a PLMN country.
struct ChunkRecord {
    std::string key;
    std::string id;
    std::string name; // raw bytes
    uint32_t start = 0;
    uint32_t length = 0;
    std::vector<std::pair<std::string, std::string>> fields;    // compared as texts
    std::vector<std::pair<std::string, std::string>> operators; // MNC text, name
};

struct ChunkKind {
    const char* name; // the four name bytes as text ("LDB" with its zero byte)
    DetailsKind details;
    std::unique_ptr<CkelNokiaFlash_Chunk> (*create)();
    // The details table of a chunk of the kind, its records parsed afresh;
    // for none, the columns, no rows and the summary with a zero count.
    DetailsTable (*table)(CkelNokiaFlash_Chunk* chunk);
    // What the diff calls a record ("tone", "dictionary", "country"), and the
    // records; none for a kind whose diff compares its model instead (TEXT).
    const char* recordKind;
    std::vector<ChunkRecord> (*records)(CkelNokiaFlash_Chunk& chunk);
    // The chunk's bytes written afresh from its model, for the kinds that
    // are ever written afresh; none for the kinds that are only shown.
    base::Result (*encode)(CkelNokiaFlash_Chunk& chunk, std::unique_ptr<base::MemFile>& out);
};

// The cells the details tables share: a length as "0x%s (%i)", flags as
// "0x%08X", a number as signed decimal.
std::string DetailsLengthCell(uint32_t length);
std::string DetailsFlagsCell(uint32_t flags);
std::string DetailsNumberCell(uint32_t number);

// A table of records shown by number, name, flags and length (the TEXT
// languages, the LDB dictionaries): its columns, one row per record, and the
// summary "Total count of WHAT: N".
struct HeaderRecordRow {
    uint32_t number;
    std::string name;
    uint32_t flags;
    uint32_t length;
};
DetailsTable HeaderRecordsTable(const std::vector<HeaderRecordRow>& records, const char* what);

// Every kind.
const std::vector<const ChunkKind*>& ChunkKinds();
// The kind of a chunk with this name code (its four bytes as stored), or none:
// a plain chunk.
const ChunkKind* FindChunkKind(uint32_t nameCode);
const ChunkKind& FindChunkKind(DetailsKind details);
