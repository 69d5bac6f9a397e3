/*
 * Builds small flash images from hand-made records, opens them as a document and compares the
 * details tables made from them with literal rows. Two helpers write tone and country records byte
 * by byte; the fixture saves the finished image in a temporary directory and loads it, which has
 * to happen before a table is built from it. Data then goes one way, from document to table to
 * clipboard text. The last test leaves out the document and fills a table by hand, as only the
 * text made from it matters there.
 */
#include "app/details_table.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "chunks/chunk_fixtures.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;
using Rows = std::vector<std::vector<std::string>>;

// The length covers the whole record, including 8 bytes of number and length in front, so the body
// is resized to length - 8. With length 20 and a one-letter name, the 10 bytes written are padded
// with zeros to 12. A length below 8 would wrap around, and one too small for the name would cut
// it off.
Bytes ToneRecord(uint32_t number, const std::string& desc, const std::string& name,
                 uint32_t length) {
    Bytes rest = Cat({test::Name4(desc), Bytes(4, 0), Bytes{static_cast<uint8_t>(name.size())},
                      test::ToBytes(name)});
    rest.resize(length - 8, 0);
    return test::RawRecord(number, length, rest);
}

// Each operator starts with its own size, 4 fixed bytes plus the name, so "O2" gives 6. The mnc
// goes in high byte first: 0x10F0 becomes 0x10, 0xF0. Sizes are cast to one byte, which limits a
// name to 251 characters.
Bytes PlmnCountry(const std::string& name, uint8_t c0, uint8_t c1,
                  const std::vector<std::pair<uint16_t, std::string>>& operators) {
    Bytes rest = Cat({test::Name4(name), Bytes{c0, c1, static_cast<uint8_t>(operators.size()), 0}});
    for (const auto& [mnc, op] : operators)
        rest = Cat({rest,
                    Bytes{static_cast<uint8_t>(4 + op.size()), static_cast<uint8_t>(mnc >> 8),
                          static_cast<uint8_t>(mnc), static_cast<uint8_t>(op.size())},
                    test::ToBytes(op)});
    return test::Record(1, rest);
}

class DetailsTableTest : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE returns from this helper only; the calling test records the failure and
    // runs on.
    void Load(test::ImageBuilder builder) {
        test::WriteFile(dir.File("p.fls"), builder.End().Build());
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("p.fls")));
    }
    static std::vector<std::string> Headings(const DetailsTable& t) {
        std::vector<std::string> out;
        for (const auto& c : t.columns)
            out.push_back(base::Format("%s/%c/%d", c.heading.c_str(),
                                       c.align == DetailsColumn::Align::right ? 'R' : 'L',
                                       c.width));
        return out;
    }
    test::TempDir dir;
    test::RecordingHost host;
    CkelNokiaFlash doc;
};

TEST_F(DetailsTableTest, RowsOfEveryKind) {
    // The body of 4 + 4 + 404 bytes and the 8 in front make the stated 420. The second record's
    // number, 0xFFFFFFFF, has to print as signed, -1.
    Bytes text =
        Cat({test::RawRecord(1, 420, Cat({test::Name4("Engl"), test::U32(1), Bytes(404, 0xFF)})),
             test::Record(0xFFFFFFFFu, Cat({test::Name4("De"), test::U32(0x8000001F)})),
             test::EndRecordBytes()});
    // The second name has a byte outside ASCII, and its row expects the description, BEEP, in the
    // name's place.
    Bytes tone = Cat({ToneRecord(7, "RING", "Ring", 1000), ToneRecord(2, "BEEP", "caf\xE9", 400),
                      test::EndRecordBytes()});
    Bytes ldb =
        Cat({test::RawRecord(3, 5000, Cat({test::Name4("en"), test::U32(1), Bytes(4984, 0)})),
             test::RawRecord(0xFFFFFFFEu, 16, Cat({test::Name4("fr"), test::U32(0)})),
             test::EndRecordBytes()});
    // Digits lie in swapped nibbles: 0x32 0xF0 reads 230 with F as filler, and 0x10F0 gives 01
    // while 0x01F0 gives 10. For 0x5A3B, whose low byte is not 0xF0, the expected 53 is the high
    // nibble of each byte. The nibble A in 0x1AF0 comes out as K.
    Bytes plmn = Cat(
        {PlmnCountry("CZ", 0x32, 0xF0, {{0x10F0, "T-Mobile"}, {0x01F0, "O2"}, {0x5A3B, "Voda"}}),
         PlmnCountry("NO", 0x42, 0xF2, {}), PlmnCountry("XX", 0xFF, 0xFF, {{0x1AF0, "K"}}),
         test::EndRecordBytes()});
    Load(test::ImageBuilder()
             .Chunk("TEXT", "", text)
             .Chunk("TONE", "", tone)
             .Chunk("LDB", "", ldb)
             .Chunk("PLMN", "", plmn));

    DetailsTable t = BuildDetailsTable(&doc, DetailsKind::text);
    EXPECT_EQ(Headings(t), (std::vector<std::string>{"Lang No./R/70", "Lang Name/L/70",
                                                     "Flags/R/90", "Length/R/120"}));
    EXPECT_EQ(t.rows, (Rows{{"1", "Engl", "0x00000001", "0x1A4 (420)"},
                            {"-1", "De", "0x8000001F", "0x10 (16)"}}));
    EXPECT_EQ(t.summary, "Total count of languages: 2");

    t = BuildDetailsTable(&doc, DetailsKind::tone);
    EXPECT_EQ(Headings(t), (std::vector<std::string>{"ID/R/40", "Tone Name/L/100", "Tone Desc/L/80",
                                                     "Length/R/100"}));
    EXPECT_EQ(t.rows,
              (Rows{{"7", "Ring", "RING", "0x3E8 (1000)"}, {"2", "BEEP", "BEEP", "0x190 (400)"}}));
    EXPECT_EQ(t.summary, "Total count of tone: 2");

    t = BuildDetailsTable(&doc, DetailsKind::ldb);
    EXPECT_EQ(Headings(t).size(), 4u);
    EXPECT_EQ(t.rows, (Rows{{"3", "en", "0x00000001", "0x1388 (5000)"},
                            {"-2", "fr", "0x00000000", "0x10 (16)"}}));
    EXPECT_EQ(t.summary, "Total count of T9 dictionaries: 2");

    t = BuildDetailsTable(&doc, DetailsKind::plmn);
    EXPECT_EQ(Headings(t),
              (std::vector<std::string>{"Country/R/80", "Operator/L/120", "MCC-MNC/R/120"}));
    // A country is named only beside its first operator, but its code is repeated in the last
    // column. NO has no operators and so no row, yet the summary counts it among the 3.
    EXPECT_EQ(t.rows, (Rows{{"CZ (230)", "T-Mobile (01)", "230-01"},
                            {"", "O2 (10)", "230-10"},
                            {"", "Voda (53)", "230-53"},
                            {"XX ()", "K (K1)", "-K1"}}));
    EXPECT_EQ(t.summary, "Total count of countries/operators: 3/4");

    EXPECT_EQ(DetailsClipboardText(BuildDetailsTable(&doc, DetailsKind::tone)),
              "7\tRing\tRING\t0x3E8 (1000)\r\n2\tBEEP\tBEEP\t0x190 (400)\r\n");
}

TEST_F(DetailsTableTest, WithoutAChunkOfTheKindTheCountIsZero) {
    // "LDB" followed by a blank is a plain chunk; of two TONE chunks the first counts.
    Load(test::ImageBuilder()
             .Chunk("LDB ", "", Cat({test::Record(1, Bytes(8, 0)), test::EndRecordBytes()}))
             .Chunk("TONE", "", test::EndRecordBytes())
             .Chunk("TONE", "", Cat({ToneRecord(1, "A", "A", 20), test::EndRecordBytes()})));
    struct Case {
        DetailsKind kind;
        const char* summary;
    } cases[] = {{DetailsKind::text, "Total count of languages: 0"},
                 {DetailsKind::tone, "Total count of tone: 0"},
                 {DetailsKind::ldb, "Total count of T9 dictionaries: 0"},
                 {DetailsKind::plmn, "Total count of countries/operators: 0/0"}};
    // An empty table keeps its columns, and a null document gives the same zero summary as a
    // missing chunk.
    for (const Case& c : cases) {
        DetailsTable t = BuildDetailsTable(&doc, c.kind);
        EXPECT_FALSE(t.columns.empty());
        EXPECT_TRUE(t.rows.empty());
        EXPECT_EQ(t.summary, c.summary);
        EXPECT_EQ(BuildDetailsTable(nullptr, c.kind).summary, c.summary);
        EXPECT_EQ(DetailsClipboardText(t), "");
    }
    // Left unset until a lookup succeeds, so the ASSERT below must stop the test before the value
    // is read.
    DetailsKind kind;
    EXPECT_FALSE(DetailsKindForName(doc.GetChunk(0)->GetNameCode(), kind));
    ASSERT_TRUE(DetailsKindForName(doc.GetChunk(1)->GetNameCode(), kind));
    EXPECT_EQ(kind, DetailsKind::tone);
}

TEST(DetailsClipboard, CellsAreCutAndEveryRowEndsInCrLf) {
    DetailsTable t;
    t.columns = {{"a"}, {"b"}, {"c"}};
    // Of the 1500 characters 1023 are kept. Empty cells keep their separators: three of them leave
    // two tabs.
    t.rows = {{std::string(1500, 'x'), "", "z"}, {"", "", ""}};
    std::string text = DetailsClipboardText(t);
    EXPECT_EQ(text, std::string(1023, 'x') + "\t\tz\r\n\t\t\r\n");
    EXPECT_EQ(DetailsClipboardText(t), text);
}

} // namespace
