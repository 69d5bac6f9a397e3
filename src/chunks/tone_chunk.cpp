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
        tone->name = base::FieldText(p + 17, std::min<uint32_t>(tone->nameLength, room));
        tones_.Add(std::move(tone));
    });
    return true;
}

std::string SafeFileNamePart(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || c == '/' || c == '\\')
            c = '_';
    }
    return safe;
}
