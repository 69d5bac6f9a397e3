// The document's TEXT and TONE operations, through a loaded and saved image.

#include <gtest/gtest.h>

#include "base/path.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;

// Loads an image from p.fls and runs the document's own chunk operations on it, watching the
// modified and refresh marks.
class FlashChunksTest : public ::testing::Test {
protected:
    void Load(const Bytes& image) {
        test::WriteFile(dir.File("p.fls"), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("p.fls")));
        // A plain open leaves the document unmodified; clearing the refresh mark as well means
        // that a mark seen later comes from the tested operation.
        ASSERT_FALSE(doc.IsModified());
        doc.SetRefreshPending(false);
    }
    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

TEST_F(FlashChunksTest, TextImportMarksTheDocumentAndSurvivesASave) {
    // One string contains a tab, the character that also separates the fields of the text file, so
    // it has to survive export and import too.
    auto rebuilt = test::RebuiltTextChunk(
        {{1, "Engl", 0x1F, {"Hello", "Menu\t1"}}, {2, "Deut", 0, {"Hallo"}}});
    Bytes textChunk = test::SegmentBytes(*rebuilt);
    Load(test::ImageBuilder()
             .Mcu(65536)
             .RawChunk(textChunk)
             .Chunk("TONE", "", test::EndRecordBytes())
             .End()
             .Build());

    ASSERT_TRUE(doc.ExportTextChunk(dir.File("lang.txt")));
    EXPECT_FALSE(doc.IsModified());
    std::string strings = test::ReadText(dir.File("lang.txt"));
    size_t hello = strings.find("Hello");
    ASSERT_NE(hello, std::string::npos);
    // The new word has the same five letters' length as the old one; the rest of the exported text
    // is left alone.
    strings.replace(hello, 5, "Ahoj!");
    test::WriteText(dir.File("lang.txt"), strings);

    ASSERT_TRUE(doc.ImportTextChunk(dir.File("lang.txt")));
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("p.fls")));

    CkelNokiaFlash reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(dir.File("p.fls")));
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(reopened.FindChunk("TEXT"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*text));
    ASSERT_TRUE(text->ExportText(dir.File("again.txt")));
    // Comparing the whole export also shows that the strings and the language not edited came
    // through unchanged.
    EXPECT_EQ(test::ReadText(dir.File("again.txt")), strings);
}

TEST_F(FlashChunksTest, ToneOperationsMarkTheDocument) {
    Bytes tone =
        test::RawRecord(4, 20, Cat({test::Name4("RING"), Bytes(4, 0), Bytes{0}, Bytes{0, 0, 0}}));
    Load(test::ImageBuilder()
             .Mcu(65536)
             .Chunk("TONE", "", Cat({tone, test::EndRecordBytes()}))
             .End()
             .Build());

    ASSERT_TRUE(doc.ExportToneChunk(dir.File("t.fls")));
    EXPECT_FALSE(doc.IsModified());
    // The melody's name and a number take the place of the extension: t.fls becomes t.RING.000.
    EXPECT_TRUE(test::Exists(dir.File("t.RING.000")));

    ASSERT_TRUE(doc.AddMelodyFiles({dir.File("t.RING.000")}));
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.IsRefreshPending());
    auto* chunk = dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(doc.FindChunk("TONE"));
    // Adding keeps the loaded melody, giving 1 + 1 = 2; the import further down replaces both,
    // giving 1.
    EXPECT_EQ(chunk->GetSubChunks().GetSize(), 2u);

    doc.SetModifiedFlag(false);
    ASSERT_TRUE(doc.ImportToneChunk(dir.File("t.RING.000")));
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(chunk->GetSubChunks().GetSize(), 1u);

    // A failure leaves the mark alone.
    doc.SetModifiedFlag(false);
    doc.SetRefreshPending(false);
    // The limit is static and applies to all memory files, so it must be lifted with 0 again. The
    // check between uses EXPECT, because an ASSERT could return with the limit still set.
    base::MemFile::SetGrowthLimitForTesting(1024);
    EXPECT_FALSE(doc.AddMelodyFiles({dir.File("t.RING.000")}));
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.IsRefreshPending());
}

TEST_F(FlashChunksTest, WithoutTheChunkEveryOperationFails) {
    // The text file exists, so its absence cannot be why the text import fails.
    test::WriteText(dir.File("lang.txt"), "0\tA\tx\n");
    test::WriteText(dir.File("lang.pck"), "1\tA\t0\n");
    Load(test::ImageBuilder().Mcu(65536).Chunk("ABCD", "", {}).End().Build());
    EXPECT_FALSE(doc.ExportTextChunk(dir.File("out.txt")));
    EXPECT_FALSE(doc.ImportTextChunk(dir.File("lang.txt")));
    EXPECT_FALSE(doc.ExportToneChunk(dir.File("t")));
    EXPECT_FALSE(doc.ImportToneChunk(dir.File("t.A.000")));
    EXPECT_FALSE(doc.AddMelodyFiles({dir.File("lang.txt")}));
    EXPECT_FALSE(doc.IsModified());
    // A refused export must not leave even an empty file behind.
    EXPECT_FALSE(test::Exists(dir.File("out.txt")));
}

} // namespace
