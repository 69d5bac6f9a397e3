// Any bytes as a TEXT import: the first piece of the input is the strings
// file, the second the ".pck" language file (missing when there is none), the
// third the body of the image's TEXT chunk. The chunk is exported as it
// stands, then the files are imported and the chunk rebuilt: a failed import
// leaves the chunk byte for byte as it was, a successful one leaves a chunk
// with a valid length and checksum that exports and imports back to itself.
// The files as the check before an import read them import in every encoding
// as they do from the disk.

#include <cstdint>
#include <string>

#include "base/text.h"
#include "chunks/text_check.h"
#include "chunks/text_chunk.h"
#include "chunks/text_files.h"
#include "fuzz_support.h"
#include "image/flash.h"
#include "support/image_builder.h"

using fuzz::Bytes;
using fuzz::Check;
using fuzz::ChunkBytesOf;
using fuzz::HasValidLengthAndChecksum;

namespace {

// The export writes a language's name and the import reads it back as one
// token; neighbours with the same name would merge into one language.
bool ExportsFaithfully(CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub>& languages) {
    std::string previous;
    for (const auto& language : languages) {
        std::string name = language->name.substr(0, 4);
        if (name.empty() || name == previous || language->strings.IsEmpty())
            return false;
        for (unsigned char c : name)
            if (c <= 0x20 || c >= 0x7F)
                return false;
        previous = name;
    }
    return true;
}

const Bytes& DefaultBody() {
    static const Bytes body = [] {
        Bytes b = {0, 0, 0, 1,    0, 0, 0,   0x18, 'E', 'n', 'g',  'l',
                   0, 0, 0, 0x1F, 3, 2, 'H', 'i',  'O', 'K', 0xFF, 0xFF};
        Bytes end = test::EndRecordBytes();
        b.insert(b.end(), end.begin(), end.end());
        return b;
    }();
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Sandbox& box = fuzz::Sandbox::Get();
    box.Clear();
    std::vector<Bytes> pieces = fuzz::SplitPieces(data, size);

    const Bytes& body = pieces.size() > 2 ? pieces[2] : DefaultBody();
    Bytes chunk = test::ChunkBytes("TEXT", "v1", body);
    Bytes image = test::ImageBuilder()
                      .RawChunk(chunk)
                      .End()
                      .KelLength(static_cast<uint32_t>(chunk.size()) + 44 + 16 + 6 + 262144)
                      .Build();
    CkelNokiaFlash doc;
    Check(fuzz::LoadFromBytes(doc, image), "an image with a TEXT chunk does not load");
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(doc.FindChunk("TEXT"));
    Check(text != nullptr, "the TEXT chunk is not of its kind");

    // The chunk as it stands, whatever its records say.
    const Bytes before = ChunkBytesOf(*text);
    (void)doc.ExportTextChunk(box.File("as-is.txt"));
    Check(ChunkBytesOf(*text) == before, "the export changed the chunk");
    fuzz::ShowEverything(doc);

    box.PutInput("in.txt", pieces[0]);
    if (pieces.size() > 1)
        box.PutInput("in.pck", pieces[1]);
    for (StringsEncoding encoding :
         {StringsEncoding::automatic, StringsEncoding::latin1, StringsEncoding::utf8}) {
        std::vector<TextLanguage> fromDisk;
        const base::Result disk = ReadTextFiles(box.File("in.txt"), fromDisk, {encoding});
        StringsFileRead read;
        std::vector<TextFinding> findings;
        if (!CheckTextFiles(box.File("in.txt"), findings, &read))
            continue;
        std::vector<TextLanguage> held;
        const base::Result taken =
            ReadTextFiles(box.File("in.txt"), held, {encoding, 0xFFFFFFFFu, &read});
        bool same = taken.Ok() == disk.Ok() && taken.Cause() == disk.Cause() &&
                    held.size() == fromDisk.size();
        for (size_t i = 0; same && i < held.size(); ++i)
            same = held[i].number == fromDisk[i].number && held[i].name == fromDisk[i].name &&
                   held[i].flags == fromDisk[i].flags && held[i].strings == fromDisk[i].strings;
        Check(same, "the files as the check read them import otherwise than from the disk");
    }
    if (!doc.ImportTextChunk(box.File("in.txt"))) {
        Check(ChunkBytesOf(*text) == before, "a failed import changed the chunk");
        box.CheckClean();
        return 0;
    }
    const Bytes imported = ChunkBytesOf(*text);
    if (!text->GetSubChunks().IsEmpty())
        Check(HasValidLengthAndChecksum(imported),
              "an imported chunk with a stale length or checksum");
    else
        Check(imported == before, "an empty import changed the chunk");
    fuzz::ShowEverything(doc);
    const bool faithful = ExportsFaithfully(text->GetSubChunks());

    Check(doc.ExportTextChunk(box.File("round.txt")).Ok(), "an imported chunk does not export");
    Check(doc.ImportTextChunk(box.File("round.txt")).Ok(), "an exported chunk does not import");
    if (faithful)
        Check(ChunkBytesOf(*text) == imported, "export and import changed the chunk");
    box.CheckClean();
    return 0;
}
