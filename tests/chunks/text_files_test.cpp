#include "chunks/text_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "chunk_fixtures.h"
#include "chunks/text_check.h"
#include "chunks/text_chunk.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

// Passes the size along, so a zero byte inside the string counts as data.
std::string Escape(const std::string& s) {
    return EscapeText(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// For texts that must be accepted; those that must be refused go to UnescapeText directly.
std::string Unescape(const std::string& text) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(UnescapeText(text, bytes)) << text;
    return std::string(bytes.begin(), bytes.end());
}

TEST(TextEscaping, EscapesControlHighAndBackslash) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\t", "\\x09"},
        {"\r", "\\x0D"},
        {"\n", "\\x0A"},
        {"\\", "\\\\"},
        {"\xE9", "\\xE9"},
        {"\x7F", "\x7F"},
        {std::string(1, '\0'), "\\x00"},
        {"\xFF", "\\xFF"},
        {" a~", " a~"},
        {"a\\x41", "a\\\\x41"},
    };
    // Each pair is checked in both directions. Doubling the backslash makes this possible: the
    // four characters \x41 are written as \\x41 and so do not come back as "A".
    for (const Case& c : cases) {
        EXPECT_EQ(Escape(c.bytes), c.text);
        EXPECT_EQ(Unescape(c.text), c.bytes) << c.text;
    }
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Unescape(Escape(all)), all);
    // The longest text a string can give: 255 bytes of four characters each, 255 * 4 = 1020.
    EXPECT_EQ(Escape(std::string(255, '\x01')).size(), 1020u);
}

TEST(TextEscaping, UnescapeLeavesOtherBackslashesLiteral) {
    EXPECT_EQ(Unescape("\\q"), "\\q");
    EXPECT_EQ(Unescape("a\\"), "a\\");
    EXPECT_EQ(Unescape("\\x4"), "\\x4"); // fewer than two characters after \x
    // Only a small x starts an escape, while the digits may be of either case.
    EXPECT_EQ(Unescape("\\X41"), "\\X41");
    EXPECT_EQ(Unescape("\\xe9"), "\xE9");
    EXPECT_EQ(Unescape("\\x4G"), std::string("\x04")); // one digit; the escape spans four
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(UnescapeText("ok \\xZZ", bytes));
    // A sign is no hexadecimal digit, even though the C number functions would accept "-1".
    EXPECT_FALSE(UnescapeText("\\x-1", bytes));
}

TEST(TextFileLines, LanguageLineFields) {
    // The number follows C's prefixes: 010 is octal 8 and 0x10 is 16. Negative numbers wrap to 32
    // bits, so -1 gives 0xFFFFFFFF. Flags are hexadecimal with or without 0x. Missing fields give
    // 0 or an empty name, and a line that does not start with a number gives nothing at all.
    struct Case {
        std::string line;
        uint32_t number;
        std::string name;
        uint32_t flags;
    } cases[] = {
        {"16\tEngl\t1F", 16, "Engl", 0x1F},
        {"010\tX\t0", 8, "X", 0},
        {"0x10\tX\t0x1f", 16, "X", 0x1F},
        {"-1\tX\tFFFFFFFF", 0xFFFFFFFFu, "X", 0xFFFFFFFFu},
        {"-2147483648\tX\t80000000", 0x80000000u, "X", 0x80000000u},
        {"  7   Name", 7, "Name", 0},
        {"5", 5, "", 0},
        {"", 0, "", 0},
        {"Engl\t1\t2", 0, "", 0},
    };
    for (const Case& c : cases) {
        LanguageLine l = ParseLanguageLine(c.line);
        EXPECT_EQ(l.number, c.number) << c.line;
        EXPECT_EQ(l.name, c.name) << c.line;
        EXPECT_EQ(l.flags, c.flags) << c.line;
    }
}

TEST(TextFileLines, StringsLineDropsOnlyTheSeparator) {
    // The name ends at the next blank or tab, and just one separator is dropped behind it, so
    // leading blanks and later tabs belong to the text. In "Engl+x" nothing separates the two, so
    // the whole is the name. Without an index both fields stay empty.
    struct Case {
        std::string line;
        std::string name;
        std::string text;
    } cases[] = {
        {"3\tEngl\thello", "Engl", "hello"},
        {"3\tEngl\t hello\tthere", "Engl", " hello\tthere"},
        {"3\tEngl\t", "Engl", ""},
        {"3\tEngl", "Engl", ""},
        {"0x1F Engl x", "Engl", "x"},
        {"0x1F Engl+x", "Engl+x", ""},
        {"", "", ""},
        {"x\tEngl\ttext", "", ""},
        {"3\t", "", ""},
    };
    for (const Case& c : cases) {
        std::string name, text;
        ParseStringsLine(c.line, name, text);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
}

TEST(TextFileLines, PckPathReplacesTheExtension) {
    EXPECT_EQ(MakePckPath("/lang/nse1.txt"), "/lang/nse1.pck");
    EXPECT_EQ(MakePckPath("/lang/nse1"), "/lang/nse1.pck");
    // A dot in a folder's name starts no extension, so ".pck" is added at the end.
    EXPECT_EQ(MakePckPath("/la.ng/nse1"), "/la.ng/nse1.pck");
    EXPECT_EQ(MakePckPath("a.b.txt"), "a.b.pck");
}

// Each test gets its own object and so its own folder; files of one test cannot be seen by
// another.
class TextFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name = "lang.txt") const { return dir.File(name); }
    // Lines of a text file, each with its CR LF.
    static std::vector<std::string> Lines(const std::string& path) {
        std::string text = test::ReadText(path);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            EXPECT_NE(end, std::string::npos);
            // A last line without CR LF counts as a failure and ends the loop, since start could
            // not move on from npos.
            if (end == std::string::npos)
                break;
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
    static std::vector<std::string> Strings(int n, const std::string& prefix) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(prefix + std::to_string(i));
        return out;
    }
    // Gives number/name/flags and then the strings, each closed by "|", as in "1/A/0:a0|a1|". An
    // empty string thus shows as a lone "|" and differs from no string.
    static std::string Joined(const CkelNokiaFlash_Chunk_Text::Sub& l) {
        std::string out = base::Format("%u/%s/%X:", l.number, l.name.c_str(), l.flags);
        for (const auto& s : l.strings)
            out += std::string(s->begin(), s->end()) + "|";
        return out;
    }
    // Shows the list in memory, not the chunk's bytes; tests that care about the bytes compare
    // those as well.
    std::vector<std::string> Imported(CkelNokiaFlash_Chunk_Text& chunk) {
        std::vector<std::string> out;
        for (const auto& l : chunk.GetSubChunks())
            out.push_back(Joined(*l));
        return out;
    }
    // Imports the given files into a fresh rebuilt chunk.
    std::unique_ptr<CkelNokiaFlash_Chunk_Text> ImportFrom(const std::string& strings,
                                                          const std::string& pck, bool& ok) {
        // Both files must be there before the import, which gets the path of the strings file and
        // derives "lang.pck" from it.
        test::WriteText(Path(), strings);
        test::WriteText(Path("lang.pck"), pck);
        // Starts with a language that none of the imported files name, so anything left of the old
        // content would show.
        auto chunk = test::RebuiltTextChunk({{9, "Old", 0, {"old"}}});
        ok = chunk->ImportText(Path()).Ok();
        return chunk;
    }

    test::TempDir dir;
};

TEST_F(TextFiles, ExportWritesBothFilesWithIndexesOffsetByTheFirstLanguage) {
    auto chunk = test::RebuiltTextChunk({{1, "Engl", 0x1F, Strings(10, "e")},
                                         {0xFFFFFFFEu, "Deut", 0, Strings(12, "d")},
                                         {3, "Fran", 0xABCDEF01u, Strings(12, "f")}});
    ASSERT_TRUE(chunk->ExportText(Path()));
    // The language number is written as a signed value, 0xFFFFFFFE as -2, and the flags in
    // hexadecimal without a prefix.
    EXPECT_EQ(Lines(Path("lang.pck")),
              (std::vector<std::string>{"1\tEngl\t1F", "-2\tDeut\t0", "3\tFran\tABCDEF01"}));
    std::vector<std::string> lines = Lines(Path());
    // 10 + 12 + 12 strings. Deut and Fran both run from 10 to 21, because each later language
    // starts at the count of the first and not where the one before it ended.
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[0], "0\tEngl\te0");
    EXPECT_EQ(lines[9], "9\tEngl\te9");
    EXPECT_EQ(lines[10], "10\tDeut\td0");
    EXPECT_EQ(lines[21], "21\tDeut\td11");
    EXPECT_EQ(lines[22], "10\tFran\tf0");
    EXPECT_EQ(lines[33], "21\tFran\tf11");
}

TEST_F(TextFiles, ExportThenImportGivesTheSameBytes) {
    // Holds a tab and a line end, which would break the fields and lines of the file if they were
    // written as they are.
    std::string nasty = "tab\there\r\nback\\slash \xE9\x7F";
    auto chunk =
        test::RebuiltTextChunk({{1, "Engl", 0x1F, {nasty, "", " lead", std::string(255, 'z')}},
                                {2, "Deu", 0, {"\x01", "x"}},
                                {0x80000000u, "Fr", 0xFFFFFFFFu, {"only"}}});
    Bytes before = test::SegmentBytes(*chunk);
    ASSERT_TRUE(chunk->ExportText(Path()));
    EXPECT_EQ(Lines(Path())[0], "0\tEngl\ttab\\x09here\\x0D\\x0Aback\\\\slash \\xE9\x7F");
    EXPECT_EQ(Lines(Path())[1], "1\tEngl\t");

    auto other = test::RebuiltTextChunk({{9, "Old", 0, {"old"}}});
    ASSERT_TRUE(other->ImportText(Path()));
    // Equal bytes show that nothing of "Old" is left, and that the number 0x80000000, which is
    // negative in the file, comes back unchanged.
    EXPECT_EQ(test::SegmentBytes(*other), before);
    EXPECT_EQ(Imported(*other)[0],
              "1/Engl/1F:" + nasty + "||" + " lead|" + std::string(255, 'z') + "|");
    // Importing again into the same chunk changes nothing either.
    ASSERT_TRUE(chunk->ImportText(Path()));
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
}

TEST_F(TextFiles, ImportPairsRunsWithLanguageLinesInOrder) {
    bool ok = false;
    // A language without strings: later runs take the line before theirs, and
    // the last line is left over.
    auto shifted = ImportFrom("0\tA\ta0\n1\tC\tc0\n", "1\tA\t1\n2\tB\t2\n3\tC\t3\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Imported(*shifted), (std::vector<std::string>{"1/A/1:a0|", "2/B/2:c0|"}));
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*shifted));

    // Neighbouring languages of one name become one.
    auto merged = ImportFrom("0\tA\ta0\n1\tA\ta1\n2\tB\tb0\n", "1\tA\t0\n2\tA\t0\n3\tB\t0\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Imported(*merged), (std::vector<std::string>{"1/A/0:a0|a1|", "2/A/0:b0|"}));

    // More runs than language lines: the rest is dropped.
    auto dropped = ImportFrom("0\tA\ta0\n1\tB\tb0\n2\tC\tc0\n", "1\tA\t0\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Imported(*dropped), (std::vector<std::string>{"1/A/0:a0|"}));

    // A blank line ends the current language and starts one with an empty string.
    auto blank = ImportFrom("0\tA\ta0\n\n1\tA\ta1\n", "1\tA\t0\n2\tB\t0\n3\tC\t0\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Imported(*blank), (std::vector<std::string>{"1/A/0:a0|", "2/B/0:|", "3/C/0:a1|"}));

    // Names come from the language file; number and flags with their bases.
    auto bases = ImportFrom("0\tX\ts\r\n", "010\tEngl\t0x1f\r\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Imported(*bases), (std::vector<std::string>{"8/Engl/1F:s|"}));
}

// What the bytes of a strings file stand for: a byte-order mark or the
// option says UTF-8, and UTF-8 that no option explains is refused rather
// than stored as two bytes a character.
TEST_F(TextFiles, EncodingsOfTheStringsFile) {
    using E = StringsEncoding;
    struct Case {
        const char* what;
        std::string strings;
        E encoding;
        std::string text; // of the first string; empty when refused
        std::string cause;
    } cases[] = {
        {"mark, converted",
         "\xEF\xBB\xBF"
         "0\tA\tcaf\xC3\xA9\n1\tA\tx\n",
         E::automatic, "caf\xE9", ""},
        {"mark, no single byte",
         "\xEF\xBB\xBF"
         "0\tA\tok\n1\tA\t\xE2\x82\xAC\n",
         E::automatic, "", "2: character \xE2\x82\xAC (U+20AC) has no single-byte form"},
        {"UTF-8 without a mark", "0\tA\tok\n1\tA\tcaf\xC3\xA9\n", E::automatic, "",
         "2: \"\xC3\xA9\" is UTF-8 here (bytes C3 A9): --encoding utf-8 converts the file to "
         "single bytes, --encoding latin1 takes its bytes as they are"},
        {"UTF-8 taken as bytes", "0\tA\tcaf\xC3\xA9\n", E::latin1, "caf\xC3\xA9", ""},
        {"UTF-8 converted", "0\tA\tcaf\xC3\xA9\n", E::utf8, "caf\xE9", ""},
        {"not UTF-8: single bytes", "0\tA\tcaf\xE9\n", E::automatic, "caf\xE9", ""},
        {"not UTF-8, converted", "0\tA\tcaf\xE9\n", E::utf8, "", "1: byte 0xE9 is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(Path(), c.strings);
        test::WriteText(Path("lang.pck"), "1\tA\t0\n");
        std::vector<TextLanguage> languages;
        base::Result r = ReadTextFiles(Path(), languages, {c.encoding});
        if (c.cause.empty()) {
            ASSERT_TRUE(r) << r.Cause();
            ASSERT_EQ(languages.size(), 1u);
            EXPECT_EQ(languages[0].name, "A");
            EXPECT_EQ(languages[0].strings.front(), c.text);
        } else {
            EXPECT_EQ(r.Cause(), "1 mistake:\n" + Path() + ":" + c.cause);
            EXPECT_TRUE(languages.empty());
        }
    }
    // The export writes a name as its bytes stand: a name whose bytes read
    // as UTF-8 is no reason to refuse the export's own files.
    auto chunk = test::RebuiltTextChunk({{1, "\xC3\xA9", 0, {"caf\xE9"}}});
    ASSERT_TRUE(chunk->ExportText(Path()));
    std::vector<TextLanguage> languages;
    ASSERT_TRUE(ReadTextFiles(Path(), languages)) << ReadTextFiles(Path(), languages).Cause();
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0].name, "\xC3\xA9");
    EXPECT_EQ(languages[0].strings, std::vector<std::string>{"caf\xE9"});
}

// A file that makes a chunk beyond the limit is refused at the line that
// crosses it, before the rest of the file is read.
TEST_F(TextFiles, StringsBeyondTheChunkLimitAreRefusedWhereTheyCrossIt) {
    std::string strings;
    for (int i = 0; i < 100; ++i)
        strings += std::to_string(i) + "\tA\t" + std::string(99, 'x') + "\n";
    test::WriteText(Path(), strings);
    test::WriteText(Path("lang.pck"), "1\tA\t0\n");
    std::vector<TextLanguage> languages;
    // 36 bytes of header and end record, 20 of the record, 100 a string.
    base::Result r = ReadTextFiles(Path(), languages, {StringsEncoding::automatic, 1000});
    EXPECT_EQ(r.Cause(), "1 mistake:\n" + Path() +
                             ":10: the strings up to here make a TEXT chunk of more than 1000 "
                             "bytes, more than the image can hold");
    EXPECT_TRUE(ReadTextFiles(Path(), languages, {StringsEncoding::automatic, 10056}));
}

// An import handed the files as the check before it read them reads neither
// again and comes to what a read of them from the disk comes to: the same
// languages or the same refusal, in every encoding.
TEST_F(TextFiles, AnImportOfTheFilesACheckReadIsAnImportFromTheDisk) {
    using E = StringsEncoding;
    const std::string plain = "0\tA\tone\n1\tA\ttwo \\xE9\n2\tB\tdrei\n";
    const struct Case {
        const char* what;
        std::string strings;
        std::string pck;
    } cases[] = {
        {"two languages", plain, "1\tA\t1F\n2\tB\t0\n"},
        {"CR LF, no last line end", "0\tA\tone\r\n1\tB\ttwo\r\n2\tB\t", "1\tA\t0\r\n2\tB\t0"},
        {"a blank line and a run of no line", "0\tA\tx\n\n1\tA\ty\n", "1\tA\t0\n"},
        {"UTF-8 without a mark", "0\tA\tcaf\xC3\xA9\n", "1\tA\t0\n"},
        {"a mark",
         "\xEF\xBB\xBF"
         "0\tA\tcaf\xC3\xA9\n",
         "\xEF\xBB\xBF"
         "1\t\xC3\x89t\t0\n"},
        {"single bytes", "0\tA\tcaf\xE9\n", "1\tA\t0\n"},
        {"bad escape", "0\tA\tok\n1\tA\tbad \\xZZ\n", "1\tA\t0\n"},
        {"string over 255 bytes", "0\tA\t" + std::string(256, 'a') + "\n", "1\tA\t0\n"},
        {"a line too long", "0\tA\t" + std::string(70000, 'a') + "\n", "1\tA\t0\n"},
        {"language number 0", "0\tA\tok\n0\tB\tok\n", "1\tA\t0\n0\tB\t0\n"},
        {"empty", "", "1\tA\t0\n"},
    };
    auto Outcome = [](const base::Result& r, const std::vector<TextLanguage>& languages) {
        std::string out = r ? "ok" : r.Cause();
        for (const TextLanguage& l : languages) {
            out += base::Format("|%u/%s/%X:", l.number, l.name.c_str(), l.flags);
            for (const std::string& s : l.strings)
                out += s + ";";
        }
        return out;
    };
    for (const Case& c : cases)
        for (E encoding : {E::automatic, E::latin1, E::utf8})
            for (uint64_t limit : {uint64_t{0xFFFFFFFFu}, uint64_t{60}}) {
                SCOPED_TRACE(std::string(c.what) +
                             base::Format(" %d %llu", int(encoding), (unsigned long long)limit));
                test::WriteText(Path(), c.strings);
                test::WriteText(Path("lang.pck"), c.pck);
                std::vector<TextLanguage> fromDisk;
                const std::string expected =
                    Outcome(ReadTextFiles(Path(), fromDisk, {encoding, limit}), fromDisk);
                StringsFileRead read;
                std::vector<TextFinding> findings;
                ASSERT_TRUE(CheckTextFiles(Path(), findings, &read));
                ASSERT_EQ(read.path, Path());
                // Gone from the disk: only what the check read is there to import.
                ASSERT_EQ(std::remove(Path().c_str()), 0);
                ASSERT_EQ(std::remove(Path("lang.pck").c_str()), 0);
                std::vector<TextLanguage> held;
                EXPECT_EQ(Outcome(ReadTextFiles(Path(), held, {encoding, limit, &read}), held),
                          expected);
                // Taken once: the room it held is given back.
                EXPECT_TRUE(read.path.empty());
                EXPECT_TRUE(read.strings.empty() && read.lines.empty());
            }

    // What was read of one path is not taken for another.
    test::WriteText(Path(), plain);
    test::WriteText(Path("lang.pck"), "1\tA\t0\n2\tB\t0\n");
    StringsFileRead read;
    std::vector<TextFinding> findings;
    ASSERT_TRUE(CheckTextFiles(Path(), findings, &read));
    test::WriteText(Path("other.txt"), "0\tC\tc\n");
    test::WriteText(Path("other.pck"), "3\tC\t0\n");
    std::vector<TextLanguage> languages;
    ASSERT_TRUE(ReadTextFiles(Path("other.txt"), languages, {E::automatic, 0xFFFFFFFFu, &read}));
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0].name, "C");
    // Nor is a read of files that could not be read.
    ASSERT_EQ(std::remove(Path("other.pck").c_str()), 0);
    EXPECT_FALSE(CheckTextFiles(Path("other.txt"), findings, &read));
    EXPECT_TRUE(read.path.empty());
}

TEST_F(TextFiles, EmptyStringsFileLeavesTheChunk) {
    auto chunk = test::RebuiltTextChunk({{9, "Old", 0, {"old"}}});
    Bytes before = test::SegmentBytes(*chunk);
    test::WriteText(Path(), "");
    test::WriteText(Path("lang.pck"), "1\tA\t0\n");
    ASSERT_TRUE(chunk->ImportText(Path()));
    // The import succeeds and empties the list, but a rebuild without languages writes nothing, so
    // the list and the bytes differ from here on.
    EXPECT_TRUE(chunk->GetSubChunks().IsEmpty());
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
}

TEST_F(TextFiles, RefusedImportsLeaveTheChunk) {
    struct Case {
        const char* what;
        std::string strings;
        std::string pck;
        const char* file; // of the finding, with its line
        const char* cause;
    } cases[] = {
        {"bad escape", "0\tA\tok\n1\tA\tbad \\xZZ\n", "1\tA\t0\n", "lang.txt", "2: bad \\x escape"},
        {"string over 255 bytes", "0\tA\t" + std::string(255, 'a') + "\\xE9\n", "1\tA\t0\n",
         "lang.txt", "1: string of 256 bytes, at most 255"},
        {"256 escaped backslashes", "0\tA\t" + std::string(512, '\\') + "\n", "1\tA\t0\n",
         "lang.txt", "1: string of 256 bytes, at most 255"},
        // Written, it would end the walk and hide itself and the languages after it.
        {"language number 0", "0\tA\tok\n0\tB\tok\n", "1\tA\t0\n0\tB\t0\n", "lang.pck",
         "2: language number 0 marks the end of the records"},
    };
    for (const Case& c : cases) {
        auto chunk = test::RebuiltTextChunk({{9, "Old", 0, {"old"}}});
        Bytes before = test::SegmentBytes(*chunk);
        test::WriteText(Path(), c.strings);
        test::WriteText(Path("lang.pck"), c.pck);
        base::Result imported = chunk->ImportText(Path());
        EXPECT_FALSE(imported) << c.what;
        EXPECT_EQ(imported.Cause(), "1 mistake:\n" + Path(c.file) + ":" + c.cause) << c.what;
        EXPECT_EQ(test::SegmentBytes(*chunk), before) << c.what;
        ASSERT_EQ(chunk->GetSubChunks().GetSize(), 1u) << c.what;
        EXPECT_EQ(chunk->GetSubChunks()[0]->name, "Old") << c.what;
    }

    // Exactly 255 bytes after unescaping is fine.
    bool ok = false;
    auto edge = ImportFrom("0\tA\t" + std::string(254, 'a') + "\\xE9\n", "1\tA\t0\n", ok);
    EXPECT_TRUE(ok);

    // A missing language file: nothing changes.
    auto chunk = test::RebuiltTextChunk({{9, "Old", 0, {"old"}}});
    Bytes before = test::SegmentBytes(*chunk);
    test::WriteText(Path("alone.txt"), "0\tA\tx\n");
    EXPECT_FALSE(chunk->ImportText(Path("alone.txt")));
    EXPECT_FALSE(chunk->ImportText(Path("missing.txt")));
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
}

TEST_F(TextFiles, ExportReportsFilesThatCannotBeMadeOrWritten) {
    // 400 strings of 255 control bytes give 400 * 1020 = 408000 characters of text, enough to need
    // more than one write.
    std::vector<test::Language> big;
    for (uint32_t i = 1; i <= 4; ++i)
        big.push_back({i, "L" + std::to_string(i), 0,
                       std::vector<std::string>(100, std::string(255, '\x01'))});
    auto chunk = test::RebuiltTextChunk(big);
    Bytes before = test::SegmentBytes(*chunk);

    // The language file cannot be made: false, and no strings file either.
    ASSERT_EQ(test::MakeDir(Path("blocked.pck"), 0700), 0);
    EXPECT_FALSE(chunk->ExportText(Path("blocked.txt")));
    EXPECT_FALSE(test::Exists(Path("blocked.txt")));
    EXPECT_FALSE(test::Exists(Path("blocked.txt.work")));
    EXPECT_FALSE(chunk->ExportText(dir.File("no/such/folder.txt")));

    // A write error anywhere in the export.
    int operations = 0;
    {
        // With 0 the injector makes nothing fail and just counts the operations. The block ends it
        // before the loop below sets up injectors of its own.
        test::FaultInjector count(0);
        ASSERT_TRUE(chunk->ExportText(Path()));
        operations = count.Operations();
    }
    ASSERT_GT(operations, 2); // the strings file is written in several blocks
    // A failed export leaves the files of the last good one as they were.
    Bytes strings = test::ReadFile(Path());
    Bytes languages = test::ReadFile(MakePckPath(Path()));
    // Lets each operation of the export fail in turn, so that no step is left where a failure
    // could harm the earlier files.
    for (int n = 1; n <= operations; ++n) {
        test::FaultInjector fault(n);
        EXPECT_FALSE(chunk->ExportText(Path())) << n;
        // Shows that the export failed by the injected fault and not for another reason.
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(test::ReadFile(Path()), strings) << n;
        EXPECT_EQ(test::ReadFile(MakePckPath(Path())), languages) << n;
        EXPECT_FALSE(test::Exists(Path() + ".work")) << n;
    }
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
}

TEST_F(TextFiles, ExportReadsOnlyTheChunksBytes) {
    // Records whose lengths lie: strings past the chunk's end are not written.
    Bytes body = test::Cat({test::U32(1), test::U32(16 + 3 + 1 + 200), test::Name4("A"),
                            test::U32(0), Bytes{3, 3, 200, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f'}});
    auto chunk = test::LoadChunkAs<CkelNokiaFlash_Chunk_Text>(test::ChunkBytes("TEXT", "", body));
    ASSERT_TRUE(chunk->ExportText(Path()));
    EXPECT_EQ(Lines(Path("lang.pck")), (std::vector<std::string>{"1\tA\t0"}));
    EXPECT_TRUE(Lines(Path()).empty()); // the record reaches past the chunk

    // The seeds are fixed, so a failing input can be made again. Sizes run from 20, a bare chunk
    // header, to 109.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        size_t size = 20 + seed % 90;
        Bytes bytes = test::PseudoRandomBytes(size, seed);
        base::WriteU32BE(bytes.data() + 4, static_cast<uint32_t>(size));
        // With 20 bytes behind the header there is room for a record header. Number 1 keeps the
        // walk from ending at once, and the length stops 0 to 2 bytes short of the chunk's end, so
        // random string lengths get read near that edge. Smaller chunks stay random behind their
        // length field.
        if (size >= 40) {
            base::WriteU32BE(bytes.data() + 20, 1);
            base::WriteU32BE(bytes.data() + 24, static_cast<uint32_t>(size - 20 - seed % 3));
        }
        auto crafted = test::LoadChunkAs<CkelNokiaFlash_Chunk_Text>(bytes);
        EXPECT_TRUE(crafted->ExportText(Path()));
    }
}

} // namespace
