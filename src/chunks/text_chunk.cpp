#include "chunks/text_chunk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "chunks/record_walk.h"

CkelNokiaFlash_Chunk_Text::CkelNokiaFlash_Chunk_Text(CkelNokiaFlash* owner)
    : CkelNokiaFlash_Chunk(owner) {}

CkelNokiaFlash_Chunk_Text::~CkelNokiaFlash_Chunk_Text() {
    languages_.DeleteAll();
}

bool CkelNokiaFlash_Chunk_Text::ParseLanguages() {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem)
        return false;
    languages_.DeleteAll();
    SeekPastHeader(*mem);
    WalkSubChunkRecords(mem->Data(), GetLength(), 16, [&](const SubChunkRecord& r) {
        const uint8_t* p = mem->Data() + r.start;
        auto language = std::make_unique<Sub>();
        language->number = r.number;
        language->length = r.length;
        std::memcpy(&language->nameCode, p + 8, 4);
        language->name = base::FieldText(p + 8, 4);
        language->flags = base::ReadU32BE(p + 12);
        languages_.Add(std::move(language));
    });
    return true;
}

TextRecordStrings FindStringLengths(const uint8_t* data, uint32_t end, uint32_t start,
                                    uint32_t recordLength) {
    TextRecordStrings found;
    // Lengths follow the 16 header bytes; a byte whose string would not fit
    // into the record is not a length (that is how the pad byte shows).
    uint64_t total = 16;
    uint64_t at = uint64_t{start} + 16;
    while (total < recordLength && at < end) {
        uint8_t b = data[at];
        if (total + b + 1 > recordLength)
            break;
        found.lengths.push_back(b);
        total += b + 1;
        ++at;
    }
    if (at % 2 != 0)
        ++at;
    // Strings that would reach past the chunk's bytes are left out.
    uint64_t stringsEnd = at;
    size_t fit = 0;
    for (uint8_t length : found.lengths) {
        if (stringsEnd + length > end)
            break;
        stringsEnd += length;
        ++fit;
    }
    found.lengths.resize(fit);
    found.stringsStart = static_cast<uint32_t>(at);
    return found;
}

namespace {
const uint8_t kFiller[4] = {0xFF, 0xFF, 0xFF, 0xFF};

void PadTo4(base::Stream& file) {
    uint64_t position = file.GetPosition();
    if (position % 4 != 0)
        file.Write(kFiller, 4 - position % 4);
}
} // namespace

bool CkelNokiaFlash_Chunk_Text::Rebuild() {
    if (languages_.IsEmpty())
        return true;
    uint64_t stringBytes = 0;
    for (const auto& language : languages_)
        for (const auto& s : language->strings) {
            // One length byte per string: a longer string cannot be stored.
            if (s->size() > 255)
                return false;
            stringBytes += s->size() + 1;
        }
    try {
        auto file = std::make_unique<base::MemFile>(static_cast<size_t>(stringBytes * 3 / 2));
        if (!WriteHeader(*file))
            return false;
        for (const auto& language : languages_) {
            PadTo4(*file);
            uint32_t start = static_cast<uint32_t>(file->GetPosition());
            uint8_t head[16] = {};
            base::WriteU32BE(head, language->number);
            std::memcpy(head + 8, language->name.data(),
                        std::min<size_t>(4, language->name.size()));
            base::WriteU32BE(head + 12, language->flags);
            file->Write(head, sizeof head);
            std::vector<uint8_t> lengths;
            lengths.reserve(language->strings.GetSize());
            for (const auto& s : language->strings)
                lengths.push_back(static_cast<uint8_t>(s->size()));
            file->Write(lengths.data(), lengths.size());
            if (file->GetPosition() % 2 != 0)
                file->Write(kFiller, 1);
            for (const auto& s : language->strings)
                file->Write(s->data(), s->size());
            PatchLength(*file, start, start + 4);
        }
        PadTo4(*file);
        if (!WriteEndMarker(*file))
            return false;
        if (!FinishWrite(file.get()))
            return false;
        GetSegment().Adopt(std::move(file));
        return true;
    } catch (const base::FileException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
