/*
 * Reads the records of a TONE chunk into Sub objects and offers them as a details table and as
 * diff records through one ChunkKind. ParseTones rebuilds tones_ from the chunk's bytes; ToneTable
 * and ToneRecords both call it before they walk GetSubChunks(), so they show the bytes as they
 * stand at that moment. ToneEncode does not use the parsed list itself but leaves the writing to
 * BuildAddition with an empty list of files.
 */
#include "chunks/tone_chunk.h"

#include <algorithm>

#include "base/text.h"
#include "chunks/record_walk.h"

std::string CkelNokiaFlash_Chunk_Tone::Sub::GetDisplayName() const {
    if (!name.empty() && IsPrintable(name))
        return name;
    return GetDescriptionText();
}

bool CkelNokiaFlash_Chunk_Tone::Sub::IsPrintable(const std::string& text) {
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b > 0x7F)
            return false;
    }
    return true;
}

std::string CkelNokiaFlash_Chunk_Tone::Sub::GetDescriptionText() const {
    return base::FieldText(description, 4);
}

CkelNokiaFlash_Chunk_Tone::~CkelNokiaFlash_Chunk_Tone() {
    tones_.DeleteAll();
}

bool CkelNokiaFlash_Chunk_Tone::ParseTones() {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem)
        return false;
    // The list is emptied before the walk, so a second parse does not add the same tones again.
    // This comes after the buffer check: a chunk without a buffer keeps the list it had.
    tones_.DeleteAll();
    SeekPastHeader(*mem);
    const uint8_t* data = mem->Data();
    WalkSubChunkRecords(data, GetLength(), 17, [&](const SubChunkRecord& r) {
        const uint8_t* p = data + r.start;
        auto tone = std::make_unique<Sub>();
        tone->start = r.start;
        tone->number = r.number;
        tone->length = r.length;
        std::copy(p + 8, p + 12, tone->description);
        tone->nameLength = p[16];
        // A name that would reach past its record is cut at the record's end.
        uint32_t room = r.length > 17 ? r.length - 17 : 0;
        // A record of 20 bytes has room for 3, so a stored name length of 9 takes 3 bytes while
        // nameLength keeps the 9. A record of 17 bytes or fewer gives room 0 instead of a
        // subtraction that wraps.
        tone->name = base::FieldText(p + 17, std::min<uint32_t>(tone->nameLength, room));
        tones_.Add(std::move(tone));
    });
    return true;
}

std::string SafeFileNamePart(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        // Without the cast a signed char would make 0xE9 negative, hence below 0x20, and Latin-1
        // letters would turn into '_'.
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || c == '/' || c == '\\')
            c = '_';
    }
    return safe;
}

namespace {

DetailsTable ToneTable(CkelNokiaFlash_Chunk* chunk) {
    using Align = DetailsColumn::Align;
    DetailsTable table;
    table.columns = {{"ID", Align::right, 40},
                     {"Tone Name", Align::left, 100},
                     {"Tone Desc", Align::left, 80},
                     {"Length", Align::right, 100}};
    auto* tones = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(chunk);
    if (tones && tones->ParseTones())
        for (const auto& tone : tones->GetSubChunks())
            table.rows.push_back({DetailsNumberCell(tone->number), tone->GetDisplayName(),
                                  tone->GetDescriptionText(), DetailsLengthCell(tone->length)});
    table.summary = base::Format("Total count of tone: %i", static_cast<int>(table.rows.size()));
    return table;
}

std::vector<ChunkRecord> ToneRecords(CkelNokiaFlash_Chunk& chunk) {
    std::vector<ChunkRecord> out;
    auto* tones = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(&chunk);
    if (!tones || !tones->ParseTones())
        return out;
    for (const auto& tone : tones->GetSubChunks()) {
        ChunkRecord r;
        r.id = base::Format("%u", tone->number);
        // Id and key are both the stored number, not the tone's position, so moving a record
        // within the chunk does not change them.
        r.key = r.id;
        r.name = tone->GetDisplayName();
        r.start = tone->start;
        r.length = tone->length;
        // The name goes in unfiltered beside the display name, which may be the description
        // instead.
        r.fields = {{"name", tone->name}, {"description", tone->GetDescriptionText()}};
        out.push_back(std::move(r));
    }
    return out;
}

// Every record copied as it stands into a fresh chunk.
base::Result ToneEncode(CkelNokiaFlash_Chunk& chunk, std::unique_ptr<base::MemFile>& out) {
    auto* tones = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(&chunk);
    if (!tones)
        return base::Result::Failure("no TONE chunk");
    return tones->BuildAddition({}, out);
}

} // namespace

const ChunkKind& ToneKind() {
    static const ChunkKind kind = {"TONE",
                                   DetailsKind::tone,
                                   [] {
                                       return std::unique_ptr<CkelNokiaFlash_Chunk>(
                                           std::make_unique<CkelNokiaFlash_Chunk_Tone>());
                                   },
                                   ToneTable,
                                   "tone",
                                   ToneRecords,
                                   ToneEncode};
    return kind;
}
