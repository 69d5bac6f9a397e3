// The TEXT model: one decoder of the language records for every reader, one
// encoder for every writer, and one all-or-nothing replacement.

#include <gtest/gtest.h>

#include "app/demo_image.h"
#include "app/string_editor.h"
#include "app/translation_files.h"
#include "base/stream.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "chunks/text_files.h"
#include "chunks/text_model.h"
#include "image/flash.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;
using test::U32;

// A language record: number, length, name bytes, flags, the length bytes,
// a pad byte when their count is odd, the strings, filler to 4.
Bytes LanguageRecord(uint32_t number, const Bytes& name, uint32_t flags,
                     const std::vector<std::string>& strings) {
    Bytes rest = Cat({name, U32(flags)});
    for (const std::string& s : strings)
        rest.push_back(static_cast<uint8_t>(s.size()));
    if (strings.size() % 2 != 0)
        rest.push_back(0xFF);
    for (const std::string& s : strings)
        rest.insert(rest.end(), s.begin(), s.end());
    return test::Record(number, rest);
}

std::vector<TextLanguage> Decode(const Bytes& chunk) {
    return DecodeTextLanguages(chunk.data(), static_cast<uint32_t>(chunk.size()));
}

TEST(TextModel, DecodesEveryRecordUpToTheOneThatEndsTheWalk) {
    const Bytes engl = LanguageRecord(1, test::Name4("Engl"), 0x1F, {"Menu", "Back", "Exit"});
    const Bytes zero = LanguageRecord(2, Bytes{'A', 0, 'B', 0}, 2, {"x"});
    struct Case {
        const char* what;
        Bytes body;
        std::vector<std::string> expected; // number/name/whole:strings
    };
    const Case cases[] = {
        {"two records and the end record",
         Cat({engl, zero, test::EndRecordBytes()}),
         {"1/Engl/1:Menu|Back|Exit|", "2/A/1:x|"}},
        {"a record that reaches past the chunk is given, not whole",
         Cat({engl, test::RawRecord(3, 400, Cat({test::Name4("Long"), U32(0)}))}),
         {"1/Engl/1:Menu|Back|Exit|", "3/Long/0:"}},
        {"a record of length 0 does not advance",
         Cat({engl, test::RawRecord(4, 0, Cat({test::Name4("Stop"), U32(0)})), engl}),
         {"1/Engl/1:Menu|Back|Exit|", "4/Stop/0:"}},
        {"a header that does not fit ends the list",
         Cat({engl, Bytes{0, 0, 0, 9}}),
         {"1/Engl/1:Menu|Back|Exit|"}},
        {"number 0 ends the list", Cat({test::EndRecordBytes(), engl}), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const TextLanguage& l : Decode(test::ChunkBytes("TEXT", "v1", c.body))) {
            std::string line =
                std::to_string(l.number) + "/" + l.name + "/" + std::to_string(l.whole) + ":";
            for (const std::string& s : l.strings)
                line += s + "|";
            got.push_back(line);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The name is cut at its first zero byte; the stored bytes are kept.
    const std::vector<TextLanguage> decoded =
        Decode(test::ChunkBytes("TEXT", "v1", Cat({zero, test::EndRecordBytes()})));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].NameBytes(), base::NameCodeOf("A") | (uint32_t{'B'} << 16));
    EXPECT_EQ(decoded[0].recordLength, 19u);
}

TEST(TextModel, EncodesWhatItDecodesByteForByte) {
    // A chunk last written by the encoder comes back from decode and encode
    // unchanged: the demo's, and one with an odd string count, an empty
    // language, a name with a zero byte inside and a 255-byte string.
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    std::vector<Bytes> chunks = {test::SegmentBytes(*demo.GetTextChunk())};
    auto crafted = test::ChunkOf<CkelNokiaFlash_Chunk_Text>("TEXT", test::EndRecordBytes());
    std::vector<TextLanguage> languages = {
        {1, "Engl", 1, {"a", "bc", std::string(255, 'z')}},
        {2, "", 0, {}},
        {3, "A", 3, {std::string("\0\xFF", 2)}},
    };
    languages[2].nameCode = base::NameCodeOf("A") | (uint32_t{'B'} << 16);
    ASSERT_TRUE(crafted->ReplaceLanguages(languages));
    chunks.push_back(test::SegmentBytes(*crafted));
    for (const Bytes& bytes : chunks) {
        std::unique_ptr<base::MemFile> out;
        ASSERT_TRUE(EncodeTextChunk(bytes.data(), Decode(bytes), out));
        EXPECT_EQ(Bytes(out->Data(), out->Data() + out->GetLength()), bytes);
    }
    // The third record starts after the first (16 + 3 lengths + pad + 258,
    // to 280) and the second (16); its name 8 bytes on.
    const size_t name = 20 + 280 + 16 + 8;
    EXPECT_EQ(Bytes(chunks[1].begin() + name, chunks[1].begin() + name + 4),
              (Bytes{'A', 0, 'B', 0}));
}

TEST(TextModel, AFailedReplacementChangesNothingAndSaysOneCause) {
    auto chunk = test::RebuiltTextChunk({{1, "Engl", 0, {"old"}}, {2, "Deut", 0, {"alt"}}});
    ASSERT_TRUE(chunk);
    const Bytes before = test::SegmentBytes(*chunk);
    std::vector<TextLanguage> languages = ReadTextLanguages(*chunk);

    languages[1].strings[0] = std::string(256, 'x');
    base::Result tooLong = chunk->ReplaceLanguages(languages);
    EXPECT_EQ(tooLong.Cause(), "language 2 \"Deut\": string of 256 bytes, at most 255");

    // Out of memory, through the editor as through every other writer: the
    // bytes and the language list stay as they were.
    StringEditorModel editor(*chunk);
    ASSERT_TRUE(editor.SetCellText(0, 0, std::string(200, 'n')));
    base::MemFile::SetGrowthLimitForTesting(64);
    base::Result noMemory = editor.Apply(*chunk);
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(noMemory.Cause(), base::kOutOfMemoryCause);

    EXPECT_EQ(test::SegmentBytes(*chunk), before);
    ASSERT_EQ(chunk->GetSubChunks().GetSize(), 2u);
    EXPECT_EQ(chunk->GetSubChunks()[1]->name, "Deut");
    EXPECT_EQ(chunk->GetSubChunks()[1]->strings.GetSize(), 1u);
}

// A name holding a zero byte is written back whole by every writer of the
// strings; only the text files, which carry the name as text, cannot.
TEST(TextModel, EveryWriterKeepsTheStoredNameBytes) {
    const Bytes name = {'A', 0, 'B', 0};
    const Bytes body = Cat({LanguageRecord(1, name, 0, {"one", "two"}), test::EndRecordBytes()});
    test::TempDir dir;
    const std::string po = dir.File("A.po");
    const std::string csv = dir.File("t.csv");
    auto nameBytesAfter = [&](const std::function<base::Result(CkelNokiaFlash&)>& change) {
        CkelNokiaFlash doc;
        const Bytes image = test::ImageBuilder().Mcu(65536).Chunk("TEXT", "v1", body).End().Build();
        base::MemFile file;
        file.Write(image.data(), image.size());
        file.SeekToBegin();
        EXPECT_TRUE(doc.LoadImage(file));
        EXPECT_TRUE(change(doc));
        const Bytes bytes = test::SegmentBytes(*doc.GetTextChunk());
        EXPECT_EQ(ReadTextLanguages(*doc.GetTextChunk()).at(0).strings.at(0), "ONE");
        return Bytes(bytes.begin() + 28, bytes.begin() + 32);
    };
    EXPECT_EQ(nameBytesAfter([&](CkelNokiaFlash& doc) {
                  StringEditorModel editor(*doc.GetTextChunk());
                  EXPECT_TRUE(editor.SetCellText(0, 0, "ONE"));
                  return editor.ApplyTo(doc);
              }),
              name);
    EXPECT_EQ(nameBytesAfter([&](CkelNokiaFlash& doc) {
                  std::vector<TextLanguage> languages = ReadTextLanguages(*doc.GetTextChunk());
                  test::WriteText(po, MakePoText(languages, 0, 0, {"x.fls", "2024-01-01"}));
                  std::string text = test::ReadText(po);
                  const size_t at = text.rfind("msgstr \"one\"");
                  text.replace(at, 12, "msgstr \"ONE\"");
                  test::WriteText(po, text);
                  return ImportPoFiles(doc, {po});
              }),
              name);
    EXPECT_EQ(nameBytesAfter([&](CkelNokiaFlash& doc) {
                  test::WriteText(csv, "index,A\r\n0,ONE\r\n");
                  return ImportCsvFile(doc, csv);
              }),
              name);
}

} // namespace
