/*
 * Tests exporting the two parts of a flash image, the MCU part at its start and the KEL area after
 * it, and removing the MCU part. Each test builds an image in memory, loads it through a file in a
 * temporary folder and compares whole output files with slices of the built bytes. The expected
 * KEL bytes go through AsSaved first, because writing replaces the free bytes. The last test makes
 * exports fail step by step and checks that the target survives.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::ImageBuilder;

class PartsTest : public ::testing::Test {
protected:
    void Load(const Bytes& image) {
        // Clearing the refresh flag after opening lets a test tell whether a later operation sets
        // it. A failed ASSERT here leaves only Load, not the calling test.
        test::WriteFile(dir.File("phone.fls"), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("phone.fls")));
        doc.SetRefreshPending(false);
    }
    static Bytes From(const Bytes& image, size_t offset) {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset), image.end());
    }
    // Fills from the end of the chunks up to the last 6 bytes, which stay as built. ChunksEnd
    // counts from the start of the whole image, so call this before From cuts the MCU part off.
    static Bytes AsSaved(Bytes image, const ImageBuilder& b) {
        std::fill(image.begin() + b.ChunksEnd(), image.end() - 6, uint8_t{0xFF});
        return image;
    }

    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

TEST_F(PartsTest, ExportsHoldTheMcuPartAndTheKelArea) {
    ImageBuilder b = test::TypicalImage();
    b.Mcu(131072);
    Bytes image = b.Build();
    Load(image);

    ASSERT_TRUE(doc.ExportMcu(dir.File("phone.mcu")));
    EXPECT_EQ(test::ReadFile(dir.File("phone.mcu")), Bytes(image.begin(), image.begin() + 131072));

    ASSERT_TRUE(doc.ExportKel(dir.File("phone.kel")));
    EXPECT_EQ(test::ReadFile(dir.File("phone.kel")), From(AsSaved(image, b), 131072));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.IsRefreshPending());

    // The KEL part is an image without MCU part, with the same chunks.
    CkelNokiaFlash kel;
    ASSERT_TRUE(kel.OnOpenDocument(dir.File("phone.kel")));
    EXPECT_FALSE(kel.HasMcu());
    // Must be fatal, because the loop below uses the count of one document to index the other.
    ASSERT_EQ(kel.GetChunkCount(), doc.GetChunkCount());
    for (size_t i = 0; i < kel.GetChunkCount(); ++i) {
        EXPECT_EQ(kel.GetChunk(i)->GetName(), doc.GetChunk(i)->GetName());
        EXPECT_EQ(kel.GetChunk(i)->GetLength(), doc.GetChunk(i)->GetLength());
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"phone.fls", "phone.kel", "phone.mcu"}));
}

TEST_F(PartsTest, RemovingTheMcuPartLeavesTheKelAreaAlone) {
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    // Read before the removal, so that the reopened file can be compared with the original length.
    uint32_t kelLength = doc.GetKelLength();
    EXPECT_TRUE(doc.RemoveMcu());
    EXPECT_FALSE(doc.HasMcu());
    EXPECT_EQ(doc.GetMcuLength(), 0u);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.IsRefreshPending());

    ASSERT_TRUE(doc.OnSaveDocument(dir.File("kel.fls")));
    EXPECT_EQ(test::ReadFile(dir.File("kel.fls")), From(AsSaved(image, b), 65536));
    ASSERT_TRUE(doc.OnOpenDocument(dir.File("kel.fls")));
    EXPECT_FALSE(doc.HasMcu());
    EXPECT_EQ(doc.GetKelLength(), kelLength);
    EXPECT_EQ(doc.GetChunkCount(), 3u);
}

// A failed export leaves an existing target byte for byte as it was, and no
// partial file beside it.
TEST_F(PartsTest, AFailedExportLeavesTheTargetAsItWas) {
    Load(test::TypicalImage().Build());
    const Bytes old = test::ToBytes("the previous file");
    // In the order List returns them; comparing the whole list also catches a leftover work file.
    const std::vector<std::string> files = {"phone.fls", "target"};
    struct Export {
        const char* name;
        base::Result (CkelNokiaFlash::*run)(const std::string&) const;
    };
    for (Export e :
         {Export{"mcu", &CkelNokiaFlash::ExportMcu}, Export{"kel", &CkelNokiaFlash::ExportKel}}) {
        SCOPED_TRACE(e.name);
        test::WriteFile(dir.File("target"), old);
        int steps = 0;
        // Fails step n of the export until a run needs fewer than n steps. With 4 steps, n = 1 to
        // 4 fail, n = 5 succeeds without firing, and steps becomes 4.
        for (int n = 1;; ++n) {
            test::FaultInjector faults(n);
            bool ok = (doc.*e.run)(dir.File("target")).Ok();
            if (!faults.Fired()) {
                EXPECT_TRUE(ok);
                steps = n - 1;
                break;
            }
            EXPECT_FALSE(ok) << n;
            EXPECT_EQ(test::ReadFile(dir.File("target")), old) << n;
            EXPECT_EQ(dir.List(), files) << n;
        }
        // At least one injected failure must have happened, or the loop has proved nothing.
        EXPECT_GE(steps, 1);
        EXPECT_NE(test::ReadFile(dir.File("target")), old);

        // A read-only target is not replaced.
        test::WriteFile(dir.File("target"), old);
        ::chmod(dir.File("target").c_str(), 0444);
        EXPECT_FALSE((doc.*e.run)(dir.File("target")));
        EXPECT_EQ(test::ReadFile(dir.File("target")), old);
        ::chmod(dir.File("target").c_str(), 0644);

        EXPECT_FALSE((doc.*e.run)(dir.File("missing/target")));
        EXPECT_EQ(dir.List(), files);
    }

    // Chunks that no longer fit into the KEL area fail the KEL export.
    doc.SetKelLength(44 + 20);
    // The KEL area is now 64 bytes, too short for the loaded chunks. The target still holds the
    // old bytes from the last loop pass.
    EXPECT_FALSE(doc.ExportKel(dir.File("target")));
    EXPECT_EQ(test::ReadFile(dir.File("target")), old);
    EXPECT_EQ(dir.List(), files);
    EXPECT_FALSE(doc.IsModified());
}

} // namespace
