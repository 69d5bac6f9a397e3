#include "chunks/chunk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/text.h"
#include "support/image_builder.h"

namespace {

std::unique_ptr<CkelNokiaFlash_Chunk> LoadChunk(const test::Bytes& bytes) {
    base::MemFile src;
    src.Write(bytes.data(), bytes.size());
    src.SeekToBegin();
    auto chunk = std::make_unique<CkelNokiaFlash_Chunk>();
    chunk->Load(src);
    EXPECT_EQ(src.GetPosition(), base::ReadU32BE(bytes.data() + 4));
    return chunk;
}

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
    EXPECT_EQ(text->GetStoredChecksum(), 0x54455868u);
    EXPECT_EQ(base::ReadU32BE(text->GetHeaderCopy()), 0x54455868u); // header copy re-read

    base::MemFile end;
    end.Write(kEndRecord, 16);
    CkelNokiaFlash_Chunk c;
    ASSERT_TRUE(c.ComputeChecksum(end, 0));
    EXPECT_EQ(base::ReadU32BE(end.Data()), 0x10u);
}

TEST(Chunk, ChecksumRefusesBadLengths) {
    struct Case {
        uint32_t length;
        bool ok;
        uint32_t sum;
    } cases[] = {{18, false, 0}, {4, false, 0}, {8, true, 8}, {24, false, 0} /* past the data */};
    for (const auto& c : cases) {
        test::Bytes bytes = Header(c.length, "ABCD");
        base::WriteU32BE(bytes.data(), 0xDEADBEEF);
        base::MemFile f;
        f.Write(bytes.data(), bytes.size());
        f.Seek(7, base::SeekFrom::begin);
        CkelNokiaFlash_Chunk chunk;
        EXPECT_EQ(chunk.ComputeChecksum(f, 0), c.ok) << c.length;
        EXPECT_EQ(f.GetPosition(), 7u);
        EXPECT_EQ(base::ReadU32BE(f.Data()), c.ok ? c.sum : 0xDEADBEEFu) << c.length;
    }
}

TEST(Chunk, ChecksumCheckTellsOkStaleEndAndInvalid) {
    const test::Bytes body = test::PseudoRandomBytes(12, 7);
    const test::Bytes good = test::ChunkBytes("ABCD", "v1", body);
    const uint32_t sum = base::ReadU32BE(good.data());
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
        chunk.GetSegment().Adopt(std::move(bytes));
        const ChunkChecksumCheck check = CheckChunkChecksum(chunk);
        EXPECT_EQ(check.state, c.state) << c.what;
        EXPECT_EQ(check.stored, c.stored) << c.what;
        EXPECT_EQ(check.computed, c.computed) << c.what;
        EXPECT_EQ(check.IsStale(), c.state == ChunkChecksumState::stale) << c.what;
    }
    CkelNokiaFlash_Chunk unbuffered;
    EXPECT_EQ(CheckChunkChecksum(unbuffered).state, ChunkChecksumState::invalid);
}

TEST(Chunk, NamesAndVersions) {
    EXPECT_EQ(LoadChunk(Header(20, "LDB"))->GetName(), "LDB");
    EXPECT_EQ(LoadChunk(Header(20, "TEXT", "v1.0"))->GetName(), "TEXT");
    EXPECT_EQ(LoadChunk(Header(20, "TEXT", "v1.0"))->GetVersion(), "v1.0");
    EXPECT_EQ(LoadChunk(Header(20, "ABCD", "12345678"))->GetVersion(), "12345678");
    auto dum = LoadChunk(test::EndRecordBytes());
    EXPECT_EQ(dum->GetName(), "DUMFILE");
    EXPECT_TRUE(dum->IsEndMarker());
    EXPECT_TRUE(dum->UpdateChecksum());
    EXPECT_EQ(dum->GetStoredChecksum(), 0u);

    CkelNokiaFlash_Chunk empty;
    empty.GetSegment().Create(16);
    EXPECT_EQ(empty.GetNameCode(), 0xFFFFFFFFu);
    EXPECT_FALSE(empty.IsEndMarker());
    EXPECT_EQ(empty.GetName(), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(empty.GetVersion(), "");
    EXPECT_EQ(empty.GetStoredChecksum(), 0u);
    CkelNokiaFlash_Chunk none;
    EXPECT_FALSE(none.UpdateChecksum()); // no buffer

    // An all-zero name on an empty buffer has no name code to read.
    test::Bytes zero = Header(12, "");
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
    ASSERT_TRUE(source->FinishWrite(&out));
    EXPECT_EQ(out.GetPosition(), 48u);
    EXPECT_EQ(base::ReadU32BE(out.Data() + 4), 48u);
    uint32_t sum = 0;
    ASSERT_TRUE(ComputeChunkSum(out.Data(), out.GetLength(), sum));
    EXPECT_EQ(base::ReadU32BE(out.Data()), sum);
    EXPECT_EQ(base::ReadU32BE(source->GetHeaderCopy() + 4), 48u);
    EXPECT_FALSE(source->FinishWrite(nullptr));
}

TEST(CAutoObArray, DeleteAllSkipsNullEntries) {
    static int alive = 0;
    struct Item {
        Item() { ++alive; }
        ~Item() { --alive; }
    };
    CAutoObArray<Item> items;
    items.Add(std::make_unique<Item>());
    items.SetAtGrow(2, std::make_unique<Item>());
    EXPECT_EQ(items.GetSize(), 3u);
    EXPECT_EQ(items[1], nullptr);
    EXPECT_EQ(alive, 2);
    items.DeleteAll();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(items.IsEmpty());
}

} // namespace
