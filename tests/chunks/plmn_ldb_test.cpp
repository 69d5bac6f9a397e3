/*
 * Country and dictionary chunks are assembled byte by byte, parsed, and the resulting lists
 * compared with what went in. Operator makes an entry, Country packs entries into a record, and
 * ChunkOf wraps the records as a chunk. Besides well-formed input, the operator loop is given
 * counts, sizes and name lengths that do not fit their record, which must neither hang it nor take
 * it past the record's end.
 */
#include <gtest/gtest.h>

#include "chunk_fixtures.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"

namespace {

using test::Bytes;
using test::Cat;
using Plmn = CkelNokiaFlash_Chunk_PLMN;

// An entry is its own size, two code bytes, the name length and the name. The extra zeros count in
// the size but not in the name length, so the two can disagree.
Bytes Operator(uint8_t m0, uint8_t m1, const std::string& name, uint8_t extra = 0) {
    return Cat({Bytes{static_cast<uint8_t>(4 + name.size() + extra), m0, m1,
                      static_cast<uint8_t>(name.size())},
                test::ToBytes(name), Bytes(extra, 0)});
}

// The byte after the two code bytes is the operator count. It is a single byte, so the list can
// hold at most 255 entries.
Bytes Country(const std::string& name, uint8_t c0, uint8_t c1,
              const std::vector<Bytes>& operators) {
    Bytes rest = Cat({test::Name4(name), Bytes{c0, c1, static_cast<uint8_t>(operators.size()), 0}});
    for (const Bytes& o : operators)
        rest = Cat({rest, o});
    return test::Record(1, rest);
}

TEST(Plmn, BcdBytes) {
    struct Case {
        uint8_t b;
        const char* text;
    } cases[] = {{0x32, "23"}, {0xF0, "0"},  {0x0F, "0"},  {0xFF, ""},
                 {0x1A, "K1"}, {0xEB, "LO"}, {0x99, "99"}, {0xCD, "NM"}};
    // The low half of the byte comes first: 0x32 reads "23". F stands for no digit and is left
    // out, and A to E read as K to O, so 0x1A gives "K1".
    for (const Case& c : cases)
        EXPECT_EQ(Plmn::BcdByteToText(c.b), c.text) << int{c.b};

    struct Mnc {
        uint8_t m0, m1;
        const char* text;
    } mncs[] = {{0x10, 0xF0, "01"},
                {0x01, 0xF0, "10"},
                {0x5A, 0x3B, "53"},
                {0xFF, 0xF0, ""},
                {0x21, 0x43, "24"}};
    // Two layouts occur. Where m1 is 0xF0, both digits are in m0, low half first: 0x10 gives "01".
    // In the other pairs the digits are the high halves of m0 and m1: 0x21, 0x43 gives "24".
    for (const Mnc& m : mncs)
        EXPECT_EQ(Plmn::MncText(static_cast<uint16_t>(m.m0 | (m.m1 << 8))), m.text);
}

TEST(Plmn, ParsesCountriesWithTheirOperators) {
    // O2 has 3 extra bytes, so its entry size is 9 for a 2-letter name. Vodafone is found only if
    // the parser steps by entry size and not by name length.
    Bytes body =
        Cat({Country("CZ", 0x32, 0xF0,
                     {Operator(0x10, 0xF0, "T-Mobile"), Operator(0x20, 0xF0, "O2", 3),
                      Operator(0x5A, 0x3B, "Vodafone")}),
             Country("XX", 0xFF, 0xFF, {}), Country("SK", 0x1A, 0xF0, {Operator(0x01, 0xF0, "Op")}),
             test::EndRecordBytes()});
    auto chunk = test::ChunkOf<Plmn>("PLMN", body);
    ASSERT_TRUE(chunk->ParseCountries());
    auto& countries = chunk->GetSubChunks();
    ASSERT_EQ(countries.GetSize(), 3u);
    const Plmn::Sub& cz = *countries[0];
    EXPECT_EQ(cz.GetCountryName(), "CZ");
    // 0x32 gives "23" and 0xF0 adds "0".
    EXPECT_EQ(cz.GetMccText(), "230");
    EXPECT_EQ(cz.operatorCount, 3u);
    EXPECT_EQ(cz.operatorNames, (std::vector<std::string>{"T-Mobile", "O2", "Vodafone"}));
    EXPECT_EQ(cz.GetMncText(0), "01");
    EXPECT_EQ(cz.GetMncText(2), "53");
    EXPECT_EQ(countries[1]->GetMccText(), "");
    EXPECT_EQ(countries[1]->operatorCount, 0u);
    EXPECT_EQ(countries[2]->GetMccText(), "K10");
}

TEST(Plmn, OperatorEntriesStayInsideTheirRecord) {
    // An entry size of 0 repeats the same entry; the count bounds the loop.
    std::vector<Bytes> none;
    // With size 0 the position never moves, so "abc" is read 255 times, once for each entry the
    // count promises.
    Bytes rest = Cat({test::Name4("DE"), Bytes{0x62, 0xF2, 255, 0}, Bytes{0, 0x10, 0xF0, 3},
                      test::ToBytes("abc")});
    auto repeated =
        test::ChunkOf<Plmn>("PLMN", Cat({test::Record(1, rest), test::EndRecordBytes()}));
    ASSERT_TRUE(repeated->ParseCountries());
    const Plmn::Sub& de = *repeated->GetSubChunks()[0];
    EXPECT_EQ(de.operatorCount, 255u);
    ASSERT_EQ(de.operatorNames.size(), 255u);
    EXPECT_EQ(de.operatorNames[254], "abc");

    // A count, entry size or name length too large for the record: entries are
    // read up to the record's end only, names cut there.
    Bytes lying = Cat({test::Name4("AT"), Bytes{0x32, 0xF0, 9, 0}, Bytes{4, 0x10, 0xF0, 0},
                       Bytes{200, 0x20, 0xF0, 250}, test::ToBytes("xy")});
    auto cut = test::ChunkOf<Plmn>(
        "PLMN",
        Cat({test::Record(1, lying), test::Record(1, Cat({test::Name4("B"), Bytes{0, 0, 0, 0}})),
             test::EndRecordBytes()}));
    ASSERT_TRUE(cut->ParseCountries());
    ASSERT_EQ(cut->GetSubChunks().GetSize(), 2u);
    const Plmn::Sub& at = *cut->GetSubChunks()[0];
    // The count holds the entries read, not the 9 stored in the record. The second entry's size of
    // 200 leads past the end and stops the loop, but the entry itself is kept, its 250-byte name
    // cut to "xy".
    EXPECT_EQ(at.operatorCount, 2u);
    EXPECT_EQ(at.operatorNames, (std::vector<std::string>{"", "xy"}));
    EXPECT_EQ(at.mncs.size(), 2u);
    // The next record is still found, as the walk goes by record length and not by what the
    // entries claim.
    EXPECT_EQ(cut->GetSubChunks()[1]->GetCountryName(), "B");
}

TEST(Ldb, ParsesDictionaryHeaders) {
    Bytes data = test::PseudoRandomBytes(5000 - 16, 3);
    // The stored length of 5000 covers the 16 header bytes and the 4984 of data. The second record
    // is a header alone, and its number, though near the top of the range, does not end the list.
    Bytes body = Cat({test::RawRecord(3, 5000, Cat({test::Name4("en"), test::U32(1), data})),
                      test::RawRecord(0xFFFFFFFEu, 16, Cat({test::Name4("fr"), test::U32(0xABCD)})),
                      test::EndRecordBytes()});
    auto chunk = test::ChunkOf<CkelNokiaFlash_Chunk_Ldb>("LDB", body);
    ASSERT_TRUE(chunk->ParseDictionaries());
    auto& d = chunk->GetSubChunks();
    ASSERT_EQ(d.GetSize(), 2u);
    EXPECT_EQ(d[0]->number, 3u);
    EXPECT_EQ(d[0]->name, "en");
    EXPECT_EQ(d[0]->flags, 1u);
    EXPECT_EQ(d[0]->length, 5000u);
    EXPECT_EQ(d[1]->number, 0xFFFFFFFEu);
    EXPECT_EQ(d[1]->flags, 0xABCDu);
    EXPECT_TRUE(base::NameEquals(d[1]->nameCode, "fr"));
}

} // namespace
