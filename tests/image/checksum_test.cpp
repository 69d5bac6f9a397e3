#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "image/checksum_kernels.h"
#include "image/checksum_stream.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/reference_checksum.h"
#include "support/test_files.h"

namespace {

using image_checksum::Kernel;
using test::Bytes;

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

// Random bytes with a seed of their own, and lengths and offsets drawn from it.
struct Random {
    explicit Random(uint32_t seed) : engine(seed) {}
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine); }
    Bytes Data(size_t n) {
        Bytes out(n);
        for (auto& b : out)
            b = static_cast<uint8_t>(Below(256));
        return out;
    }
    std::mt19937 engine;
};

// Runs a test once for each form of the inner loop that this CPU has.
class KernelChecksumTest : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!image_checksum::SelectKernelForTesting(GetParam()))
            GTEST_SKIP() << "this CPU lacks the kernel's instructions";
    }
    void TearDown() override {
        image_checksum::SelectKernelForTesting(image_checksum::BestKernel());
    }
};

// Every count of blocks up to 80 crosses each of the kernels' own steps (a
// piece of 4 blocks, rounds of 16 and 32) with every remainder; random larger
// counts, start offsets and registers follow.
TEST_P(KernelChecksumTest, FeedsBlocksAsTheBitwiseRegister) {
    Random random(11);
    const Bytes data = random.Data(64 * 1200 + 64);
    auto check = [&](size_t count) {
        size_t offset = random.Below(64);
        uint32_t r = static_cast<uint32_t>(random.engine());
        EXPECT_EQ(image_checksum::FeedBlocks(r, data.data() + offset, count),
                  test::BitwiseFeedBlocks(r, data.data() + offset, count))
            << "count " << count << ", offset " << offset;
    };
    for (size_t count = 0; count <= 80; ++count)
        check(count);
    for (int i = 0; i < 60; ++i)
        check(81 + random.Below(1200 - 81));
    check(1200);
    // Spans of several MiB take the path for images beyond the caches.
    const Bytes large = test::PseudoRandomBytes(9 << 20, 15);
    const size_t count = large.size() / 64 - 1;
    EXPECT_EQ(image_checksum::FeedBlocks(0x1234567u, large.data() + 5, count),
              test::BitwiseFeedBlocks(0x1234567u, large.data() + 5, count));
}

TEST_P(KernelChecksumTest, ShortAndUnalignedImages) {
    Random random(12);
    const Bytes data = random.Data(64 + 400);
    for (uint32_t length = 0; length <= 400; ++length) {
        const uint8_t* p = data.data() + length % 64;
        EXPECT_EQ(ComputeBlockChecksum(p, length), test::BitwiseImageChecksum(p, length)) << length;
    }
}

TEST_P(KernelChecksumTest, SpansSplitAnywhereGiveTheChecksumOfTheWhole) {
    Random random(13);
    const Bytes image = random.Data(1500);
    const uint32_t whole = test::BitwiseImageChecksum(image.data(), image.size());
    for (size_t split = 0; split <= image.size(); ++split) {
        ImageChecksumStream sum;
        sum.Update(image.data(), split);
        sum.Update(image.data() + split, image.size() - split);
        EXPECT_EQ(sum.GetLength(), image.size());
        EXPECT_EQ(sum.Finish(), whole) << split;
    }
    // Long spans reach the vector rounds with a register fed by earlier spans.
    const Bytes large = random.Data(64 * 700 + 17);
    const uint32_t largeWhole = test::BitwiseImageChecksum(large.data(), large.size());
    for (int i = 0; i < 40; ++i) {
        size_t a = random.Below(static_cast<uint32_t>(large.size())),
               b = random.Below(static_cast<uint32_t>(large.size()));
        if (a > b)
            std::swap(a, b);
        ImageChecksumStream sum;
        sum.Update(large.data(), a);
        sum.Update(large.data() + a, b - a);
        sum.Update(large.data() + b, large.size() - b);
        EXPECT_EQ(sum.Finish(), largeWhole) << a << " " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelChecksumTest,
                         ::testing::Values(Kernel::table, Kernel::pclmul, Kernel::vpclmul),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             switch (info.param) {
                             case Kernel::vpclmul:
                                 return "vpclmul";
                             case Kernel::pclmul:
                                 return "pclmul";
                             case Kernel::table:
                                 break;
                             }
                             return "table";
                         });

// A run of one byte, from anywhere within a block to anywhere, counts as the
// same bytes fed one by one.
TEST(ImageChecksumStream, FillRunsCountAsTheirBytes) {
    Random random(14);
    const Bytes prefix = random.Data(100), suffix = random.Data(70);
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x5A}})
        for (size_t before : {0, 1, 33, 64, 100})
            for (uint64_t run : {0, 1, 31, 63, 64, 65, 127, 128, 1000, 64 * 1000 + 7, 1 << 20}) {
                ImageChecksumStream sum;
                sum.Update(prefix.data(), before);
                sum.Fill(value, run);
                sum.Update(suffix.data(), suffix.size());
                Bytes whole(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(before));
                whole.insert(whole.end(), run, value);
                whole.insert(whole.end(), suffix.begin(), suffix.end());
                EXPECT_EQ(sum.GetLength(), whole.size());
                EXPECT_EQ(sum.Finish(), test::BitwiseImageChecksum(whole.data(), whole.size()))
                    << int(value) << " " << before << " " << run;
            }
}

// Runs too long to feed word by word (the fill of a KEL area near 4 GiB)
// agree with two runs of half the length.
TEST(ImageChecksumStream, LongRunsComposeFromShorterOnes) {
    const uint64_t half = (uint64_t{1} << 31) + 12345;
    for (uint32_t word : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        uint32_t r = 0x0BADF00Du;
        EXPECT_EQ(image_checksum::FeedRepeatedWord(r, word, 2 * half),
                  image_checksum::FeedRepeatedWord(image_checksum::FeedRepeatedWord(r, word, half),
                                                   word, half));
        EXPECT_EQ(image_checksum::FeedRepeatedWord(r, word, 0), r);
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

Bytes Written(const CkelNokiaFlash& doc) {
    base::MemFile out;
    EXPECT_TRUE(doc.WriteImage(out));
    return Bytes(out.Data(), out.Data() + out.GetLength());
}

uint32_t ChecksumOf(const Bytes& image) {
    return ComputeBlockChecksum(image.data(), static_cast<uint32_t>(image.size()));
}

// The chunks (and with them the free bytes and the tail) end exactly where the
// KEL area does.
test::ImageBuilder FullImage() {
    test::ImageBuilder b;
    b.Mcu(65536).Chunk("TEXT", "v1", test::PseudoRandomBytes(4000, 9)).End();
    b.KelLength(kKelHeaderSize + 20 + 4000 + 16 + kTailSize);
    return b;
}

// Fed segment by segment, the checksum is that of the image as written,
// wherever the segments' ends fall within the blocks.
TEST_F(ImageChecksumTest, EqualsTheChecksumOfTheWrittenImage) {
    test::ImageBuilder many;
    many.Mcu(2 * 65536, 3).KelLength(3 * 65536);
    for (uint32_t i = 0; i < 150; ++i)
        many.Chunk(i % 2 ? "TONE" : "MISC", "v", test::PseudoRandomBytes(4 * (i * 7 % 61), i));
    many.End();
    test::ImageBuilder noFreeBytes = FullImage();
    for (const test::ImageBuilder& b : {test::TypicalImage(), many, noFreeBytes}) {
        Load(b.Build());
        EXPECT_NE(doc.ComputeImageChecksum(), 0u);
        EXPECT_EQ(doc.ComputeImageChecksum(), ChecksumOf(Written(doc)));
    }
}

TEST_F(ImageChecksumTest, ZeroWhenTheImageCannotBeAssembled) {
    Load(FullImage().Build());
    EXPECT_NE(doc.ComputeImageChecksum(), 0u);
    const uint32_t fits = doc.GetKelLength();
    doc.SetKelLength(fits - 1); // the chunks reach into the tail
    EXPECT_EQ(doc.ComputeImageChecksum(), 0u);
    doc.SetKelLength(0xFFFFFFFFu); // the image would be over 4 GiB
    EXPECT_EQ(doc.ComputeImageChecksum(), 0u);
}

// Memory that can no longer grow does not matter: the image is never copied.
TEST_F(ImageChecksumTest, NeedsNoCopyOfTheImage) {
    Load(test::TypicalImage().Build());
    const uint32_t expected = ChecksumOf(Written(doc));
    base::MemFile::SetGrowthLimitForTesting(1024);
    const uint32_t x = doc.ComputeImageChecksum();
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(x, expected);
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
