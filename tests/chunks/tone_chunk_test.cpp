/*
 * Builds tone records by hand and checks what ParseTones reads from them. A record's name is cut
 * at the record's end when its length byte claims more, while nameLength keeps the claimed value.
 * GetDisplayName then shows the name if it is printable and not empty, and the description
 * otherwise.
 */
#include "chunks/tone_chunk.h"

#include <gtest/gtest.h>

#include "chunk_fixtures.h"

namespace {

using test::Bytes;
using test::Cat;
using Sub = CkelNokiaFlash_Chunk_Tone::Sub;

// A tone record: description, four carried bytes, name length and name, one
// carried byte, tone data.
Bytes ToneRest(const std::string& desc, const std::string& name, size_t dataBytes) {
    // The fixed parts take 4 + 4 + 1 + 1 = 10 bytes; name and tone data come on top. Record puts
    // the number and length, 8 bytes, in front.
    return Cat({test::Name4(desc), Bytes{0xA1, 0xA2, 0xA3, 0xA4},
                Bytes{static_cast<uint8_t>(name.size())}, test::ToBytes(name), Bytes{0xEE},
                Bytes(dataBytes, 0x5A)});
}

TEST(ToneChunk, ParsesRecordHeaders) {
    Bytes body = Cat({test::Record(7, ToneRest("RING", "Ring Tone", 3)),
                      test::Record(8, ToneRest("AB", "", 0)), test::EndRecordBytes()});
    auto chunk = test::ChunkOf<CkelNokiaFlash_Chunk_Tone>("TONE", body);
    ASSERT_TRUE(chunk->ParseTones());
    auto& tones = chunk->GetSubChunks();
    ASSERT_EQ(tones.GetSize(), 2u);
    EXPECT_EQ(tones[0]->start, 20u);
    EXPECT_EQ(tones[0]->number, 7u);
    // 8 + 10 + 9 + 3 = 30. The next record starts at a multiple of 4, so 32 bytes further on.
    EXPECT_EQ(tones[0]->length, 8u + 10 + 9 + 3);
    EXPECT_EQ(tones[0]->nameLength, 9u);
    EXPECT_EQ(tones[0]->name, "Ring Tone");
    EXPECT_EQ(tones[0]->GetDisplayName(), "Ring Tone");
    EXPECT_EQ(tones[0]->GetDescriptionText(), "RING");
    EXPECT_EQ(tones[1]->start, 20u + 32);
    EXPECT_EQ(tones[1]->GetDescriptionText(), "AB");
    EXPECT_EQ(tones[1]->GetDisplayName(), "AB");
}

TEST(ToneChunk, DisplayNameFallsBackToTheDescription) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {{"Beep", "Beep"},         {"", "DESC"},    {"caf\xE9", "DESC"}, {"a\x1F", "DESC"},
                 {" x ~\x7F", " x ~\x7F"}, {"\x80", "DESC"}};
    for (const Case& c : cases) {
        Sub tone;
        // The description is exactly four characters, copied without a terminating zero.
        std::copy_n("DESC", 4, tone.description);
        tone.name = c.name;
        EXPECT_EQ(tone.GetDisplayName(), c.shown) << c.name;
    }
    // An empty name counts as printable, so the fallback for it above is a test of its own. The
    // range runs from 0x20 to 0x7F, both included.
    EXPECT_TRUE(Sub::IsPrintable(""));
    EXPECT_TRUE(Sub::IsPrintable("\x20\x7F"));
    EXPECT_FALSE(Sub::IsPrintable("\x19"));
}

TEST(ToneChunk, NameIsCutAtItsRecordsEnd) {
    // Name length 200 in a record of 24 bytes: only the 7 bytes inside count.
    Bytes rest = Cat({test::Name4("D"), Bytes(4, 0), Bytes{200}, test::ToBytes("abcdefg")});
    // 8 + 4 + 4 + 1 = 17 bytes come before the name, which leaves 24 - 17 = 7 for it.
    Bytes body = Cat({test::RawRecord(1, 24, rest), test::EndRecordBytes()});
    auto chunk = test::ChunkOf<CkelNokiaFlash_Chunk_Tone>("TONE", body);
    ASSERT_TRUE(chunk->ParseTones());
    ASSERT_EQ(chunk->GetSubChunks().GetSize(), 1u);
    EXPECT_EQ(chunk->GetSubChunks()[0]->nameLength, 200u);
    EXPECT_EQ(chunk->GetSubChunks()[0]->name, "abcdefg");
    // And at the chunk's end for the last record.
    auto last = test::ChunkOf<CkelNokiaFlash_Chunk_Tone>("TONE", test::RawRecord(1, 24, rest));
    ASSERT_TRUE(last->ParseTones());
    EXPECT_EQ(last->GetSubChunks()[0]->name, "abcdefg");
}

} // namespace
