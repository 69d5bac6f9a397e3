/*
 * Segments are loaded from and saved to memory files, and the two helpers for copying and filling
 * a range of a stream are run directly. Reads and writes on a segment are clipped to its loaded
 * size and report how many bytes they moved, whereas loads, copies and fills succeed or fail as a
 * whole. CountingStream stands in for a stream that is not a memory file, so both ways of copying
 * can be observed.
 */
#include "chunks/segment.h"

#include <gtest/gtest.h>

#include "support/image_builder.h"

namespace {

// Takes the whole buffer from its start, whatever the file's current position.
test::Bytes Contents(const base::MemFile& m) {
    return test::Bytes(m.Data(), m.Data() + m.GetLength());
}

TEST(Segment, ReadAndWriteStayInsideTheBytes) {
    CkelNokiaFlash_Segment s;
    uint8_t buf[8] = {};
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.Write("abcd", 0, 4), 0u); // empty segment: nothing written

    base::MemFile src;
    src.Write("0123456789AB", 12);
    ASSERT_TRUE(s.LoadFromFile(src, 12, 0));
    // Offset 12 is the end, so nothing is read; from offset 10 only 2 of the 8 bytes asked for
    // exist.
    EXPECT_EQ(s.Read(buf, 12, 1), 0u);
    EXPECT_EQ(s.Read(buf, 10, 8), 2u);
    EXPECT_EQ(buf[0], 'A');
    EXPECT_EQ(buf[1], 'B');
    // Only "wx" fits. A write past the end is cut short and never makes the segment longer.
    EXPECT_EQ(s.Write("wxyz", 10, 4), 2u);
    EXPECT_EQ(s.GetLength(), 12u);
    EXPECT_EQ(s.Write("WXYZ", 2, 4), 4u);
    EXPECT_EQ(Contents(*s.GetMemFile()), test::ToBytes("01WXYZ6789wx"));
}

TEST(Segment, LoadFromCurrentPositionAndSaveAtCurrentPosition) {
    base::MemFile src;
    src.Write("headBODYtail", 12);
    src.Seek(4, base::SeekFrom::begin);
    CkelNokiaFlash_Segment s;
    ASSERT_TRUE(s.LoadFromFile(src, 4, base::kCurrentPosition));
    EXPECT_EQ(Contents(*s.GetMemFile()), test::ToBytes("BODY"));
    // Loading moves the source on by the bytes taken, from 4 to 8.
    EXPECT_EQ(src.GetPosition(), 8u);

    base::MemFile out;
    out.Write("xy", 2);
    ASSERT_TRUE(s.SaveToFile(out));
    EXPECT_EQ(Contents(out), test::ToBytes("xyBODY"));

    s.Free();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_TRUE(s.SaveToFile(out)); // nothing to write
    EXPECT_EQ(out.GetLength(), 6u);
}

TEST(Segment, LoadPastTheEndFailsAndDropsOldContents) {
    base::MemFile src;
    src.Write("abc", 3);
    CkelNokiaFlash_Segment s;
    ASSERT_TRUE(s.LoadFromFile(src, 3, 0));
    // The old three bytes are not kept when a load fails, so a caller that needs them must hold a
    // copy.
    EXPECT_FALSE(s.LoadFromFile(src, 10, 0));
    EXPECT_EQ(s.GetLength(), 0u);
}

// Counts the calls a copy makes on its destination.
class CountingStream : public base::MemFile {
public:
    void Write(const void* b, size_t n) override {
        writes.push_back(n);
        MemFile::Write(b, n);
    }
    // Returning null hides that this is a memory file, so CopyFileRange takes its buffered way.
    base::MemFile* AsMemFile() override { return nullptr; }
    std::vector<size_t> writes;
};

// A memory file's bytes go out in one write; other streams are copied through
// a buffer of 64 KiB.
TEST(CopyFileRange, WritesAMemorySourceAtOnceAndOtherStreamsInBlocksOf64KiB) {
    // From offset 10 there are 65537 bytes to copy, one more than a block of 65536, so the
    // buffered copy needs a second write of 1 byte.
    test::Bytes data = test::PseudoRandomBytes(65537 + 10, 3);
    for (bool memorySource : {true, false}) {
        SCOPED_TRACE(memorySource ? "memory source" : "other source");
        CountingStream counting;
        base::MemFile mem;
        base::Stream& src = memorySource ? static_cast<base::Stream&>(mem) : counting;
        src.Write(data.data(), data.size());
        CountingStream dst;
        ASSERT_TRUE(CopyFileRange(src, dst, 10, 65537, 0));
        const std::vector<size_t> writes =
            memorySource ? std::vector<size_t>{65537} : std::vector<size_t>{65536, 1};
        EXPECT_EQ(dst.writes, writes);
        EXPECT_EQ(Contents(dst), test::Bytes(data.begin() + 10, data.end()));
        // Either way the source ends up just past the range, at 10 + 65537.
        EXPECT_EQ(src.GetPosition(), 65547u);
    }
}

TEST(CopyFileRange, FailsOnAShortSourceAndOnStreamErrors) {
    base::MemFile src;
    src.Write("abc", 3);
    base::MemFile dst;
    EXPECT_FALSE(CopyFileRange(src, dst, 1, 5, 0));
    EXPECT_EQ(CopyFileRange(src, dst, 1, 5, 0).Cause(), kShortCopyCause);
    CountingStream disk; // not treated as a memory file
    EXPECT_FALSE(CopyFileRange(disk, dst, 0, 5, 0));
    EXPECT_EQ(CopyFileRange(disk, dst, 0, 5, 0).Cause(), kShortCopyCause);
    // The limit of 1 byte makes the 3-byte copy run out of memory. It applies to every memory
    // file, so it is lifted right after the copy.
    base::MemFile::SetGrowthLimitForTesting(1);
    base::MemFile small(1);
    base::Result full = CopyFileRange(src, small, 0, 3, 0);
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_FALSE(full); // out of memory is the failure's cause
    EXPECT_EQ(full.Cause(), base::kOutOfMemoryCause);
}

TEST(FillFile, WritesTheValueAndZeroCountTouchesNothing) {
    base::MemFile f;
    f.Write("ab", 2);
    // Position 100 lies past the end, yet a count of 0 leaves both position and length alone.
    EXPECT_TRUE(FillFile(f, 0xFF, 0, 100)); // no seek either
    EXPECT_EQ(f.GetPosition(), 2u);
    EXPECT_TRUE(FillFile(f, 0xFF, 70000, base::kCurrentPosition));
    // The fill starts at position 2, where the earlier write ended, so the last byte is at 70001.
    EXPECT_EQ(f.GetLength(), 70002u);
    EXPECT_EQ(f.Data()[70001], 0xFF);
    EXPECT_TRUE(FillFile(f, 0x00, 1, 0));
    EXPECT_EQ(f.Data()[0], 0x00);
}

} // namespace
