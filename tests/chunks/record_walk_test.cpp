// The record walk that all four chunk kinds share, run against each of them.

#include <gtest/gtest.h>

#include "chunk_fixtures.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"

namespace {

using test::Bytes;
using test::Cat;

struct TextKind {
    using Chunk = CkelNokiaFlash_Chunk_Text;
    static constexpr const char* name = "TEXT";
    static bool Parse(Chunk& c) { return c.ParseLanguages(); }
};
struct ToneKind {
    using Chunk = CkelNokiaFlash_Chunk_Tone;
    static constexpr const char* name = "TONE";
    static bool Parse(Chunk& c) { return c.ParseTones(); }
};
struct LdbKind {
    using Chunk = CkelNokiaFlash_Chunk_Ldb;
    static constexpr const char* name = "LDB";
    static bool Parse(Chunk& c) { return c.ParseDictionaries(); }
};
struct PlmnKind {
    using Chunk = CkelNokiaFlash_Chunk_PLMN;
    static constexpr const char* name = "PLMN";
    static bool Parse(Chunk& c) { return c.ParseCountries(); }
};

template <typename K> class RecordWalk : public ::testing::Test {
protected:
    // Parses a chunk of the kind with this body and returns the record count.
    static size_t Count(const Bytes& body) {
        auto chunk = test::ChunkOf<typename K::Chunk>(K::name, body);
        EXPECT_TRUE(K::Parse(*chunk));
        return chunk->GetSubChunks().GetSize();
    }
    // A plausible record of 24 bytes: header fields zero apart from number and length.
    static Bytes Rec(uint32_t number) { return test::Record(number, Bytes(16, 0)); }
};

using Kinds = ::testing::Types<TextKind, ToneKind, LdbKind, PlmnKind>;
TYPED_TEST_SUITE(RecordWalk, Kinds);

TYPED_TEST(RecordWalk, EndsAtTheEndRecordOrAtNumberZero) {
    EXPECT_EQ(this->Count(test::EndRecordBytes()), 0u);
    EXPECT_EQ(this->Count(Cat({this->Rec(1), this->Rec(2), test::EndRecordBytes()})), 2u);
    // Number 0 ends the list even with further records after it.
    EXPECT_EQ(this->Count(Cat({this->Rec(1), this->Rec(0), this->Rec(3), test::EndRecordBytes()})),
              1u);
    EXPECT_EQ(this->Count({}), 0u);
}

TYPED_TEST(RecordWalk, RecordsMustLieInsideTheChunk) {
    // A record that ends exactly at the chunk's end is taken.
    EXPECT_EQ(this->Count(Cat({this->Rec(1), this->Rec(2)})), 2u);
    // One whose rounded-up end lies beyond is not, and no later record is.
    Bytes longer = test::RawRecord(2, 25, Bytes(16, 0)); // 24 bytes present, 28 claimed
    EXPECT_EQ(this->Count(Cat({this->Rec(1), longer})), 1u);
    EXPECT_EQ(this->Count(Cat({this->Rec(1), test::RawRecord(2, 0xFFFFFFFF, Bytes(16, 0)),
                               this->Rec(3), test::EndRecordBytes()})),
              1u);
}

TYPED_TEST(RecordWalk, LengthsNotAMultipleOf4SkipTheirFiller) {
    // A record of length 30 at offset 20: the next starts at 52, whatever the two bytes hold.
    Bytes first = test::RawRecord(1, 30, Bytes(22, 0x20));
    Bytes body = Cat({first, Bytes{0x00, 0x00}, this->Rec(2), test::EndRecordBytes()});
    auto chunk = test::ChunkOf<typename TypeParam::Chunk>(TypeParam::name, body);
    ASSERT_TRUE(TypeParam::Parse(*chunk));
    ASSERT_EQ(chunk->GetSubChunks().GetSize(), 2u);
    EXPECT_EQ(chunk->GetSubChunks()[0]->length, 30u);
    EXPECT_EQ(chunk->GetSubChunks()[1]->length, 24u);
}

TYPED_TEST(RecordWalk, ARecordThatWouldNotAdvanceEndsTheList) {
    Bytes stuck = test::RawRecord(5, 0, Bytes(16, 0));
    EXPECT_EQ(this->Count(Cat({this->Rec(1), stuck, this->Rec(3), test::EndRecordBytes()})), 1u);
}

TYPED_TEST(RecordWalk, NoBufferFailsAndKeepsTheList) {
    auto chunk = test::ChunkOf<typename TypeParam::Chunk>(
        TypeParam::name, Cat({this->Rec(1), test::EndRecordBytes()}));
    ASSERT_TRUE(TypeParam::Parse(*chunk));
    chunk->GetSegment().Free();
    EXPECT_FALSE(TypeParam::Parse(*chunk));
    EXPECT_EQ(chunk->GetSubChunks().GetSize(), 1u);
}

// Crafted chunks of every short size and with lying lengths: the parsers read
// only the chunk's bytes (the buffer is exactly that size, so the sanitizer
// sees any read past them).
TYPED_TEST(RecordWalk, CraftedChunksStayInsideTheirBytes) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        size_t size = 20 + seed % 61;
        Bytes bytes = test::PseudoRandomBytes(size, seed);
        base::WriteU32BE(bytes.data() + 4, static_cast<uint32_t>(size));
        if (size >= 28) {
            base::WriteU32BE(bytes.data() + 20, 1 + seed % 3);
            // Lengths around the bytes left, and small ones that overlap the next record.
            uint32_t lengths[] = {static_cast<uint32_t>(size - 20),
                                  static_cast<uint32_t>(size - 19), seed % 20, 17, 0xFFFFFFF0u};
            base::WriteU32BE(bytes.data() + 24, lengths[seed % 5]);
        }
        auto chunk = test::LoadChunkAs<typename TypeParam::Chunk>(bytes);
        EXPECT_TRUE(TypeParam::Parse(*chunk));
        EXPECT_LE(chunk->GetSubChunks().GetSize(), size / 4);
    }
}

} // namespace
