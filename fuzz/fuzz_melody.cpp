// Any bytes as melody files: the first piece of the input is the body of the
// image's TONE chunk, each further piece a melody file. The tones are
// exported, the files imported in place of them and then added after them: a
// failed import or add leaves the chunk byte for byte as it was, a successful
// one leaves a chunk with a valid length and checksum, and no file is written
// outside the chosen folder whatever the tone names hold. Files that are no
// sound tone record are refused.

#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.h"
#include "chunks/melody_check.h"
#include "chunks/tone_chunk.h"
#include "fuzz_support.h"
#include "image/flash.h"
#include "support/image_builder.h"

using fuzz::Bytes;
using fuzz::Check;
using fuzz::ChunkBytesOf;
using fuzz::HasValidLengthAndChecksum;

namespace {

uint32_t RoundUp4(uint32_t v) {
    return (v + 3) & ~3u;
}

// Records back to back from offset 20, 0xFF filler to a multiple of 4 between
// them, the end record right after the last: an export gives files that import
// back to the same bytes (when the names keep the files apart).
bool ExportsFaithfully(CkelNokiaFlash_Chunk_Tone& tone, const Bytes& bytes) {
    auto& tones = tone.GetSubChunks();
    if (tones.IsEmpty() || tones.GetSize() > 400)
        return false;
    uint32_t at = 20;
    for (const auto& t : tones) {
        if (t->start != at || t->GetDisplayName().find('.') != std::string::npos)
            return false;
        uint32_t end = t->start + t->length;
        at = RoundUp4(end);
        for (uint32_t i = end; i < at; ++i)
            if (bytes[i] != 0xFF)
                return false;
    }
    return bytes.size() == at + 16 && std::memcmp(bytes.data() + at, kEndRecord, 16) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Sandbox& box = fuzz::Sandbox::Get();
    box.Clear();
    std::vector<Bytes> pieces = fuzz::SplitPieces(data, size);

    Bytes chunk = test::ChunkBytes("TONE", "v1", pieces[0]);
    Bytes image = test::ImageBuilder()
                      .RawChunk(chunk)
                      .End()
                      .KelLength(static_cast<uint32_t>(chunk.size() + size) + 44 + 16 + 6 + 65536)
                      .Build();
    CkelNokiaFlash doc;
    Check(fuzz::LoadFromBytes(doc, image), "an image with a TONE chunk does not load");
    auto* tone = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(doc.FindChunk("TONE"));
    Check(tone != nullptr, "the TONE chunk is not of its kind");
    fuzz::ShowEverything(doc);

    // The tones as they stand, with whatever names and descriptions they have.
    Bytes before = ChunkBytesOf(*tone);
    (void)doc.ExportToneChunk(box.File("as-is.fls"));
    Check(ChunkBytesOf(*tone) == before, "the export changed the chunk");
    box.CheckClean();

    std::vector<std::string> paths;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::string name = base::Format("mel.T.%03zu", i - 1);
        box.PutInput(name, pieces[i]);
        paths.push_back(box.File(name));
    }

    if (doc.ImportToneChunk(box.File("mel.T.000")))
        Check(HasValidLengthAndChecksum(ChunkBytesOf(*tone)), "an import left a stale chunk");
    else
        Check(ChunkBytesOf(*tone) == before, "a failed import changed the chunk");
    fuzz::ShowEverything(doc);

    before = ChunkBytesOf(*tone);
    if (doc.AddMelodyFiles(paths))
        Check(HasValidLengthAndChecksum(ChunkBytesOf(*tone)), "an add left a stale chunk");
    else
        Check(ChunkBytesOf(*tone) == before, "a failed add changed the chunk");
    fuzz::ShowEverything(doc);

    // Tones the program laid out come back from their own melody files, as
    // long as each is a sound tone record; one that is not fails the import,
    // which leaves the chunk as it was.
    const Bytes built = ChunkBytesOf(*tone);
    tone->ParseTones();
    if (ExportsFaithfully(*tone, built) && doc.ExportToneChunk(box.File("round.fls"))) {
        bool sound = true;
        for (const auto& t : tone->GetSubChunks())
            sound = sound && CheckMelodyFile(built.data() + t->start, t->length).Ok();
        std::string first =
            MelodyFilePath(box.File("round.fls"), tone->GetSubChunks()[0]->GetDisplayName(), 0);
        Check(doc.ImportToneChunk(first).Ok() == sound, "exported tones do not import");
        Check(ChunkBytesOf(*tone) == built, "export and import changed the tones");
    }
    box.CheckClean();
    return 0;
}
