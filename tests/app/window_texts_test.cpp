/*
 * Checks the title fields and list rows that ComputeWindowTexts derives from a loaded flash image.
 * Each image is built in memory, written to a temporary folder and opened through the document, so
 * the texts come from parsed bytes. The tests compare rows either flattened to strings or field by
 * field, the latter for the stale flag, both checksums and the tool tip. Rows are computed afresh
 * from the document on each call, so a test must ask again after a reload or a checksum update.
 */
#include "app/window_texts.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

// How every stale row's tool tip ends: the menu path of the command, as the menu shows it.
constexpr char kStaleToolTipEnd[] =
    ": the checksum is stale.\nTools \xE2\x80\xBA Update All KEL CRCs puts it right.";

class WindowTextsTest : public ::testing::Test {
protected:
    // Every call rewrites the same p.fls and reopens it in the same doc, so a second Load replaces
    // the image under test. A failed ASSERT leaves only this helper, not the calling test.
    void Load(const Bytes& image) {
        test::WriteFile(dir.File("p.fls"), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("p.fls")));
    }
    // Joins the four cells and itemData with bars, so that one comparison covers row order, text
    // and index. The stale flag and tool tip are left out and need their own checks.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const auto& r : ComputeWindowTexts(&doc).rows)
            lines.push_back(r.cells[0] + "|" + r.cells[1] + "|" + r.cells[2] + "|" + r.cells[3] +
                            "|" + std::to_string(r.itemData));
        return lines;
    }
    // Declared first and so destroyed last: doc is gone before the folder that holds its file.
    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

TEST_F(WindowTextsTest, FieldsAndRowsOfAnImageWithMcu) {
    Bytes mcu = test::PseudoRandomBytes(65536, 4);
    // The MCU row's checksum cell is these two bytes, high byte first: 0x0B, 0xCD gives 0x0BCD.
    mcu[34] = 0x0B;
    mcu[35] = 0xCD;
    // The size cell counts more than the body: 280 bytes here give 300, shown as 0x12C.
    Bytes body(280, 0);
    Load(test::ImageBuilder()
             .McuBytes(mcu)
             .Header({"V 05.31", "08-02-01", "NSM-1"}, "KM")
             .Chunk("TEXT", "v1.0", body)
             .End()
             .WithValidImageChecksum()
             .Build());
    WindowTexts t = ComputeWindowTexts(&doc);
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.model, "6150  (NSM-1)");
    EXPECT_EQ(t.version, "V 05.31");
    EXPECT_EQ(t.date, "08-02-01");
    EXPECT_EQ(t.package, "KM");
    EXPECT_EQ(t.pathName, ""); // the template, not the open, gives the path
    std::string textSum = base::HexText(doc.GetChunk(0)->GetStoredChecksum(), false);
    // The last field is the chunk index, with -1 for the MCU and KEL rows; the end record counts
    // as a chunk and gets 1 after TEXT's 0.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "MCU|NSM-1 (V 05.31)|0x0BCD|0x10000 (65536)|-1",
                           "KEL||" + base::Format("0x%08X", doc.GetStoredImageChecksum()) + "||-1",
                           " - TEXT|v1.0|0x" + textSum + "|0x12C (300)|0",
                           " - DUMFILE||0x0|0x10 (16)|1",
                       }));
}

TEST_F(WindowTextsTest, StaleChecksumIsMarkedAndWithoutMcuThereIsNoMark) {
    Load(test::ImageBuilder()
             .Mcu(65536)
             .Chunk("ABCD", "", {})
             .End()
             .Tail({0, 0, 0, 0, 0, 1})
             .Build());
    const uint32_t computed = doc.ComputeImageChecksum();
    WindowListRow kel = ComputeWindowTexts(&doc).rows[1];
    // A stale KEL row shows the computed value with the mark, while the stored one, 1 from the
    // tail's last four bytes, appears only in the tool tip.
    EXPECT_EQ(kel.cells[2], base::Format("0x%08X!", computed));
    EXPECT_TRUE(kel.stale);
    EXPECT_EQ(kel.storedChecksum, 1u);
    EXPECT_EQ(kel.computedChecksum, computed);
    EXPECT_EQ(kel.toolTip, base::Format("Stored checksum 0x00000001, computed 0x%08X", computed) +
                               kStaleToolTipEnd);
    ASSERT_TRUE(doc.UpdateAllChecksums());
    // kel is a copy of a row, so the update can't reach it and it must be fetched again.
    kel = ComputeWindowTexts(&doc).rows[1];
    EXPECT_EQ(kel.cells[2], base::Format("0x%08X", doc.ComputeImageChecksum()));
    EXPECT_FALSE(kel.stale);
    EXPECT_EQ(kel.toolTip, "");

    Load(test::ImageBuilder().Chunk("ABCD", "", {}).End().Tail({0, 0, 0, 0, 0, 1}).Build());
    auto rows = ComputeWindowTexts(&doc).rows;
    EXPECT_EQ(rows[0].cells[0], "KEL");
    EXPECT_EQ(rows[0].cells[2], "0x00000001");
    EXPECT_FALSE(rows[0].stale);
    // A computed value of 0 gives the stored value unmarked, although 5 and 0 differ.
    EXPECT_EQ(KelChecksumCell(5, 0), "0x00000005");
}

TEST_F(WindowTextsTest, StaleChunkRowIsFlaggedWithBothValuesAndKeepsItsCells) {
    const Bytes body = test::PseudoRandomBytes(24, 3);
    // A chunk's checksum is its first four bytes, high byte first.
    const uint32_t valid = base::ReadU32BE(test::ChunkBytes("ABCD", "v2", body).data());
    // Builds images that differ only in ABCD's checksum and the image checksum made to fit it, so
    // the KEL row stays valid while the chunk is stale.
    auto image = [&](uint32_t abcdChecksum) {
        return test::ImageBuilder()
            .Mcu(65536)
            .Chunk("TEXT", "v1.0", Bytes(40, 1))
            .RawChunk(test::ChunkBytesWithChecksum("ABCD", "v2", body, abcdChecksum))
            .End()
            .WithValidImageChecksum()
            .Build();
    };
    Load(image(valid));
    // Taken before the next Load replaces the image, as the baseline for the cells that must not
    // change.
    std::vector<std::string> expected = Lines();
    Load(image(0x1A2B));
    // The cells of the valid image but for the checksums: the stored values, no mark.
    expected[1] = "KEL||" + base::Format("0x%08X", doc.GetStoredImageChecksum()) + "||-1";
    expected[3] = " - ABCD|v2|0x1A2B|0x2C (44)|1";
    EXPECT_EQ(Lines(), expected);
    const std::vector<WindowListRow> rows = ComputeWindowTexts(&doc).rows;
    ASSERT_EQ(rows.size(), 5u); // MCU, KEL, TEXT, ABCD, end record
    for (size_t r = 0; r < rows.size(); ++r) {
        const bool stale = r == 3;
        EXPECT_EQ(rows[r].stale, stale) << rows[r].cells[0];
        if (!stale) {
            EXPECT_EQ(rows[r].toolTip, "") << rows[r].cells[0];
        }
    }
    EXPECT_EQ(rows[3].storedChecksum, 0x1A2Bu);
    EXPECT_EQ(rows[3].computedChecksum, valid);
    EXPECT_EQ(rows[3].toolTip, "Stored checksum 0x1A2B, computed 0x" + base::HexText(valid, false) +
                                   kStaleToolTipEnd);
}

TEST_F(WindowTextsTest, NothingWithoutChunks) {
    EXPECT_FALSE(ComputeWindowTexts(nullptr).loaded);
    EXPECT_TRUE(ComputeWindowTexts(&doc).rows.empty());
    EXPECT_EQ(ComputeWindowTexts(&doc).model, "");
}

} // namespace
