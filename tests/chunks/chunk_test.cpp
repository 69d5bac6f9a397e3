/*
 * Builds chunk images byte by byte, puts them into chunks or streams, and compares checksums,
 * names, versions and written output with known values. In an image the first big-endian word is
 * the checksum and the second the length, header included; the name follows at 8 and the version
 * at 12. The sum starts at the length word and ends at the stated length, so the checksum never
 * counts itself. Summing a stream writes the result into it, while the separate check only
 * compares. The last test covers an owning array with gaps.
 */
#include "chunks/chunk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/text.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

// The bytes must hold at least the first 8, as the length is read from them. Loading has to stop
// exactly at the stated length, where a following chunk would begin.
std::unique_ptr<CkelNokiaFlash_Chunk> LoadChunk(const test::Bytes& bytes) {
    base::MemFile src;
    src.Write(bytes.data(), bytes.size());
    src.SeekToBegin();
    auto chunk = std::make_unique<CkelNokiaFlash_Chunk>();
    chunk->Load(src);
    EXPECT_EQ(src.GetPosition(), base::ReadU32BE(bytes.data() + 4));
    return chunk;
}

// The length is stored as given, even if it doesn't match the 20 bytes, which is how the tests
// make bad chunks. Short names and versions are padded with zeros; full ones have no terminator.
test::Bytes Header(uint32_t length, const char* name, const char* version = "") {
    test::Bytes h(20, 0);
    base::WriteU32BE(h.data() + 4, length);
    std::memcpy(h.data() + 8, name, std::min<size_t>(4, std::strlen(name)));
    std::memcpy(h.data() + 12, version, std::min<size_t>(8, std::strlen(version)));
    return h;
}

TEST(Chunk, WorkedChecksumExamples) {
    auto text = LoadChunk(Header(20, "TEXT"));
    ASSERT_TRUE(text->UpdateChecksum());
    // "TEXT" is 0x54455854 and the length 20 is 0x14; the version words are zero, so the sum is
    // 0x54455868.
    EXPECT_EQ(text->GetStoredChecksum(), 0x54455868u);
    EXPECT_EQ(base::ReadU32BE(text->GetHeaderCopy()), 0x54455868u); // header copy re-read

    base::MemFile end;
    end.Write(kEndRecord, 16);
    CkelNokiaFlash_Chunk c;
    // Summing a stream makes no exception for the end record and writes 0x10 into it, whereas
    // UpdateChecksum on a loaded one leaves 0, as a test below shows.
    ASSERT_TRUE(c.ComputeChecksum(end, 0));
    EXPECT_EQ(base::ReadU32BE(end.Data()), 0x10u);
}

// The same sums and refusals over the chunk's own memory file and over any
// other stream (a disk file here), which is read rather than reached directly.
TEST(Chunk, ChecksumRefusesBadLengths) {
    // 18 is not 8 plus a multiple of 4, and 4 is below 8. A length of 8 sums the length word
    // alone. For 28 the name, the length and one body word count: 0x41424344 + 0x1C + 0x01020304 =
    // 0x42444664.
    struct Case {
        uint32_t length;
        bool ok;
        uint32_t sum;
    } cases[] = {{18, false, 0},
                 {4, false, 0},
                 {8, true, 8},
                 {24, false, 0} /* past the data */,
                 {28, true, 0x41424344u + 28 + 0x01020304u}};
    test::TempDir dir;
    for (bool onDisk : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.length << (onDisk ? " on disk" : " in memory"));
            // A byte before the chunk, so that the chunk starts at 1.
            test::Bytes bytes = test::Bytes{0x77};
            test::Bytes header = Header(c.length, "ABCD");
            bytes.insert(bytes.end(), header.begin(), header.end());
            // A marker in the checksum field shows whether a refused call has written anything.
            base::WriteU32BE(bytes.data() + 1, 0xDEADBEEF);
            if (c.length == 28)
                bytes.insert(bytes.end(), {1, 2, 3, 4, 0, 0, 0, 0});
            std::unique_ptr<base::Stream> f;
            if (onDisk) {
                test::WriteFile(dir.File("c"), bytes);
                f = base::OpenStream(dir.File("c"), base::DiskFile::Mode::readWrite);
            } else {
                auto mem = std::make_unique<base::MemFile>();
                mem->Write(bytes.data(), bytes.size());
                f = std::move(mem);
            }
            // Position 7 is neither the start nor the end of the chunk, so the check below proves
            // that the call puts the position back, also when it refuses.
            f->Seek(7, base::SeekFrom::begin);
            CkelNokiaFlash_Chunk chunk;
            EXPECT_EQ(chunk.ComputeChecksum(*f, 1), c.ok);
            EXPECT_EQ(f->GetPosition(), 7u);
            uint8_t stored[4];
            f->Seek(1, base::SeekFrom::begin);
            ASSERT_EQ(f->Read(stored, 4), 4u);
            EXPECT_EQ(base::ReadU32BE(stored), c.ok ? c.sum : 0xDEADBEEFu);
            // The header copy is read again from the stream; the chunk's own
            // segment stays empty.
            if (c.ok) {
                EXPECT_EQ(base::ReadU32BE(chunk.GetHeaderCopy()), c.sum);
                EXPECT_EQ(chunk.GetStoredChecksum(), 0u);
            }
            f->Abort();
        }
}

TEST(Chunk, ChecksumCheckTellsOkStaleEndAndInvalid) {
    const test::Bytes body = test::PseudoRandomBytes(12, 7);
    const test::Bytes good = test::ChunkBytes("ABCD", "v1", body);
    const uint32_t sum = base::ReadU32BE(good.data());
    // The stale case differs from the first only in its stored word, so the computed sum must come
    // out the same. Invalid lengths report 0 for both values.
    struct Case {
        const char* what;
        test::Bytes bytes;
        ChunkChecksumState state;
        uint32_t stored;
        uint32_t computed;
    } cases[] = {
        {"ok", good, ChunkChecksumState::ok, sum, sum},
        {"stale", test::ChunkBytesWithChecksum("ABCD", "v1", body, 0x1234),
         ChunkChecksumState::stale, 0x1234, sum},
        // The end record holds checksum 0 but is never summed.
        {"end", test::EndRecordBytes(), ChunkChecksumState::end, 0, 0},
        {"odd length", Header(18, "ABCD"), ChunkChecksumState::invalid, 0, 0},
        {"length past the bytes", Header(24, "ABCD"), ChunkChecksumState::invalid, 0, 0},
    };
    for (const Case& c : cases) {
        CkelNokiaFlash_Chunk chunk;
        auto bytes = std::make_unique<base::MemFile>(c.bytes.size());
        bytes->Write(c.bytes.data(), c.bytes.size());
        // The buffer is handed over directly, without Load, so that chunks with bad lengths reach
        // the check unchanged.
        chunk.GetSegment().Adopt(std::move(bytes));
        const ChunkChecksumCheck check = CheckChunkChecksum(chunk);
        EXPECT_EQ(check.state, c.state) << c.what;
        EXPECT_EQ(check.stored, c.stored) << c.what;
        EXPECT_EQ(check.computed, c.computed) << c.what;
        // An end record or an invalid length must not count as stale, though neither is ok.
        EXPECT_EQ(check.IsStale(), c.state == ChunkChecksumState::stale) << c.what;
    }
    CkelNokiaFlash_Chunk unbuffered;
    EXPECT_EQ(CheckChunkChecksum(unbuffered).state, ChunkChecksumState::invalid);
}

TEST(Chunk, NamesAndVersions) {
    EXPECT_EQ(LoadChunk(Header(20, "LDB"))->GetName(), "LDB");
    EXPECT_EQ(LoadChunk(Header(20, "TEXT", "v1.0"))->GetName(), "TEXT");
    EXPECT_EQ(LoadChunk(Header(20, "TEXT", "v1.0"))->GetVersion(), "v1.0");
    // Eight characters fill the version field with no zero after them, so the reader has to stop
    // at the field's end.
    EXPECT_EQ(LoadChunk(Header(20, "ABCD", "12345678"))->GetVersion(), "12345678");
    auto dum = LoadChunk(test::EndRecordBytes());
    EXPECT_EQ(dum->GetName(), "DUMFILE");
    EXPECT_TRUE(dum->IsEndMarker());
    // For an end marker the update succeeds but keeps the checksum at 0.
    EXPECT_TRUE(dum->UpdateChecksum());
    EXPECT_EQ(dum->GetStoredChecksum(), 0u);

    CkelNokiaFlash_Chunk empty;
    // The segment has room but no bytes yet, so the name code reads as all ones and the name as
    // four 0xFF characters.
    ASSERT_TRUE(empty.GetSegment().Create(16));
    EXPECT_EQ(empty.GetNameCode(), 0xFFFFFFFFu);
    EXPECT_FALSE(empty.IsEndMarker());
    EXPECT_EQ(empty.GetName(), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(empty.GetVersion(), "");
    EXPECT_EQ(empty.GetStoredChecksum(), 0u);
    CkelNokiaFlash_Chunk none;
    EXPECT_FALSE(none.UpdateChecksum()); // no buffer

    // An all-zero name on an empty buffer has no name code to read.
    test::Bytes zero = Header(12, "");
    // Cut to its stated 12 bytes, the image ends after the name and has no version field.
    zero.resize(12);
    EXPECT_EQ(LoadChunk(zero)->GetName(), "DUMFILE");
}

TEST(Chunk, FinishWriteStoresLengthAndChecksum) {
    auto source = LoadChunk(test::ChunkBytes("TONE", "2", test::Bytes(8, 1)));
    base::MemFile out;
    ASSERT_TRUE(source->WriteHeader(out));
    test::Bytes body = test::PseudoRandomBytes(12, 5);
    out.Write(body.data(), body.size());
    ASSERT_TRUE(source->WriteEndMarker(out));
    // The copied header still states the source's 28 bytes. The new length has to be stored before
    // the sum is taken, because the sum includes it.
    ASSERT_TRUE(source->FinishWrite(&out));
    // 20 bytes of header, 12 of body and 16 of end marker; the marker counts in the length.
    EXPECT_EQ(out.GetPosition(), 48u);
    EXPECT_EQ(base::ReadU32BE(out.Data() + 4), 48u);
    uint32_t sum = 0;
    ASSERT_TRUE(ComputeChunkSum(out.Data(), out.GetLength(), sum));
    EXPECT_EQ(base::ReadU32BE(out.Data()), sum);
    EXPECT_EQ(base::ReadU32BE(source->GetHeaderCopy() + 4), 48u);
    EXPECT_FALSE(source->FinishWrite(nullptr));
}

TEST(CAutoObArray, DeleteAllSkipsNullEntries) {
    // Static because the member functions of a local class cannot use the automatic variables
    // around it.
    static int alive = 0;
    struct Item {
        Item() { ++alive; }
        ~Item() { --alive; }
    };
    CAutoObArray<Item> items;
    items.Add(std::make_unique<Item>());
    // Setting index 2 in an array of one entry leaves a null at index 1, which DeleteAll has to
    // pass over.
    items.SetAtGrow(2, std::make_unique<Item>());
    EXPECT_EQ(items.GetSize(), 3u);
    EXPECT_EQ(items[1], nullptr);
    EXPECT_EQ(alive, 2);
    items.DeleteAll();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(items.IsEmpty());
}

} // namespace
