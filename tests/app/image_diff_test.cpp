// The diff of two images: header fields, the MCU part, chunks matched by name
// and order, and within them strings, tones, dictionaries and operators.

#include "app/image_diff.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "base/text.h"
#include "chunks/chunk_fixtures.h"
#include "image/flash.h"
#include "support/image_builder.h"

namespace {

using test::Bytes;
using test::Cat;

// Builds a tone record: a four-letter name, four zero bytes, the tone's name with its length
// before it, and a closing zero. For "Ring" that is 14 bytes, filled up to 16. With the 8 bytes
// test::Record adds, it makes the 24 bytes the diff reports.
Bytes ToneRecord(uint32_t number, const std::string& name) {
    Bytes rest = Cat({test::Name4("RING"), Bytes(4, 0), Bytes{static_cast<uint8_t>(name.size())},
                      test::ToBytes(name), Bytes{0}});
    // The fixed size keeps tones of different names equally long. It leaves room for names of up
    // to six characters; a longer one would be cut.
    rest.resize(16, 0x40);
    return test::Record(number, rest);
}

// The contents are 4 + 4 + 12 = 20 bytes and the record adds 8, which gives the 28 bytes in the
// expected text. The flags have a fixed width, so changing them leaves the length alone.
Bytes Dictionary(uint32_t number, const std::string& name, uint32_t flags) {
    return test::Record(number, Cat({test::Name4(name), test::U32(flags), Bytes(12, 0x77)}));
}

// The country code is stored as digits with the halves of each byte swapped: 0x32 and 0xF0 read as
// 2, 3, 0, with F as filler. An operator's byte 0x20 reads as 02 in the same way, hence 230-02 in
// the diff.
Bytes Country(const std::string& name, uint8_t c0, uint8_t c1,
              const std::vector<std::pair<uint8_t, std::string>>& operators) {
    // The third byte after the name is the number of operators. Each operator then takes 4 bytes
    // plus its name, and its first byte holds that size. Vltava and Morava take 10 each, so the
    // record is 8 + 8 + 20 = 36 bytes.
    Bytes rest = Cat({test::Name4(name), Bytes{c0, c1, static_cast<uint8_t>(operators.size()), 0}});
    for (const auto& [m0, op] : operators)
        rest = Cat(
            {rest,
             Bytes{static_cast<uint8_t>(4 + op.size()), m0, 0xF0, static_cast<uint8_t>(op.size())},
             test::ToBytes(op)});
    return test::Record(1, rest);
}

// Holds the contents of one test image. Two untouched Parts give equal images, so a test changes
// only the fields whose differences it wants to see.
struct Parts {
    std::string version = "V 05.31";
    // The bytes come from a fixed seed, so they are the same in each Parts.
    Bytes mcu = test::PseudoRandomBytes(65536, 1);
    // The strings hold single-byte characters such as 0xFC, which the diff prints as UTF-8. The
    // literal is split after the escape because the "c" that follows is a hexadecimal digit and
    // would be read as part of it.
    std::vector<test::Language> languages = {{1, "Engl", 1, {"Menu", "Back"}},
                                             {2,
                                              "Deut",
                                              2,
                                              {"Men\xFC", "Zur\xFC"
                                                          "ck"}}};
    std::vector<Bytes> tones = {ToneRecord(1, "Ring"), ToneRecord(2, "Beep")};
    std::vector<Bytes> dictionaries = {Dictionary(1, "en", 1), Dictionary(2, "de", 3)};
    std::vector<Bytes> countries = {
        Country("CZ", 0x32, 0xF0, {{0x10, "Vltava"}, {0x20, "Morava"}})};
    std::vector<std::pair<std::string, Bytes>> others = {{"ABCD", Bytes(280, 0x11)}};
};

Bytes Body(const std::vector<Bytes>& records) {
    Bytes body;
    for (const Bytes& r : records)
        body = Cat({body, r});
    // The end record closes the list, also when there are no records before it.
    return Cat({body, test::EndRecordBytes()});
}

// The order here fixes the chunk indexes the tests use: TEXT 0, TONE 1, LDB 2, PLMN 3, the others
// from 4, and the end chunk last. Loading into a document that already holds an image replaces it.
void Load(CkelNokiaFlash& doc, const Parts& p) {
    test::ImageBuilder b;
    b.McuBytes(p.mcu).Header({p.version, "08-02-01", "NSM-1"}, "KM");
    b.RawChunk(test::SegmentBytes(*test::RebuiltTextChunk(p.languages)));
    b.Chunk("TONE", "v1", Body(p.tones));
    b.Chunk("LDB", "v1", Body(p.dictionaries));
    b.Chunk("PLMN", "v1", Body(p.countries));
    for (const auto& [name, body] : p.others)
        b.Chunk(name, "1", body);
    Bytes image = b.End().Build();
    base::MemFile file;
    file.Write(image.data(), image.size());
    // Writing leaves the position at the end of the file, so it has to go back to the start before
    // the image is read.
    file.SeekToBegin();
    ASSERT_TRUE(doc.LoadImage(file));
}

// One index serves both images, so this and Checksums fit only chunks that stand at the same place
// in each.
std::string Lengths(const CkelNokiaFlash& a, const CkelNokiaFlash& b, size_t index) {
    return base::Format("%u -> %u bytes", a.GetChunk(index)->GetLength(),
                        b.GetChunk(index)->GetLength());
}

std::string Checksums(const CkelNokiaFlash& a, const CkelNokiaFlash& b, size_t index) {
    return base::Format("    ~ checksum: 0x%08X -> 0x%08X\n",
                        a.GetChunk(index)->GetStoredChecksum(),
                        b.GetChunk(index)->GetStoredChecksum());
}

TEST(ImageDiffTest, NamesEveryDifferenceInTheTextForm) {
    Parts pa;
    Parts pb;
    pb.version = "V 05.32";
    // Flipping all bits makes sure the byte differs. Offsets 34 and 35 give the two differing
    // bytes, the first at 0x22.
    pb.mcu[34] ^= 0xFF;
    pb.mcu[35] ^= 0xFF;
    // The added backslash shows that the diff escapes it: the expected text has it doubled.
    pb.languages[1].strings[1] = "Zur\xFC"
                                 "ck\\";
    pb.languages.push_back({3, "Fran", 3, {"Menu", "Retour"}});
    // Tones are matched by number, so tone 2 appears as renamed from Beep to Bell and only tone 3
    // as added.
    pb.tones = {ToneRecord(1, "Ring"), ToneRecord(2, "Bell"), ToneRecord(3, "Horn")};
    pb.dictionaries[1] = Dictionary(2, "de", 1);
    // Operators are matched by code: 0x20 keeps its code and changes its name, 0x30 is new. The
    // operators now take 10 + 8 + 9 bytes, so the country grows from 36 to 43.
    pb.countries = {Country("CZ", 0x32, 0xF0, {{0x10, "Vltava"}, {0x20, "Hana"}, {0x30, "Oskar"}})};
    // A chunk of another name is no counterpart even at the same index, so chunk 4 is listed once
    // as removed and once as added.
    pb.others = {{"WXYZ", Bytes(16, 0x22)}};
    CkelNokiaFlash a;
    CkelNokiaFlash b;
    Load(a, pa);
    Load(b, pb);

    ImageDiff diff = DiffImages(a, b);
    EXPECT_FALSE(diff.Same());
    // Chunk lengths and checksums are taken from the loaded images, while the differences
    // themselves are spelled out. A part whose length did not change, such as the LDB chunk, shows
    // one length instead of two.
    const std::string expected = "--- a.fls\n+++ b.fls\n"
                                 "~ header version: \"V 05.31\" -> \"V 05.32\"\n"
                                 "~ MCU: 2 of 65536 bytes differ, the first at offset 0x22\n"
                                 "~ chunk 0 TEXT: " +
                                 Lengths(a, b, 0) + "\n" + Checksums(a, b, 0) +
                                 "    ~ language 2 \"Deut\": 2 strings\n"
                                 "        ~ string 1: \"Zur\xC3\xBC"
                                 "ck\" -> \"Zur\xC3\xBC"
                                 "ck\\\\\"\n"
                                 "    + language 3 \"Fran\": 2 strings\n"
                                 "~ chunk 1 TONE: " +
                                 Lengths(a, b, 1) + "\n" + Checksums(a, b, 1) +
                                 "    ~ tone 2 \"Bell\": 24 bytes\n"
                                 "        ~ name: \"Beep\" -> \"Bell\"\n"
                                 "    + tone 3 \"Horn\": 24 bytes\n"
                                 "~ chunk 2 LDB: " +
                                 base::Format("%u bytes\n", a.GetChunk(2)->GetLength()) +
                                 Checksums(a, b, 2) +
                                 "    ~ dictionary 2 \"de\": 28 bytes\n"
                                 "        ~ flags: 0x00000003 -> 0x00000001\n"
                                 "~ chunk 3 PLMN: " +
                                 Lengths(a, b, 3) + "\n" + Checksums(a, b, 3) +
                                 "    ~ country CZ (230): 36 -> 43 bytes\n"
                                 "        ~ operator 230-02 \"Hana\"\n"
                                 "            ~ name: \"Morava\" -> \"Hana\"\n"
                                 "        + operator 230-03 \"Oskar\"\n"
                                 "- chunk 4 ABCD: 300 bytes\n"
                                 "+ chunk 4 WXYZ: 36 bytes\n"
                                 "= chunk 5 DUMFILE\n";
    EXPECT_EQ(DiffText(diff, "a.fls", "b.fls"), expected);

    // The other way round, what was added is removed.
    std::string back = DiffText(DiffImages(b, a), "b.fls", "a.fls");
    EXPECT_NE(back.find("    - language 3 \"Fran\": 2 strings\n"), std::string::npos) << back;
    EXPECT_NE(back.find("    - tone 3 \"Horn\": 24 bytes\n"), std::string::npos);
    EXPECT_NE(back.find("        - operator 230-03 \"Oskar\"\n"), std::string::npos);
}

// A language renamed in place is matched by its number: the rename, the
// strings that changed and how many are still the old ones.
TEST(ImageDiffTest, ARenamedLanguageIsMatchedByNumber) {
    Parts pa;
    Parts pb;
    pa.languages.push_back({3, "Fran", 3, {"Menu", "Retour", "Jeux"}});
    // Menu and Jeux stay and only string 1 is translated, which gives the 2 of 3 strings
    // unchanged.
    pb.languages.push_back({3, "Ital", 3, {"Menu", "Indietro", "Jeux"}});
    CkelNokiaFlash a;
    CkelNokiaFlash b;
    Load(a, pa);
    Load(b, pb);
    ImageDiff diff = DiffImages(a, b);
    const std::string text = DiffText(diff, "a.fls", "b.fls");
    // The heading carries the old name, and the new one appears only in the line for the rename.
    EXPECT_NE(text.find("    ~ language 3 \"Fran\": 3 strings\n"
                        "        ~ name: \"Fran\" -> \"Ital\"\n"
                        "        ~ string 1: \"Retour\" -> \"Indietro\"\n"
                        "        2 of 3 strings unchanged\n"),
              std::string::npos)
        << text;
    // Languages 1 and 2 are equal in both images and are not listed, so the renamed one is the
    // only entry.
    ASSERT_EQ(diff.chunks[0].languages.size(), 1u);
    const LanguageDiff& l = diff.chunks[0].languages[0];
    EXPECT_EQ(l.state, DiffState::changed);
    EXPECT_EQ(l.bName, "Ital");
    EXPECT_EQ(l.unchanged, 2u);

    // A language added beside one of the same number and name is no rename.
    pb.languages.back() = {3, "Fran", 3, {"Menu", "Retour", "Jeux"}};
    // Both languages now have number 3. Fran finds its exact counterpart, so Ital is left over and
    // must be reported as added, not as a new name for Fran.
    pb.languages.push_back({3, "Ital", 3, {"Menu"}});
    Load(b, pb);
    const std::string added = DiffText(DiffImages(a, b), "a.fls", "b.fls");
    EXPECT_NE(added.find("    + language 3 \"Ital\": 1 strings\n"), std::string::npos) << added;
    EXPECT_EQ(added.find("~ name"), std::string::npos) << added;
}

TEST(ImageDiffTest, MatchesChunksByNameAndOrderAndCountsMcuBytes) {
    Parts pa;
    // Two chunks share a name but not their contents, so the pairing has to go by order among
    // equal names.
    pa.others = {{"ABCD", Bytes(8, 1)}, {"ABCD", Bytes(8, 2)}, {"ANIM", Bytes(8, 3)}};
    Parts pb = pa;
    pb.others = {{"ABCD", Bytes(8, 1)}, {"ANIM", Bytes(8, 3)}};
    // With no MCU part on one side, each of the 65536 bytes on the other counts as differing, from
    // offset 0.
    pb.mcu.clear();
    CkelNokiaFlash a;
    CkelNokiaFlash b;
    Load(a, pa);
    Load(b, pb);
    ImageDiff diff = DiffImages(a, b);
    EXPECT_EQ(diff.mcu.differing, 65536u);
    EXPECT_EQ(diff.mcu.firstOffset, 0u);
    std::vector<std::string> chunks;
    for (const ChunkDiff& c : diff.chunks)
        chunks.push_back(base::Format("%s %d %d ", DiffStateName(c.state), c.aIndex, c.bIndex) +
                         c.name);
    // Each text gives the state, the index in either image and the name, with -1 where a side has
    // no such chunk. The first ABCD is paired, the second removed, and ANIM is still the same
    // though it moved from 6 to 5.
    EXPECT_EQ(chunks,
              (std::vector<std::string>{"same 0 0 TEXT", "same 1 1 TONE", "same 2 2 LDB",
                                        "same 3 3 PLMN", "same 4 4 ABCD", "removed 5 -1 ABCD",
                                        "same 6 5 ANIM", "same 7 6 DUMFILE"}));
    EXPECT_NE(DiffText(diff, "a", "b")
                  .find("~ MCU: 65536 of 65536 -> 0 bytes differ, the first "
                        "at offset 0x0\n"),
              std::string::npos);

    // A second document loaded from the same parts must compare as equal, which shows that the
    // diff goes by contents and not by document.
    CkelNokiaFlash again;
    Load(again, pa);
    ImageDiff same = DiffImages(a, again);
    EXPECT_TRUE(same.Same());
    EXPECT_TRUE(same.header.empty());
}

} // namespace
