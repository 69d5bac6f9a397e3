// Writes the seed corpus of every fuzz target into a folder: fixture images
// composed record by record, exploded sets, text files and melody files.
//   make_seeds FOLDER       writes FOLDER/fuzz_image, FOLDER/fuzz_text_import, ...

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/demo_image.h"
#include "base/path.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "image/flash.h"
#include "support/image_builder.h"

using fuzz::Bytes;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes U32(uint32_t v) {
    Bytes out(4);
    base::WriteU32BE(out.data(), v);
    return out;
}

// The field is always four bytes: a longer name is cut and a shorter one filled with zeros, so
// "Fr" gives 46 72 00 00.
Bytes Name4(const std::string& name) {
    Bytes out(4, 0);
    for (size_t i = 0; i < name.size() && i < 4; ++i)
        out[i] = static_cast<uint8_t>(name[i]);
    return out;
}

Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void PadTo4(Bytes& b) {
    while (b.size() % 4 != 0)
        b.push_back(0xFF);
}

// A language record: number, length, name, flags, string lengths, a pad byte
// when their count is odd, the strings; filler to a multiple of 4.
Bytes Language(uint32_t number, const std::string& name, uint32_t flags,
               const std::vector<std::string>& strings) {
    // Lengths and texts are gathered apart because the record holds its whole length table before
    // the first character. A length takes one byte, so a string must stay within 255 bytes.
    Bytes lengths;
    Bytes texts;
    for (const std::string& s : strings) {
        lengths.push_back(static_cast<uint8_t>(s.size()));
        texts.insert(texts.end(), s.begin(), s.end());
    }
    if (lengths.size() % 2 != 0)
        lengths.push_back(0xFF);
    Bytes rest = Cat({Name4(name), U32(flags), lengths, texts});
    // The length counts the number and length fields (8 bytes) but not the filler, which PadTo4
    // adds afterwards. For "Deut", name and flags take 8 bytes, three lengths and a pad byte 4,
    // the characters 15: rest is 27, the length 35 and the padded record 36.
    Bytes out = Cat({U32(number), U32(static_cast<uint32_t>(8 + rest.size())), rest});
    PadTo4(out);
    return out;
}

// A tone record whose length is a multiple of 4.
Bytes Tone(uint32_t number, const std::string& description, const std::string& name, size_t data) {
    Bytes rest = Cat({Name4(description), U32(0x01020304), Bytes{static_cast<uint8_t>(name.size())},
                      Str(name), Bytes{0x00}});
    // Here the data grows until the record is aligned, so the padding is inside the length. The
    // tone "Ring ring" asks for 40 data bytes: 8 + 19 + 40 = 67, so it gets 41 and a length of 68.
    while ((8 + rest.size() + data) % 4 != 0)
        ++data;
    rest.insert(rest.end(), data, 0x3A);
    return Cat({U32(number), U32(static_cast<uint32_t>(8 + rest.size())), rest});
}

Bytes Dictionary(uint32_t number, const std::string& name, uint32_t flags, size_t data) {
    Bytes rest = Cat({Name4(name), U32(flags), Bytes(data, 0x5E)});
    Bytes out = Cat({U32(number), U32(static_cast<uint32_t>(8 + rest.size())), rest});
    PadTo4(out);
    return out;
}

struct Operator {
    uint8_t m0, m1;
    std::string name;
};

Bytes Country(uint32_t number, const std::string& name, uint8_t c0, uint8_t c1,
              const std::vector<Operator>& operators) {
    Bytes entries;
    for (const Operator& o : operators) {
        Bytes e = Cat({Bytes{0, o.m0, o.m1, static_cast<uint8_t>(o.name.size())}, Str(o.name)});
        // The entry starts with its own size, known only now: 4 + 7 = 11 for "Eurotel". As it is
        // one byte, a name can have at most 251 characters.
        e[0] = static_cast<uint8_t>(e.size());
        entries.insert(entries.end(), e.begin(), e.end());
    }
    Bytes rest =
        Cat({Name4(name), Bytes{c0, c1, static_cast<uint8_t>(operators.size()), 0}, entries});
    Bytes out = Cat({U32(number), U32(static_cast<uint32_t>(8 + rest.size())), rest});
    PadTo4(out);
    return out;
}

Bytes EndRecord() {
    return test::EndRecordBytes();
}

// The body without the chunk header. It mixes a backslash and bytes above 0x7F, an empty string, a
// language with no strings and flags with the top bit set.
Bytes TextBody() {
    return Cat({Language(1, "Engl", 0x1F, {"Menu", "Phone book", "Back\\slash", "\xE9t\xE9"}),
                Language(2, "Deut", 0, {"Men\xFC", "Telefonbuch", ""}),
                Language(3, "Fr", 0x80000001, {}), EndRecord()});
}
Bytes ToneBody() {
    return Cat({Tone(1, "RING", "Ring ring", 40), Tone(2, "BEEP", "", 12),
                Tone(3, "a/b", "..\x01\xFF", 8), EndRecord()});
}
Bytes LdbBody() {
    return Cat({Dictionary(1, "en", 1, 100), Dictionary(0xFFFFFFFE, "de", 0, 37), EndRecord()});
}
Bytes PlmnBody() {
    return Cat({Country(1, "CZ", 0x32, 0xF0, {{0x10, 0xF0, "Eurotel"}, {0x20, 0xF0, "Paegas"}}),
                Country(2, "DE", 0x62, 0xF2, {{0x10, 0xF0, "D1"}, {0x5A, 0x3B, "Odd"}}),
                Country(3, "XX", 0xFF, 0xFF, {}), EndRecord()});
}

test::ImageBuilder AllKinds(uint32_t mcu) {
    test::ImageBuilder b;
    b.Mcu(mcu)
        .Chunk("TEXT", "v1.0", TextBody())
        .Chunk("TONE", "v2", ToneBody())
        .Chunk("LDB", "3", LdbBody())
        .Chunk("PLMN", "4", PlmnBody())
        .Chunk("ABCD", "", test::PseudoRandomBytes(16, 3))
        .End()
        .KelLength(8192)
        .WithValidImageChecksum();
    return b;
}

// Set once by main before the first Put; the --full-demo path leaves it empty and does not use it.
std::string g_root;

// mkdir makes one level, so g_root itself must exist already. Its result is ignored because the
// folder is already there from a target's second seed on.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string folder = g_root + "/" + target;
    ::mkdir(folder.c_str(), 0755);
    fuzz::WriteFile(folder + "/" + name, bytes);
}

// One input of several files joined by the separator.
Bytes Join(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Separators stand between pieces, so n pieces get n - 1 and a single piece gets none. The
        // sizeof minus one leaves out the array's last byte.
        if (i > 0)
            out.insert(out.end(), fuzz::kPieceSeparator,
                       fuzz::kPieceSeparator + sizeof fuzz::kPieceSeparator - 1);
        out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    }
    return out;
}

// An exploded set as one input: the description, then each part it names.
Bytes ExplodedInput(const Bytes& image) {
    CkelNokiaFlash doc;
    fuzz::Check(fuzz::LoadFromBytes(doc, image), "a seed image does not load");
    fuzz::Sandbox& box = fuzz::Sandbox::Get();
    box.Clear();
    std::string description;
    fuzz::Check(doc.Explode(box.File("seed.fls"), description).Ok(),
                "a seed image does not explode");
    Bytes text = fuzz::ReadFile(description);
    std::vector<Bytes> pieces = {text};
    std::vector<std::string> lines = fuzz::Lines(text);
    for (size_t i = 7; i < lines.size(); i += 2)
        pieces.push_back(fuzz::ReadFile(box.File(lines[i])));
    box.Clear();
    return Join(pieces);
}

Bytes ChunkBytesOf(const CkelNokiaFlash_Chunk& chunk) {
    return fuzz::BytesOf(*chunk.GetSegment().GetMemFile());
}

// The demo image's chunks in a KEL area just large enough for them, without
// the MCU part: every real chunk kind in a seed of a few KiB.
Bytes CompactDemo(CkelNokiaFlash& demo) {
    // The sum covers KEL header, tail and chunks but not the end record behind the last chunk; the
    // 64 bytes added below make room for it.
    uint32_t used = kKelHeaderSize + kTailSize;
    for (size_t i = 0; i < demo.GetChunkCount(); ++i)
        used += demo.GetChunk(i)->GetLength();
    // The length is put back at the end, but the MCU part stays removed, so a caller that still
    // needs that part must use it first.
    const uint32_t length = demo.GetKelLength();
    (void)demo.RemoveMcu();
    demo.SetKelLength(used + 64);
    Bytes out;
    fuzz::Check(fuzz::WrittenImage(demo, out), "the compact demo cannot be written");
    demo.SetKelLength(length);
    return out;
}

void DemoSeeds() {
    CkelNokiaFlash demo;
    fuzz::Check(BuildDemoImage(demo).Ok(), "the demo image cannot be built");
    fuzz::Sandbox& box = fuzz::Sandbox::Get();

    // TEXT: the exported files and the chunk's body.
    box.Clear();
    fuzz::Check(demo.ExportTextChunk(box.File("demo.txt")).Ok(), "the demo TEXT does not export");
    // BuildDemoImage succeeds only with TEXT and TONE present, so the result of FindChunk is used
    // directly.
    Bytes textChunk = ChunkBytesOf(*demo.FindChunk("TEXT"));
    Put("fuzz_text_import", "demo.txt",
        Join({fuzz::ReadFile(box.File("demo.txt")), fuzz::ReadFile(box.File("demo.pck")),
              Bytes(textChunk.begin() + 20, textChunk.end())}));

    // TONE: the chunk's body and its melody files.
    box.Clear();
    fuzz::Check(demo.ExportToneChunk(box.File("demo.fls")).Ok(), "the demo TONE does not export");
    Bytes toneChunk = ChunkBytesOf(*demo.FindChunk("TONE"));
    std::vector<Bytes> tones = {Bytes(toneChunk.begin() + 20, toneChunk.end())};
    // The pattern takes whatever the export left, so the sandbox had to be emptied after the TEXT
    // step: demo.txt and demo.pck would match too.
    for (const std::string& path : base::FindFiles(box.File("demo.*")))
        tones.push_back(fuzz::ReadFile(path));
    Put("fuzz_melody", "demo.bin", Join(tones));
    box.Clear();

    // This comes last because CompactDemo strips the MCU part from demo. ExplodedInput then loads
    // the written bytes into a document of its own.
    Bytes compact = CompactDemo(demo);
    Put("fuzz_image", "demo-compact.fls", compact);
    Put("fuzz_exploded", "demo-compact.txt", ExplodedInput(compact));
}

// The demo image as kelman writes it, 2 MiB, for replaying only.
int WriteFullDemo(const std::string& folder) {
    CkelNokiaFlash demo;
    fuzz::Check(BuildDemoImage(demo).Ok(), "the demo image cannot be built");
    Bytes image;
    fuzz::Check(fuzz::WrittenImage(demo, image), "the demo image cannot be written");
    ::mkdir(folder.c_str(), 0755);
    fuzz::WriteFile(folder + "/demo.fls", image);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--full-demo") == 0)
        return WriteFullDemo(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER | make_seeds --full-demo FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    DemoSeeds();

    // Images.
    Put("fuzz_image", "all-kinds-no-mcu.fls", AllKinds(0).Build());
    Put("fuzz_image", "all-kinds-mcu.fls", AllKinds(65536).Build());
    Put("fuzz_image", "typical.fls", test::TypicalImage().Build());
    // TextBody still closes the chunk with its own end record; what is left out is the one after
    // the last chunk, which End adds in the other images.
    Put("fuzz_image", "no-end-record.fls",
        test::ImageBuilder().Chunk("TEXT", "1", TextBody()).KelLength(1024).Build());
    // The KEL header of 44 bytes, a chunk of 20 + 20 and a tail of 6 leave 16 of the 106 bytes for
    // the end record, so no filler remains.
    Put("fuzz_image", "chunks-end-at-tail.fls",
        test::ImageBuilder()
            .Chunk("ABCD", "1", Bytes(20, 1))
            .End()
            .KelLength(44 + 40 + 16 + 6)
            .Build());
    // The name literal is split because \x takes in as many hex digits as follow: unsplit, C and D
    // would become part of the escape.
    Put("fuzz_image", "bad-name.fls",
        test::ImageBuilder()
            .Chunk("PLMN", "1", PlmnBody())
            .Chunk("A\x01"
                   "CD",
                   "1", Bytes(8, 0))
            .End()
            .KelLength(1024)
            .Build());

    // Exploded sets.
    Put("fuzz_exploded", "all-kinds.txt", ExplodedInput(AllKinds(0).Build()));
    Put("fuzz_exploded", "all-kinds-mcu.txt", ExplodedInput(AllKinds(65536).Build()));
    // Written by hand to have part names with ../, an absolute path and a subfolder. Four parts
    // are named, but only one piece of data follows.
    Put("fuzz_exploded", "hostile-names.txt",
        Join({Str("[Split_Type]\r\n1\r\n[Split_Name]\r\n../x.fls\r\n[KEL_Length]\r\n1024\r\n"
                  "[MCU]\r\n/etc/passwd\r\n[kel_header]\r\nsub/x\r\n[Chunks]\r\n../x\r\n"
                  "[CRC]\r\nc\r\n"),
              Bytes(6, 0)}));

    // Text files: strings file, language file, and the TEXT chunk's body.
    const Bytes strings = Str("0\tEngl\tMenu\r\n1\tEngl\tBack\\\\slash\r\n2\tEngl\t\\xE9t\\xE9\r\n"
                              "3\tEngl\t\r\n4\tEngl\t tab\\x09end\r\n0\tDeut\tMen\\xFC\r\n"
                              "\r\n-1\tFr\t\\x\r\n");
    // Number, name and flags, parted by tabs. The numbers come in three notations; 010 is 8 to a
    // parser that detects the base and 10 to a decimal one.
    const Bytes pck = Str("1\tEngl\t1F\r\n0x2\tDeut\t0\r\n010\tFr\t80000001\r\n");
    Put("fuzz_text_import", "three-languages.txt", Join({strings, pck}));
    Put("fuzz_text_import", "with-chunk.txt", Join({strings, pck, TextBody()}));
    Put("fuzz_text_import", "missing-pck.txt", strings);
    // A name of 300 characters exceeds the four-byte name field and a text of 5000 the one-byte
    // string length; the second piece also names a language that the strings do not have.
    Put("fuzz_text_import", "overlong.txt",
        Join({Cat({Str("0\t"), Bytes(300, 'N'), Str("\t"), Bytes(5000, 'x')}),
              Str("1\tEngl\t1\n")}));

    // Melody files: the TONE chunk's body, then the files.
    Put("fuzz_melody", "three-tones.bin",
        Join({ToneBody(), Tone(7, "NEW", "New", 20), Tone(8, "X", "", 3)}));
    Put("fuzz_melody", "no-tones.bin", Join({EndRecord(), Tone(1, "ONE", "One", 4)}));
    // Five bytes are neither a multiple of 4 nor enough for the 16 bytes that stand before a
    // tone's name length.
    Put("fuzz_melody", "odd-size.bin", Join({ToneBody(), Bytes{1, 2, 3, 4, 5}}));
    return 0;
}
