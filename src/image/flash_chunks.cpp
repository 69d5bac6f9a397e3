// The document's TEXT and TONE operations: each finds the first chunk of its
// name, hands the work to the chunk and marks the document modified on success.

#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"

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

base::Result CkelNokiaFlash::ImportTextChunk(const std::string& path) {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoTextChunk);
    if (base::Result r = chunk->ImportText(path); !r)
        return r;
    SetModifiedFlag(true);
    return {};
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
    if (base::Result r = chunk->ImportTones(path); !r)
        return r;
    SetModifiedFlag(true);
    return {};
}

base::Result CkelNokiaFlash::AddMelodyFiles(const std::vector<std::string>& paths) {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk)
        return base::Result::Failure(kNoToneChunk);
    if (base::Result r = chunk->AddTones(paths); !r)
        return r;
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return {};
}
