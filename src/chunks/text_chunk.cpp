/*
 * Links the bytes of a TEXT chunk to its list of languages. ReadTextLanguages decodes the
 * segment's bytes and drops a record that is not whole; HeadersOf turns the rest into the list.
 * Writing goes the other way: Rebuild makes a model from the list, and ReplaceLanguages encodes it
 * and then exchanges bytes and list. Rebuild writes just the strings the list holds, so fill it
 * with ParseRecords or ReplaceLanguages before, not with ParseLanguages.
 */
#include "chunks/text_chunk.h"

#include <algorithm>

#include "base/text.h"

CkelNokiaFlash_Chunk_Text::~CkelNokiaFlash_Chunk_Text() {
    languages_.DeleteAll();
}

std::vector<TextLanguage> CkelNokiaFlash_Chunk_Text::DecodeLanguages() const {
    const base::MemFile* mem = GetSegment().GetMemFile();
    // A segment without a buffer passes a null pointer, for which DecodeTextLanguages returns an
    // empty list whatever the length.
    return DecodeTextLanguages(mem ? mem->Data() : nullptr, GetLength());
}

std::vector<TextLanguage> ReadTextLanguages(const CkelNokiaFlash_Chunk_Text& chunk) {
    std::vector<TextLanguage> languages = chunk.DecodeLanguages();
    languages.erase(std::remove_if(languages.begin(), languages.end(),
                                   [](const TextLanguage& l) { return !l.whole; }),
                    languages.end());
    return languages;
}

namespace {

CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub> HeadersOf(const std::vector<TextLanguage>& languages,
                                                       bool withStrings) {
    CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub> list;
    for (const TextLanguage& l : languages) {
        auto sub = std::make_unique<CkelNokiaFlash_Chunk_Text::Sub>();
        sub->number = l.number;
        sub->length = l.recordLength;
        sub->nameCode = l.NameBytes();
        sub->name = l.name;
        sub->flags = l.flags;
        if (withStrings)
            for (const std::string& s : l.strings)
                sub->strings.Add(std::make_unique<std::vector<uint8_t>>(s.begin(), s.end()));
        list.Add(std::move(sub));
    }
    return list;
}

} // namespace

bool CkelNokiaFlash_Chunk_Text::ParseLanguages() {
    if (!GetSegment().GetMemFile())
        return false;
    // This replaces the chunk's own list, so strings loaded earlier by ParseRecords are gone from
    // it afterwards.
    languages_ = HeadersOf(ReadTextLanguages(*this), false);
    return true;
}

bool CkelNokiaFlash_Chunk_Text::ParseRecords() {
    if (!GetSegment().GetMemFile())
        return false;
    languages_ = HeadersOf(ReadTextLanguages(*this), true);
    return true;
}

base::Result
CkelNokiaFlash_Chunk_Text::ReplaceLanguages(const std::vector<TextLanguage>& languages) {
    if (languages.empty())
        return {};
    std::unique_ptr<base::MemFile> bytes;
    if (base::Result encoded = EncodeTextChunk(GetHeaderCopy(), languages, bytes); !encoded)
        return encoded;
    // Built before ReplaceBytes, so that running out of memory here still leaves the old bytes and
    // the old list in place.
    CAutoObArray<Sub> list = HeadersOf(languages, true);
    ReplaceBytes(std::move(bytes));
    languages_ = std::move(list);
    return {};
}

base::Result CkelNokiaFlash_Chunk_Text::Rebuild() {
    if (languages_.IsEmpty())
        return {};
    std::vector<TextLanguage> model;
    for (const auto& sub : languages_) {
        TextLanguage l{sub->number, sub->name, sub->flags};
        // Carrying the stored code over lets NameBytes write the same four bytes again as long as
        // they still spell the name.
        l.nameCode = sub->nameCode;
        for (const auto& s : sub->strings)
            l.strings.emplace_back(s->begin(), s->end());
        model.push_back(std::move(l));
    }
    return ReplaceLanguages(model);
}

namespace {

DetailsTable TextTable(CkelNokiaFlash_Chunk* chunk) {
    std::vector<HeaderRecordRow> rows;
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(chunk);
    if (text && text->ParseLanguages())
        for (const auto& r : text->GetSubChunks())
            rows.push_back({r->number, r->name, r->flags, r->length});
    return HeaderRecordsTable(rows, "languages");
}

base::Result TextEncode(CkelNokiaFlash_Chunk& chunk, std::unique_ptr<base::MemFile>& out) {
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(&chunk);
    if (!text)
        return base::Result::Failure("no TEXT chunk");
    // Encodes what the chunk's bytes hold, not languages_, so changes to the list that were not
    // rebuilt do not show in the result.
    return EncodeTextChunk(text->GetHeaderCopy(), ReadTextLanguages(*text), out);
}

} // namespace

const ChunkKind& TextKind() {
    static const ChunkKind kind = {"TEXT",
                                   DetailsKind::text,
                                   [] {
                                       // Naming the base pointer type makes the lambda return it;
                                       // otherwise the deduced type would be a pointer to the
                                       // derived chunk.
                                       return std::unique_ptr<CkelNokiaFlash_Chunk>(
                                           std::make_unique<CkelNokiaFlash_Chunk_Text>());
                                   },
                                   TextTable,
                                   "language",
                                   nullptr,
                                   TextEncode};
    return kind;
}
