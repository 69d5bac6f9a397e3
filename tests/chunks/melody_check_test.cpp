// The check a melody file passes before it goes into a TONE chunk.

#include "chunks/melody_check.h"

#include <gtest/gtest.h>

#include "app/demo_image.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;

// A tone record: number, length field, description, four bytes, the name, the
// byte after it, and data.
Bytes Tone(uint32_t number, uint32_t lengthField, const std::string& name, size_t data) {
    return Cat({test::U32(number), test::U32(lengthField), test::Name4("RING"), Bytes(4, 0),
                Bytes{static_cast<uint8_t>(name.size())}, test::ToBytes(name), Bytes{0},
                Bytes(data, 0x40)});
}

TEST(MelodyCheckTest, RefusesRecordsThatWouldDerailTheWalk) {
    const std::string text = "this is a plain text file\n";
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Tone(7, 24, "Ring", 2), ""},
        {Tone(7, 18, "", 0), ""},
        {test::ToBytes(text), "length field 543781664, file of 26 bytes"},
        {Tone(7, 20, "Ring", 2), "length 20, less than the header and the 4-byte name (22 bytes)"},
        {Cat({Tone(7, 24, "Ring", 2), Bytes(4, 0)}),
         "at offset 24: 4 bytes left, a tone record has at least 18"},
        {Tone(7, 30, "Ring", 2), "length field 30, file of 24 bytes"},
        // Several records, each where the walk looks for it, and padding to 4.
        {Cat({Tone(7, 24, "Ring", 2), Tone(8, 22, "Ri", 2), Bytes(2, 0xFF), Tone(9, 18, "", 0)}),
         ""},
        {Cat({Tone(7, 22, "Ri", 2), Bytes(2, 0xFF)}), ""},
        // The second record without the padding before it: the walk would
        // look for it two bytes on.
        {Cat({Tone(7, 22, "Ri", 2), Tone(8, 24, "Ring", 2)}),
         "at offset 24: length field 1593929, file of 46 bytes"},
        {Cat({Tone(7, 24, "Ring", 2), Tone(0, 24, "Ring", 2)}),
         "at offset 24: tone number 0, which ends the list of tones"},
        {Tone(0, 24, "Ring", 2), "tone number 0, which ends the list of tones"},
        {Cat({test::U32(7), test::U32(20), Bytes(8, 0), Bytes{10}, Bytes(3, 0)}),
         "length 20, less than the header and the 10-byte name (28 bytes)"},
        {Bytes(17, 1), "file of 17 bytes, a tone record has at least 18"},
        {Bytes{}, "file of 0 bytes, a tone record has at least 18"},
    };
    for (const auto& [bytes, cause] : cases) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(CheckMelodyFile(bytes.data(), bytes.size()).Cause(), cause);
    }
}

// Through the TONE chunk's addition: exported melody files pass, a text
// file is refused naming it, and the chunk stays as it was.
TEST(MelodyCheckTest, ExportedMelodyFilesPassAndFailuresNameTheFile) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    test::TempDir dir;
    ASSERT_TRUE(demo.ExportToneChunk(dir.File("tones")));
    std::vector<std::string> files;
    for (const std::string& name : dir.List())
        files.push_back(dir.File(name));
    ASSERT_EQ(files.size(), 6u);
    EXPECT_TRUE(demo.AddMelodyFiles(files));
    const test::Bytes before = test::SegmentBytes(*demo.FindChunk("TONE"));
    test::WriteText(dir.File("notes.txt"), "this is a plain text file\n");
    base::Result r = demo.AddMelodyFiles({files[0], dir.File("notes.txt")});
    // In the form of every finding of a file: the file named on the line.
    EXPECT_EQ(r.Cause(), "1 mistake:\n" + dir.File("notes.txt") +
                             ": length field 543781664, file of 26 bytes");
    EXPECT_EQ(test::SegmentBytes(*demo.FindChunk("TONE")), before);
}

} // namespace

namespace {

// A file of several records adds them all, each where the walk finds it.
TEST(MelodyCheckTest, AFileOfSeveralRecordsAddsEachOfThem) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    auto* tone = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(demo.FindChunk("TONE"));
    ASSERT_TRUE(tone && tone->ParseTones());
    const size_t before = tone->GetSubChunks().GetSize();
    test::TempDir dir;
    test::WriteFile(dir.File("two.bin"),
                    Cat({Tone(7, 22, "Ri", 2), Bytes(2, 0xFF), Tone(8, 24, "Ring", 2)}));
    ASSERT_TRUE(demo.AddMelodyFiles({dir.File("two.bin")}));
    tone = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(demo.FindChunk("TONE"));
    ASSERT_TRUE(tone->ParseTones());
    ASSERT_EQ(tone->GetSubChunks().GetSize(), before + 2);
    EXPECT_EQ(tone->GetSubChunks()[before]->name, "Ri");
    EXPECT_EQ(tone->GetSubChunks()[before + 1]->name, "Ring");
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*tone));
}

} // namespace
