#include <gtest/gtest.h>

#include "base/text.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/reference_checksum.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

uint32_t BitwiseChecksum(const Bytes& bytes) {
    return test::BitwiseImageChecksum(bytes.data(), bytes.size());
}

TEST(BlockChecksum, WorkedExamples) {
    struct Case {
        Bytes image;
        uint32_t x;
    } cases[] = {
        {Bytes(64, 0), 0xBFA6F286},
        {Bytes(128, 0), 0x8F08D07D},
        {Bytes(128, 0xFF), 0xCA95F614},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeBlockChecksum(c.image.data(), static_cast<uint32_t>(c.image.size())), c.x);
}

TEST(BlockChecksum, MatchesTheBitwiseRegisterOnRandomImages) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes image = test::PseudoRandomBytes(64 * (seed * 37) + seed, seed);
        EXPECT_EQ(ComputeBlockChecksum(image.data(), static_cast<uint32_t>(image.size())),
                  BitwiseChecksum(image))
            << seed;
    }
}

class ImageChecksumTest : public ::testing::Test {
protected:
    void Load(const Bytes& image) {
        test::WriteFile(dir.File("p.fls"), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("p.fls")));
    }
    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

// Only bytes 0, 1, 32 and 33 of each complete block but the first count,
// over the image as it would be saved.
TEST_F(ImageChecksumTest, CoversFourBytesOfEveryBlockButTheFirst) {
    test::ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    const uint32_t base = doc.ComputeImageChecksum();
    ASSERT_NE(base, 0u);
    const uint32_t mcuCount = 65536;
    struct Probe {
        uint32_t offset;
        bool counts;
    } probes[] = {{0, false},
                  {1, false},
                  {33, false},
                  {64, true},
                  {65, true},
                  {96, true},
                  {97, true},
                  {66, false},
                  {95, false},
                  {98, false},
                  {127, false},
                  {64 * 500 + 32, true},
                  {64 * 500 + 34, false},
                  {mcuCount - 64, true}};
    for (const auto& p : probes) {
        Bytes changed = image;
        changed[p.offset] ^= 0x5A;
        Load(changed);
        EXPECT_EQ(doc.ComputeImageChecksum() != base, p.counts) << p.offset;
    }
    // A byte of a chunk at a counted offset counts.
    uint32_t chunkCounted = (b.ChunksOffset() / 64 + 1) * 64; // inside the TEXT chunk body
    Bytes changed = image;
    changed[chunkCounted] ^= 1;
    Load(changed);
    EXPECT_NE(doc.ComputeImageChecksum(), base);
    // The tail and the free bytes (saved as 0xFF whatever they hold) do not.
    for (uint32_t offset : {uint32_t(image.size() - 6), uint32_t(image.size() - 1),
                            b.ChunksEnd() + 64 - b.ChunksEnd() % 64}) {
        changed = image;
        changed[offset] ^= 0x5A;
        Load(changed);
        EXPECT_EQ(doc.ComputeImageChecksum(), base) << offset;
    }
}

TEST_F(ImageChecksumTest, UpdateStoresEveryChecksumAndKeepsTailBytes0And1) {
    Bytes image = test::ImageBuilder()
                      .Mcu(65536)
                      .RawChunk(test::ChunkBytesWithChecksum("ABCD", "", Bytes(8, 3), 0x11111111))
                      .End()
                      .Tail({0xAB, 0xCD, 0, 0, 0, 0})
                      .Build();
    Load(image);
    EXPECT_EQ(doc.GetStoredImageChecksum(), 0u);
    EXPECT_TRUE(doc.UpdateAllChecksums());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.IsRefreshPending());
    EXPECT_EQ(doc.GetChunk(0)->GetStoredChecksum(),
              base::ReadU32BE(test::ChunkBytes("ABCD", "", Bytes(8, 3)).data()));
    EXPECT_NE(doc.GetStoredImageChecksum(), 0u);
    EXPECT_EQ(doc.GetStoredImageChecksum(), doc.ComputeImageChecksum());
    uint8_t tail[6];
    ASSERT_EQ(doc.GetTailSegment().Read(tail, 0, 6), 6u);
    EXPECT_EQ(tail[0], 0xAB);
    EXPECT_EQ(tail[1], 0xCD);
}

TEST_F(ImageChecksumTest, WithoutMcuNothingIsComputedOrStored) {
    Bytes image = test::ImageBuilder().Chunk("ABCD", "", {}).End().Tail({1, 2, 3, 4, 5, 6}).Build();
    Load(image);
    EXPECT_EQ(doc.ComputeImageChecksum(), 0u);
    EXPECT_TRUE(doc.UpdateAllChecksums());
    EXPECT_TRUE(doc.IsModified());
    uint8_t tail[6];
    ASSERT_EQ(doc.GetTailSegment().Read(tail, 0, 6), 6u);
    EXPECT_EQ(Bytes(tail, tail + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(doc.GetStoredImageChecksum(), 0x03040506u);
}

TEST_F(ImageChecksumTest, StoredValueIsTailBytes2To5) {
    Load(test::ImageBuilder().Mcu(65536).End().Tail({0, 0, 0x12, 0x34, 0x56, 0x78}).Build());
    EXPECT_EQ(doc.GetStoredImageChecksum(), 0x12345678u);
}

} // namespace
