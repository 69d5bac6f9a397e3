// The check of a strings file and its ".pck" file before an import: an
// unedited export is clean, and each edit a user makes by mistake is named at
// its line with what the import would do.

#include "chunks/text_check.h"

#include <gtest/gtest.h>

#include "app/demo_image.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "image/flash.h"
#include "support/test_files.h"

namespace {

// strings[i] is line i + 1 of lang.txt and pck[i] is line i + 1 of lang.pck, both without their
// line ends. The tests edit these vectors in memory, so the one-based line of a finding is one
// more than the index used in an edit.
struct Lines {
    std::vector<std::string> strings;
    std::vector<std::string> pck;
};

// The two files the export writes for chunk, read back as the import reads them.
Lines Exported(CkelNokiaFlash_Chunk_Text& chunk) {
    test::TempDir dir;
    EXPECT_TRUE(chunk.ExportText(dir.File("lang.txt")));
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        // The split relies on the export ending each line with CR LF, the last one included. A
        // blank line between two line ends comes out as an empty string and keeps its place in the
        // count.
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return out;
    };
    return {lines(test::ReadText(dir.File("lang.txt"))),
            lines(test::ReadText(dir.File("lang.pck")))};
}

std::vector<std::string> Check(const Lines& files) {
    std::vector<std::string> out;
    // The two names are labels for the findings, since the lines are handed over in memory. Line()
    // puts label, line number and message together, as in "lang.txt:2: index 2 where ...", and the
    // order in which the check reports is kept.
    for (const TextFinding& f : CheckTextLines(files.strings, files.pck, "lang.txt", "lang.pck"))
        out.push_back(f.Line());
    return out;
}

// Three languages of four strings: lines 1 to 4 Engl (0 to 3), 5 to 8 Deut
// (4 to 7), 9 to 12 Fran (4 to 7).
Lines Small() {
    // Both later languages start at index 4 because the export numbers them from the string count
    // of the first language. The second German text is split into two literals because C++ would
    // read the "c" after \xFC as a further hexadecimal digit.
    auto chunk = test::RebuiltTextChunk({{1, "Engl", 1, {"Menu", "Back", "Exit", "Caf\xE9"}},
                                         {2,
                                          "Deut",
                                          2,
                                          {"Men\xFC",
                                           "Zur\xFC"
                                           "ck",
                                           "Ende", "X"}},
                                         {3, "Fran", 3, {"Menu", "Retour", "Sortie", "Y"}}});
    return Exported(*chunk);
}

TEST(TextCheckTest, AnUnalteredExportIsClean) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    // The cast gives null if the demo image has no such chunk or the chunk is of another class, so
    // the assertion below has to come before the dereference.
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(demo.FindChunk("TEXT"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Check(Exported(*text)), std::vector<std::string>{});
    EXPECT_EQ(Check(Small()), std::vector<std::string>{});

    // Empty strings, backslashes, two languages of one name: clean too; but a
    // language without strings has no lines, and the import drops it.
    auto odd = test::RebuiltTextChunk({{1, "Engl", 1, {"", "a\\x41\\", "\x01\\"}},
                                       {2, "Deut", 2, {"b", ""}},
                                       {3, "Engl", 3, {"c"}},
                                       {4, "None", 4, {}}});
    EXPECT_EQ(Check(Exported(*odd)),
              std::vector<std::string>{
                  "lang.pck:4: language \"None\" pairs with no strings: the import drops it"});
}

TEST(TextCheckTest, NamesWhatTheImportWouldGetWrong) {
    struct Case {
        const char* name;
        std::function<void(Lines&)> edit;
        std::vector<std::string> findings;
    };
    auto erase = [](std::vector<std::string>& v, size_t line) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(line - 1));
    };
    auto insert = [](std::vector<std::string>& v, size_t before, const std::string& text) {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(before - 1), text);
    };
    const std::vector<Case> cases = {
        {"a line removed",
         [&](Lines& l) { erase(l.strings, 2); },
         {"lang.txt:2: index 2 where its place gives 1: 1 line before it missing, so the import "
          "puts this string and the 1 after it in \"Engl\" 1 place early"}},
        {"a line added with a new index",
         [&](Lines& l) { insert(l.strings, 6, "99\tDeut\tNeu"); },
         {"lang.txt:6: index 99 where its place gives 5: this line looks added, so the import "
          "puts the 3 strings after it in \"Deut\" 1 place late"}},
        // Said as written, not as the number it was read into.
        {"a line added with an index beyond any number",
         [&](Lines& l) { insert(l.strings, 6, "99999999999999999999\tDeut\tNeu"); },
         {"lang.txt:6: index 99999999999999999999 where its place gives 5: this line looks "
          "added, so the import puts the 3 strings after it in \"Deut\" 1 place late"}},
        {"a line copied",
         [&](Lines& l) {
             const std::string copy = l.strings[9];
             insert(l.strings, 11, copy);
         },
         {"lang.txt:11: index 5 where its place gives 6: this line looks added, so the import "
          "puts the 2 strings after it in \"Fran\" 1 place late"}},
        {"the last line of the first language removed",
         [&](Lines& l) { erase(l.strings, 4); },
         {"lang.txt:3: the later languages are numbered from 4, so language \"Engl\" should end "
          "at index 3: lines are missing at its end"}},
        {"every language numbered from 0",
         [&](Lines& l) {
             for (size_t i = 4; i < l.strings.size(); ++i)
                 l.strings[i] = std::to_string((i - 4) % 4) + l.strings[i].substr(1);
         },
         {"lang.txt:4: the later languages are numbered from 0, as language \"Engl\" is, not "
          "from 4 (after its last index) as the export numbers them"}},
        {"a blank line",
         [&](Lines& l) { insert(l.strings, 4, ""); },
         {"lang.txt:4: blank line: the import reads it as an empty string of no name, which "
          "ends the language before it and starts another",
          "lang.txt:4: language \"\" (1 line) pairs with line 2 of lang.pck, \"Deut\": the import "
          "gives these strings that line's number, name and flags",
          "lang.txt:5: language \"Engl\" (1 line) pairs with line 3 of lang.pck, \"Fran\": the "
          "import gives these strings that line's number, name and flags",
          "lang.txt:6: language \"Deut\" and all after it have no line in lang.pck: the import "
          "drops 8 strings"}},
        // No index is checked where no line has a name to be numbered in.
        {"no line with a name",
         [&](Lines& l) {
             l.strings = {"", "7"};
             l.pck = {"1\tEngl\t0"};
         },
         {"lang.txt:1: blank line: the import reads it as an empty string of no name, which "
          "ends the language before it and starts another",
          "lang.txt:1: language \"\" (2 lines) pairs with line 1 of lang.pck, \"Engl\": the "
          "import gives these strings that line's number, name and flags",
          "lang.txt:2: no language name after the index: the import reads it as an empty string "
          "of no name, which ends the language before it and starts another"}},
        {"a line without an index at the end",
         [&](Lines& l) { l.strings.push_back("Fran\tZ"); },
         {"lang.txt:13: no index at the start of the line: the import reads it as an empty "
          "string of no name, which ends the language before it and starts another",
          "lang.txt:13: language \"\" and all after it have no line in lang.pck: the import "
          "drops 1 string"}},
        {"a language renamed in the strings file only",
         [&](Lines& l) {
             for (size_t i = 4; i < 8; ++i)
                 l.strings[i].replace(l.strings[i].find("Deut"), 4, "Germ");
         },
         {"lang.txt:5: language \"Germ\" (4 lines) pairs with line 2 of lang.pck, \"Deut\": the "
          "import gives these strings that line's number, name and flags"}},
        {"texts typed in UTF-8 and doubtful escapes",
         [&](Lines& l) {
             l.strings[3] = "3\tEngl\tCaf\xC3\xA9 \xE2\x82\xAC";
             l.strings[0] = "0\tEngl\t\\xZZ \\x9G";
             l.strings[1] = "1\tEngl\tline\\nbreak \\x9";
             l.strings[2] = "2\tEngl\t" + std::string(128, 'x') + std::string(128, 'y');
         },
         {"lang.txt:1: \"\\xZZ\" is no hexadecimal escape: the import fails",
          "lang.txt:2: \"\\n\" stays a backslash and a letter; that control byte is written \\x0A",
          "lang.txt:2: \"\\x9\" at the end of the text stays as it stands; a byte is written \\x "
          "and two hexadecimal digits",
          "lang.txt:3: string of 256 bytes, at most 255: the import fails",
          "lang.txt:4: \"\xC3\xA9\" is UTF-8 here (bytes C3 A9): the import stores 2 bytes; write "
          "\\xE9 for it"}},
        {"one hexadecimal digit; a character beyond Latin-1",
         [&](Lines& l) {
             l.strings[0] = "0\tEngl\t\\x9G";
             l.strings[1] = "1\tEngl\t\xE2\x82\xAC";
         },
         {"lang.txt:1: \"\\x9G\" has one hexadecimal digit: the import reads byte 0x09 and drops "
          "the \"G\"",
          "lang.txt:2: \"\xE2\x82\xAC\" is UTF-8 here (bytes E2 82 AC): the import stores 3 "
          "bytes, and the single-byte texts have no such character"}},
        {"language file lines",
         [&](Lines& l) {
             l.pck[0] = "1\tEngl";
             l.pck[1] = "2\tDeut\t2 extra";
             l.pck.push_back("4\tItal\t4");
             l.pck.push_back("Ital\t5");
         },
         {"lang.pck:1: no hexadecimal flags after the name: the import reads 0",
          "lang.pck:2: text after the flags: a language name holds no blank, and the rest of the "
          "line is not read",
          "lang.pck:4: language \"Ital\" pairs with no strings: the import drops it",
          "lang.pck:5: language \"\" pairs with no strings: the import drops it",
          "lang.pck:5: no language number at the start of the line: the import makes this "
          "language number 0 without a name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines files = Small();
        c.edit(files);
        EXPECT_EQ(Check(files), c.findings);
    }
}

TEST(TextCheckTest, ReadsBothFilesAndNamesTheOneThatIsMissing) {
    test::TempDir dir;
    test::WriteText(dir.File("lang.txt"), "0\tEngl\tMenu\r\n2\tEngl\tExit\r\n");
    std::vector<TextFinding> findings;
    base::Result r = CheckTextFiles(dir.File("lang.txt"), findings);
    // The path given is that of the strings file; the result names the file that could not be
    // read, so the user learns which of the two is missing.
    EXPECT_EQ(r.Path(), dir.File("lang.pck"));
    EXPECT_FALSE(r.Ok());

    test::WriteText(dir.File("lang.pck"), "1\tEngl\t1\r\n");
    ASSERT_TRUE(CheckTextFiles(dir.File("lang.txt"), findings).Ok());
    // The vector has been through the failed call already, so it must hold this call's one finding
    // and nothing else. The assertion also guards the index below.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].file, dir.File("lang.txt"));
    EXPECT_EQ(findings[0].line, 2);
}

// A file that begins with a byte-order mark is checked as the import reads
// it: UTF-8 converted, the mark no part of the first line.
TEST(TextCheckTest, AMarkedFileIsCheckedAsTheSingleBytesItBecomes) {
    test::TempDir dir;
    test::WriteText(dir.File("lang.pck"), "\xEF\xBB\xBF"
                                          "1\tEngl\t1\r\n");
    test::WriteText(dir.File("lang.txt"), "\xEF\xBB\xBF"
                                          "0\tEngl\tMen\xC3\xBC\r\n1\tEngl\tx\r\n");
    std::vector<TextFinding> findings;
    ASSERT_TRUE(CheckTextFiles(dir.File("lang.txt"), findings).Ok());
    EXPECT_TRUE(findings.empty()) << findings.front().Line();

    test::WriteText(dir.File("lang.txt"), "\xEF\xBB\xBF"
                                          "0\tEngl\tok\r\n1\tEngl\t\xE2\x82\xAC\r\n");
    ASSERT_TRUE(CheckTextFiles(dir.File("lang.txt"), findings).Ok());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Line(), dir.File("lang.txt") +
                                      ":2: character \xE2\x82\xAC (U+20AC) has no single-byte "
                                      "form: the import fails");
}

} // namespace
