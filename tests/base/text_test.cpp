/*
 * Pins the text helpers down by literal examples: formatting, big-endian reads and writes,
 * four-byte names and fields, hex text and menu labels.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, FormatHandlesShortAndLongResults) {
    EXPECT_EQ(base::Format("0x%08X", 0x1234u), "0x00001234");
    EXPECT_EQ(base::Format("%s%s%s.%s.%03i", "a", "b", "c", "d", 7), "abc.d.007");
    std::string longText(1000, 'q');
    // The 1002 characters must come back whole, not cut to some buffer size.
    EXPECT_EQ(base::Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Text, ByteOrderHelpers) {
    EXPECT_EQ(base::SwapBytes32(0x11223344u), 0x44332211u);
    EXPECT_EQ(base::SwapBytes16(0x1122), 0x2211);
    const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(base::ReadU32BE(bytes), 0xFFFFFFFEu);
    // The same bits as 0xFFFFFFFE above, taken as two's complement.
    EXPECT_EQ(base::ReadI32BE(bytes), -2);
    uint8_t out[4];
    base::WriteU32BE(out, 0x01020304u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

TEST(Text, NamesAndFields) {
    uint32_t ldb = base::NameCodeOf("LDB");
    EXPECT_TRUE(base::NameEquals(ldb, "LDB"));
    // A three-letter code must not match a longer name that merely starts with it.
    EXPECT_FALSE(base::NameEquals(ldb, "LDBX"));
    EXPECT_EQ(base::NameCodeText(ldb), "LDB");
    EXPECT_EQ(base::NameCodeText(base::NameCodeOf("TEXT")), "TEXT");
    const char field[4] = {'A', 'B', 0, 'C'};
    // The text ends at the first zero byte, so the 'C' behind it is dropped.
    EXPECT_EQ(base::FieldText(field, 4), "AB");
    EXPECT_EQ(base::FieldText("WXYZ", 4), "WXYZ"); // no zero byte: the whole field
    // True pads to eight digits.
    EXPECT_EQ(base::HexText(0x2Au, true), "0000002A");
    EXPECT_EQ(base::HexText(0x2Au, false), "2A");
}

TEST(Text, MnemonicsGoAndADoubledAmpersandStays) {
    // Pairs are taken from the left: in "&&&Edit" the first two give one "&" and the third, a
    // mnemonic mark, goes.
    const std::pair<const char*, const char*> cases[] = {
        {"&Tools", "Tools"},       {"Save Flash &As...", "Save Flash As..."},
        {"R&&D", "R&D"},           {"&&&Edit", "&Edit"},
        {"trailing&", "trailing"}, {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(base::WithoutMnemonics(text), shown) << text;
}

} // namespace
