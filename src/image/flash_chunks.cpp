// The document's TEXT and TONE operations: each finds the first chunk of its
// name, has the chunk's new bytes built on the side and puts them in place
// whole (ReplaceChunk, or the TEXT chunk's ReplaceLanguages), marking the
// document modified.

#include <new>

#include "chunks/text_chunk.h"
#include "chunks/text_files.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"

#include <cstring>

#include "base/text.h"

namespace {

const char kNoTextChunk[] = "the image has no TEXT chunk";
const char kNoToneChunk[] = "the image has no TONE chunk";

CkelNokiaFlash_Chunk_Text* TextChunkOf(const CkelNokiaFlash& doc) {
    return doc.GetTextChunk();
}

CkelNokiaFlash_Chunk_Tone* ToneChunkOf(const CkelNokiaFlash& doc) {
    return doc.GetToneChunk();
}

} // namespace

base::Result CkelNokiaFlash::ReplaceChunk(size_t index, std::unique_ptr<base::MemFile> bytes) {
    if (index >= chunks_.size() || !bytes)
        return base::Result::Failure("no such chunk");
    CkelNokiaFlash_Chunk& chunk = *chunks_[index];
    // Bytes of another name would make the chunk another kind than its object.
    uint32_t code = 0xFFFFFFFFu;
    if (bytes->GetLength() >= kChunkHeaderSize)
        std::memcpy(&code, bytes->Data() + 8, 4);
    if (code != chunk.GetNameCode() || base::ReadU32BE(bytes->Data() + 4) != bytes->GetLength())
        return base::Result::Failure("the new bytes are no " + chunk.GetName() + " chunk");
    chunk.ReplaceBytes(std::move(bytes));
    // The list is made again from the bytes whenever it is needed, so a list
    // that cannot be made now waits for then.
    try {
        chunk.ParseRecords();
    } catch (const std::bad_alloc&) {
    }
    SetModifiedFlag(true);
    return {};
}

base::Result CkelNokiaFlash::ReplaceTextLanguages(const std::vector<TextLanguage>& languages) {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoTextChunk);
    // The chunk's language list becomes these languages, as its own import
    // leaves it, whatever records their bytes read back as.
    if (base::Result replaced = chunk->ReplaceLanguages(languages); !replaced)
        return replaced;
    SetModifiedFlag(true);
    return {};
}

CkelNokiaFlash_Chunk_Text* CkelNokiaFlash::GetTextChunk() const {
    return dynamic_cast<CkelNokiaFlash_Chunk_Text*>(FindChunk("TEXT"));
}

CkelNokiaFlash_Chunk_Tone* CkelNokiaFlash::GetToneChunk() const {
    return dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(FindChunk("TONE"));
}

base::Result CkelNokiaFlash::ExportTextChunk(const std::string& path) const {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoTextChunk);
    return chunk->ExportText(path, ExportGuard());
}

base::Result CkelNokiaFlash::ImportTextChunk(const std::string& path,
                                             const TextFilesOptions& options) {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoTextChunk);
    std::vector<TextLanguage> languages;
    if (base::Result r = ReadTextFiles(path, languages, options); !r)
        return r;
    // An import of no strings at all leaves the bytes as they are.
    if (languages.empty()) {
        chunk->GetSubChunks().DeleteAll();
        SetModifiedFlag(true);
        return {};
    }
    return ReplaceTextLanguages(languages).WithPath(path);
}

base::Result CkelNokiaFlash::ExportToneChunk(const std::string& path) const {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoToneChunk);
    return chunk->ExportTones(path, ExportGuard());
}

std::vector<std::string> CkelNokiaFlash::ToneExportTargets(const std::string& path) const {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    return chunk ? chunk->ExportTargets(path) : std::vector<std::string>{};
}

base::Result CkelNokiaFlash::ImportToneChunk(const std::string& path) {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoToneChunk);
    std::unique_ptr<base::MemFile> bytes;
    if (base::Result r = chunk->BuildImport(path, bytes); !r)
        return r;
    return ReplaceChunk(IndexOf(*chunk), std::move(bytes));
}

base::Result CkelNokiaFlash::AddMelodyFiles(const std::vector<std::string>& paths) {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoToneChunk);
    std::unique_ptr<base::MemFile> bytes;
    if (base::Result r = chunk->BuildAddition(paths, bytes); !r)
        return r;
    if (base::Result r = ReplaceChunk(IndexOf(*chunk), std::move(bytes)); !r)
        return r;
    SetRefreshPending(true);
    return {};
}
