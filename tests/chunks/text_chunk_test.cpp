/*
 * Compares the bytes a text chunk writes for its languages with records put together by hand, and
 * reads them back. Rebuild turns the list of languages into records; ParseLanguages refills the
 * list from the record headers, and FindStringLengths finds the string lengths and the first
 * string inside one record. A rebuild that cannot finish leaves the old bytes but keeps the edited
 * list, so one test takes the same chunk through several failures to a success.
 */
#include "chunks/text_chunk.h"

#include <gtest/gtest.h>

#include "chunk_fixtures.h"

namespace {

using test::Bytes;
using test::Cat;

TEST(TextChunk, RebuildWritesRecordsPadFillerAndEndRecord) {
    auto chunk = test::RebuiltTextChunk({{1, "Eng", 0x1F, {"ab", "c", ""}},
                                         {0x80000002u, "Deutsch", 0, {"xyz", "q"}},
                                         {3, "Fr", 7, {}}});
    ASSERT_TRUE(chunk);
    // A record's length counts its 16 header bytes, the string lengths, the pad byte and the
    // strings, but not the filler: 16 + 3 + 1 + 3 = 23 for the first record, which takes 24 bytes.
    Bytes expected = Cat({
        test::ChunkBytes("TEXT", "v1", {}), // header; length and checksum are compared apart
        // Three strings: an odd count, so one pad byte after the lengths.
        test::U32(1),
        test::U32(16 + 3 + 1 + 3),
        test::Name4("Eng"),
        test::U32(0x1F),
        Bytes{2, 1, 0, 0xFF, 'a', 'b', 'c'},
        Bytes{0xFF}, // filler to a multiple of 4
        // Two strings: no pad; the name is cut to four characters.
        test::U32(0x80000002u),
        test::U32(16 + 2 + 4),
        test::Name4("Deut"),
        test::U32(0),
        Bytes{3, 1, 'x', 'y', 'z', 'q'},
        Bytes{0xFF, 0xFF},
        // No strings: length 16.
        test::U32(3),
        test::U32(16),
        test::Name4("Fr"),
        test::U32(7),
        test::EndRecordBytes(),
    });
    Bytes actual = test::SegmentBytes(*chunk);
    ASSERT_EQ(actual.size(), expected.size());
    // The first 8 bytes hold the length and checksum, so the comparison starts behind them. The
    // sizes must be equal first, because std::equal takes the length of its first range for both.
    EXPECT_TRUE(std::equal(actual.begin() + 8, actual.end(), expected.begin() + 8));
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
    EXPECT_EQ(chunk->GetName(), "TEXT");
    EXPECT_EQ(chunk->GetVersion(), "v1");
    // The header copy follows the new bytes.
    EXPECT_TRUE(std::equal(actual.begin(), actual.begin() + 20, chunk->GetHeaderCopy()));

    ASSERT_TRUE(chunk->ParseLanguages());
    auto& langs = chunk->GetSubChunks();
    ASSERT_EQ(langs.GetSize(), 3u);
    EXPECT_EQ(langs[0]->length, 23u);
    EXPECT_EQ(langs[1]->number, 0x80000002u);
    EXPECT_EQ(langs[1]->name, "Deut");
    EXPECT_EQ(langs[2]->length, 16u);
    EXPECT_EQ(langs[2]->flags, 7u);
    EXPECT_TRUE(langs[0]->strings.IsEmpty()); // headers only
}

TEST(TextChunk, StringLengthsOfARebuiltRecord) {
    auto chunk =
        test::RebuiltTextChunk({{1, "Eng", 0, {"ab", "c", ""}}, {2, "Deu", 0, {"xyz", "q"}}});
    ASSERT_TRUE(chunk);
    Bytes b = test::SegmentBytes(*chunk);
    auto size = static_cast<uint32_t>(b.size());
    // The first record starts behind the 20-byte chunk header. Its strings start at 20 + 16 + 3
    // lengths + 1 pad = 40.
    TextRecordStrings first = FindStringLengths(b.data(), size, 20, 23);
    EXPECT_EQ(first.lengths, (std::vector<uint8_t>{2, 1, 0}));
    EXPECT_EQ(first.stringsStart, 40u);
    // 20 + 23 = 43 is rounded up to 44 for the second record. Two lengths need no pad, so its
    // strings start at 44 + 16 + 2 = 62.
    TextRecordStrings second = FindStringLengths(b.data(), size, 44, 22);
    EXPECT_EQ(second.lengths, (std::vector<uint8_t>{3, 1}));
    EXPECT_EQ(second.stringsStart, 62u);
}

TEST(TextChunk, RebuildKeepsTheBytesWhenItCannotFinish) {
    auto chunk = test::RebuiltTextChunk({{1, "Eng", 0, {"ab"}}});
    ASSERT_TRUE(chunk);
    Bytes before = test::SegmentBytes(*chunk);

    // Nothing to write: the bytes stay.
    chunk->GetSubChunks().DeleteAll();
    EXPECT_TRUE(chunk->Rebuild());
    EXPECT_EQ(test::SegmentBytes(*chunk), before);

    // A string of 256 bytes has no length byte.
    auto sub = std::make_unique<CkelNokiaFlash_Chunk_Text::Sub>();
    sub->number = 1;
    sub->strings.Add(std::make_unique<std::vector<uint8_t>>(256, 'x'));
    chunk->GetSubChunks().Add(std::move(sub));
    EXPECT_FALSE(chunk->Rebuild());
    EXPECT_EQ(test::SegmentBytes(*chunk), before);

    // Memory running out while the new bytes are written.
    chunk->GetSubChunks()[0]->strings.DeleteAll();
    for (int i = 0; i < 50; ++i)
        chunk->GetSubChunks()[0]->strings.Add(std::make_unique<std::vector<uint8_t>>(200, 'y'));
    // The strings alone take 50 * 200 = 10000 bytes, well over this limit. The limit is set for
    // the class and not for one file, so it must be lifted again before the rebuild below.
    base::MemFile::SetGrowthLimitForTesting(4096);
    EXPECT_FALSE(chunk->Rebuild());
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
    // The failed attempt left the list whole, so the same call succeeds once memory is there.
    EXPECT_TRUE(chunk->Rebuild());
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
}

TEST(TextChunk, ParsesThousandsOfLanguages) {
    std::vector<test::Language> many;
    // Numbers start at 1 because a record with number 0 ends the walk.
    for (uint32_t i = 1; i <= 5000; ++i)
        many.push_back({i, "L", i, {"s"}});
    auto chunk = test::RebuiltTextChunk(many);
    ASSERT_TRUE(chunk);
    ASSERT_TRUE(chunk->ParseLanguages());
    EXPECT_EQ(chunk->GetSubChunks().GetSize(), 5000u);
    EXPECT_EQ(chunk->GetSubChunks()[4999]->number, 5000u);
}

} // namespace
