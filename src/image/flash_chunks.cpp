// The document's TEXT and TONE operations: each finds the first chunk of its
// name, hands the work to the chunk and marks the document modified on success.

#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"

namespace {

CkelNokiaFlash_Chunk_Text* TextChunkOf(const CkelNokiaFlash& doc) {
    return dynamic_cast<CkelNokiaFlash_Chunk_Text*>(doc.FindChunk("TEXT"));
}

CkelNokiaFlash_Chunk_Tone* ToneChunkOf(const CkelNokiaFlash& doc) {
    return dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(doc.FindChunk("TONE"));
}

} // namespace

bool CkelNokiaFlash::ExportTextChunk(const std::string& path) const {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    return chunk && chunk->ExportText(path);
}

bool CkelNokiaFlash::ImportTextChunk(const std::string& path) {
    CkelNokiaFlash_Chunk_Text* chunk = TextChunkOf(*this);
    if (!chunk || !chunk->ImportText(path))
        return false;
    SetModifiedFlag(true);
    return true;
}

bool CkelNokiaFlash::ExportToneChunk(const std::string& path) const {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    return chunk && chunk->ExportTones(path);
}

bool CkelNokiaFlash::ImportToneChunk(const std::string& path) {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk || !chunk->ImportTones(path))
        return false;
    SetModifiedFlag(true);
    return true;
}

bool CkelNokiaFlash::AddMelodyFiles(const std::vector<std::string>& paths) {
    CkelNokiaFlash_Chunk_Tone* chunk = ToneChunkOf(*this);
    if (!chunk || !chunk->AddTones(paths))
        return false;
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return true;
}
