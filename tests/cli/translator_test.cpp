// A translator's work with kelman as a process: files made from another image
// refused with how to merge them, a new language from the template, exports
// that keep edited files, what an import left as it was, every mistake at
// once, tables as spreadsheets save them, merged files, stale checksums.
// The gettext tools run where they are installed.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/run_kelman.h"
#include "support/test_files.h"

namespace {

using test::KelmanResult;

// Why a gettext tool cannot run here, or nothing when it can. The tests run
// them through the POSIX shell, which a Windows build has not.
std::string Unavailable(const std::string& tool) {
    // An empty result means that the tool can run; callers pass any other text to GTEST_SKIP. They
    // ask only after the checks that need no gettext, so those run on every machine.
    if (test::kWindows)
        return "POSIX only: " + tool + " run through the POSIX shell";
    // The tool counts as present when its --version exits with 0. Its output is dropped so that a
    // missing tool puts no shell error in the test log.
    if (std::system((tool + " --version >/dev/null 2>&1").c_str()) == 0)
        return "";
    return tool + " missing (Debian package gettext)";
}

// Every test starts from its own sandbox with a new demo.fls. The helpers take names relative to
// the work folder, which is also where kelman and the shell commands run, so one relative name
// means the same file to all of them.
class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0); }

    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    int Shell(const std::string& command) {
        // The single quotes keep a folder name with blanks in one piece, and && keeps the command
        // from running elsewhere when cd fails. The result is what std::system returns, 0 for
        // success.
        return std::system(("cd '" + box.Work() + "' && " + command).c_str());
    }

    std::string Read(const std::string& name) { return test::ReadText(box.File(name)); }
    void Write(const std::string& name, const std::string& text) {
        test::WriteText(box.File(name), text);
    }

    // The line of the first occurrence of what in the file.
    int LineOf(const std::string& name, const std::string& what) {
        const std::string text = Read(name);
        const size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        // Newlines before the match plus one: a match in the first line has none before it and
        // gives 1. The file is read from disk, so the answer holds for what was last written
        // there.
        return static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
    }

    // The demo image with one string inserted at index 5 of every language.
    void MakeNewerImage() {
        ASSERT_EQ(Run({"export-text", "demo.fls", "t.txt"}).status, 0);
        const std::string text = Read("t.txt");
        // The next index for each language, 0 when a language is first met. Counting per language
        // lets the loop work whether or not a language's lines lie together.
        std::map<std::string, int> count;
        std::string out;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find("\r\n", start);
            const std::string line = text.substr(start, end - start);
            // Steps over the CR LF. The loop counts on every line ending in one, the last
            // included, as export-text writes them.
            start = end + 2;
            const size_t tab = line.find('\t');
            const size_t tab2 = line.find('\t', tab + 1);
            const std::string language = line.substr(tab + 1, tab2 - tab - 1);
            int& n = count[language];
            // Reached at a language's sixth line: the new string takes index 5 and the count moves
            // to 6, so "Tones", 5 until now, is written as 6 below. The 33 strings of each
            // language become 34.
            if (n == 5)
                out += "5\t" + language + "\tNew item\r\n", ++n;
            // The index in the exported line is dropped and the running count written in its
            // place, which keeps the numbers without a gap after the insertion.
            out += std::to_string(n++) + "\t" + language + "\t" + line.substr(tab2 + 1) + "\r\n";
        }
        Write("t.txt", out);
        ASSERT_EQ(
            Run({"import-text", "demo.fls", "t.txt", "-o", "newer.fls", "--update-crcs"}).status,
            0);
    }

    test::KelmanSandbox box;
};

TEST_F(TranslatorTest, AFileOfAnOlderImageIsRefusedWithHowToMergeIt) {
    ASSERT_EQ(Run({"export-po", "demo.fls", "old"}).status, 0);
    MakeNewerImage();
    // Kept to show later that a forced import which applies nothing gives the same image back.
    const test::Bytes newer = test::ReadFile(box.File("newer.fls"));

    KelmanResult r = Run({"import-po", "newer.fls", "old/Deut.po", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Of the 33 entries, indices 0 to 4 still match and 5 to 32 do not, which makes 28; the header
    // naming another image is the 29th mistake.
    EXPECT_EQ(r.err.rfind("TEXT chunk was NOT imported! newer.fls: 29 mistakes:\n", 0), 0u)
        << r.err;
    // The mistake is reported at the line of the msgid, the text that disagrees with the image,
    // and not at the start of the entry.
    const int tones = LineOf("old/Deut.po", "msgid \"Tones\"");
    EXPECT_NE(r.err.find("\nold/Deut.po:" + std::to_string(tones) +
                         ": index 5: the image's source is \"New item\", this file's is "
                         "\"Tones\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": X-KEL-Image names demo.fls, not newer.fls\n"), std::string::npos);
    // The image's path made absolute, as a word of the system's shell: on
    // Windows cmd.exe's, double-quoted when it holds a space.
    const std::string merge = " old/newer.pot && msgmerge -o old/Deut.merged.po old/Deut.po "
                              "old/newer.pot";
    if (test::kWindows)
        EXPECT_TRUE(r.err.find("\\newer.fls" + merge) != std::string::npos ||
                    r.err.find("\\newer.fls\"" + merge) != std::string::npos)
            << r.err;
    else
        EXPECT_NE(r.err.find("/newer.fls" + merge), std::string::npos) << r.err;
    EXPECT_FALSE(test::Exists(box.File("x.fls")));
    // check-po must come to the same verdict as the import, so that a translator can ask before
    // writing anything.
    EXPECT_EQ(Run({"check-po", "newer.fls", "old/Deut.po"}).status, 1);

    // --force applies the entries that still match and says what it left.
    r = Run({"import-po", "newer.fls", "old/Deut.po", "-o", "x.fls", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The counts cover the whole file: 0 + 5 + 28 = 33 entries. Entries that do not match are
    // skipped here instead of refusing the import.
    EXPECT_EQ(r.err, "old/Deut.po: 0 strings changed, 5 unchanged, 28 not matching the image "
                     "left as they are\n");
    EXPECT_EQ(test::ReadFile(box.File("x.fls")), newer);

    if (const std::string why = Unavailable("msgmerge"); !why.empty())
        GTEST_SKIP() << why;
    // From here the test follows the advice in the refusal: a template from the newer image, then
    // msgmerge of the old translation with it.
    ASSERT_EQ(Run({"export-pot", "newer.fls", "old/newer.pot"}).status, 0);
    ASSERT_EQ(Shell("msgmerge -q -o old/Deut.merged.po old/Deut.po old/newer.pot"), 0);
    r = Run({"import-po", "newer.fls", "old/Deut.merged.po", "-o", "y.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The merged file has the newer image's 34 entries: 5 unchanged, 28 fuzzy and 1 empty. Fuzzy
    // and empty entries are not written, so msgmerge's guesses never reach the image unconfirmed.
    EXPECT_EQ(r.err, "old/Deut.merged.po: 0 strings changed, 5 unchanged, 28 fuzzy and 1 empty "
                     "left as they are\n");
}

TEST_F(TranslatorTest, ANewLanguageTheGettextWay) {
    KelmanResult r = Run({"export-pot", "demo.fls", "new.pot"});
    EXPECT_EQ(r.status, 0);
    const std::string pot = Read("new.pot");
    // The template belongs to no language, so it must not carry the field that says where an
    // import goes; it names only the source language.
    EXPECT_EQ(pot.find("X-KEL-Language:"), std::string::npos);
    EXPECT_NE(pot.find("\"X-KEL-Source-Language: 1 Engl\\n\"\n\nmsgctxt \"0\"\nmsgid \"Menu\"\n"
                       "msgstr \"\"\n"),
              std::string::npos)
        << pot;

    // A file of the template names no language, made by hand or by msginit.
    std::string po = pot;
    // The msgid is part of the search because an empty msgstr alone would match the header or any
    // other entry first.
    const std::string untranslated = "msgid \"Menu\"\nmsgstr \"\"";
    // The literal is broken after \xAD because d and a are hexadecimal digits: written in one
    // piece, the escape would swallow them.
    po.replace(po.find(untranslated), untranslated.size(),
               "msgid \"Menu\"\nmsgstr \"Nab\xC3\xAD"
               "dka\"");
    Write("cs.po", po);
    r = Run({"import-po", "demo.fls", "cs.po", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TEXT chunk was NOT imported! demo.fls: 1 mistake:\n"
                     "cs.po:6: the header names no language (no X-KEL-Language field); "
                     "--language N|NAME names the language it goes to\n");
    // --language picks the place in the image, here the third language, and --name gives that
    // place a new name. --update-crcs keeps the notice about a stale checksum out of the stderr
    // compared below.
    r = Run({"import-po", "demo.fls", "cs.po", "--language", "3", "--name", "Cesk", "-o", "x.fls",
             "--update-crcs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cs.po: 1 string changed, 0 unchanged, 32 empty left as they are\n");
    // The renamed language still holds 32 French strings, and diff says so.
    r = Run({"diff", "demo.fls", "x.fls"});
    EXPECT_NE(r.out.find("    ~ language 3 \"Fran\": 33 strings\n"
                         "        ~ name: \"Fran\" -> \"Cesk\"\n"
                         "        ~ string 0: \"Menu\" -> \"Nab\xC3\xAD"
                         "dka\"\n"
                         "        32 of 33 strings unchanged\n"),
              std::string::npos)
        << r.out;
    auto j = nlohmann::json::parse(Run({"diff", "demo.fls", "x.fls", "--json"}).out);
    // The first entry of languages is already language 3, so the two languages without changes are
    // not listed ahead of it.
    EXPECT_EQ(j["chunks"][0]["languages"][0]["bName"], "Cesk");
    EXPECT_EQ(j["chunks"][0]["languages"][0]["unchanged"], 32);
    ASSERT_EQ(Run({"export-csv", "x.fls", "x.csv"}).status, 0);
    // The column heading follows the new name, while row 1 still holds the French text, since only
    // string 0 was translated.
    EXPECT_EQ(Read("x.csv").rfind("index,Engl,Deut,Cesk\r\n0,Menu,Men\xC3\xBC,Nab\xC3\xAD"
                                  "dka\r\n1,Messages,Mitteilungen,Messages\r\n",
                                  0),
              0u);
    EXPECT_EQ(Run({"import-po", "demo.fls", "cs.po", "--language", "3", "--name", "Czech"}).err,
              "TEXT chunk was NOT imported! demo.fls: a language name is 1 to 4 bytes, \"Czech\" "
              "is 5\n");

    // The header is the authority: a language it names that the image lacks
    // is refused, whatever the comment above it says.
    ASSERT_EQ(Run({"export-po", "demo.fls", "po"}).status, 0);
    std::string de = Read("po/Deut.po");
    const std::string field = "\"X-KEL-Language: 2\\n\"";
    // Only the number is changed; the name "Deut" stays in the file, and the message repeats it
    // beside the 9. The name alone must not lead the import to language 2.
    de.replace(de.find(field), field.size(), "\"X-KEL-Language: 9\\n\"");
    Write("po/Deut.po", de);
    EXPECT_NE(Run({"import-po", "demo.fls", "po/Deut.po"})
                  .err.find("the header names language 9 \"Deut\", which the image does not have"),
              std::string::npos);

    if (const std::string why = Unavailable("msginit"); !why.empty())
        GTEST_SKIP() << why;
    // msginit on the source language's own export keeps its language fields.
    ASSERT_EQ(Shell("msginit -i po/Engl.po -o cs2.po -l cs_CZ --no-translator 2>/dev/null"), 0);
    // The file came from Engl.po, so its X-KEL-Language still points at the source language.
    // Importing it would write Czech over the English texts, which is why the disagreement with
    // Language is refused.
    r = Run({"import-po", "demo.fls", "cs2.po", "-o", "y.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the header's Language is \"cs\", but X-KEL-Language names the source "
                         "language 1 \"Engl\""),
              std::string::npos)
        << r.err;
    ASSERT_EQ(Shell("msginit -i new.pot -o cs3.po -l cs_CZ --no-translator 2>/dev/null"), 0);
    // A file made from the template has no such field, so --language decides. It is given by name
    // here, where the import of cs.po above gave the number.
    EXPECT_EQ(Run({"import-po", "demo.fls", "cs3.po", "--language", "Fran", "-o", "z.fls"}).status,
              0);
}

TEST_F(TranslatorTest, ExportsKeepEditedFilesUnlessForced) {
    // command[2] is the destination, which the message names first; file is the one edited. They
    // differ only for export-po, whose destination is a folder.
    struct Case {
        std::vector<std::string> command;
        std::string file;
    };
    for (const Case& c : std::vector<Case>{{{"export-po", "demo.fls", "po"}, "po/Deut.po"},
                                           {{"export-pot", "demo.fls", "t.pot"}, "t.pot"},
                                           {{"export-csv", "demo.fls", "t.csv"}, "t.csv"}}) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Run(c.command).status, 0);
        // The same file again, a minute later or not, is no loss.
        EXPECT_EQ(Run(c.command).status, 0);
        // An appended line changes the file without harming what it held, the least a translator
        // might add and still not want to lose.
        Write(c.file, Read(c.file) + "# my notes\n");
        const std::string edited = Read(c.file);
        KelmanResult r = Run(c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "TEXT chunk was NOT exported! " + c.command[2] + ": " + c.file +
                             " already exists; --force replaces it\n");
        EXPECT_EQ(Read(c.file), edited);
        std::vector<std::string> forced = c.command;
        forced.push_back("--force");
        EXPECT_EQ(Run(forced).status, 0);
        // Comparing with the edited text proves that --force really wrote the file and did not
        // merely end with 0.
        EXPECT_NE(Read(c.file), edited);
    }
    // Only the date lines may differ: an edit anywhere else, to the last byte, is kept.
    const std::string date = "\"PO-Revision-Date: ";
    // Each edit comes with the status the next plain export must give: 0 where only
    // PO-Revision-Date lines differ, 1 where any other byte does, even a missing or additional
    // newline at the end.
    const std::vector<std::pair<std::function<void(std::string&)>, int>> edits = {
        {[&](std::string& t) { t.insert(t.find(date) + date.size(), "1999-"); }, 0},
        {[&](std::string& t) { t.insert(t.find(date), date + "2000-01-01\\n\"\n"); }, 0},
        {[](std::string& t) { t.pop_back(); }, 1},
        {[](std::string& t) { t.insert(t.size() - 1, " "); }, 1},
        {[](std::string& t) { t += "\n"; }, 1},
    };
    for (const auto& [edit, status] : edits) {
        // Restores a fresh export before each edit; otherwise the edits would pile up and a
        // refusal could come from an earlier one.
        ASSERT_EQ(Run({"export-po", "demo.fls", "po", "--force"}).status, 0);
        std::string text = Read("po/Deut.po");
        edit(text);
        Write("po/Deut.po", text);
        EXPECT_EQ(Run({"export-po", "demo.fls", "po"}).status, status) << text.substr(0, 400);
    }
    // A lone dash is refused as a folder name, and the next check makes sure that no folder called
    // "-" was made.
    EXPECT_EQ(Run({"export-po", "demo.fls", "-"}).status, 1);
    EXPECT_FALSE(test::Exists(box.File("-")));
    Write("po/Engl.po", "mine\n");
    Write("po/Deut.po", "mine\n");
    // All files in the way are named in one message, in the order of the image's languages.
    // Fran.po also exists, but it is as exported and so is not counted.
    EXPECT_EQ(Run({"export-po", "demo.fls", "po"}).err,
              "TEXT chunk was NOT exported! po: 2 files already exist: po/Engl.po, po/Deut.po; "
              "--force replaces them\n");
}

TEST_F(TranslatorTest, EveryMistakeAtOnceAndCheckPo) {
    ASSERT_EQ(Run({"export-po", "demo.fls", "po"}).status, 0);
    EXPECT_EQ(Run({"check-po", "demo.fls", "po/Engl.po", "po/Deut.po"}).status, 0);
    std::string fr = Read("po/Fran.po");
    fr.replace(fr.find("msgstr \"Jeux\""), 13, "msgstr \"Jeux \xE2\x82\xAC\"");
    // Both quotation marks lie outside Latin-1, yet one mistake is expected for this string, at
    // its first bad character. That is why three edited strings give 3 mistakes and not 4.
    fr.replace(fr.find("msgstr \"Horloge\""), 16, "msgstr \"\xE2\x80\x9CHorloge\xE2\x80\x9D\"");
    fr.replace(fr.find("msgstr \"Agenda\""), 15, "msgstr \"\xC5\x99\"");
    Write("po/Fran.po", fr);
    // One expected text serves both commands: import-po puts it on stderr under a heading,
    // check-po on stdout without one.
    const std::string lines = "po/Fran.po:" + std::to_string(LineOf("po/Fran.po", "Jeux \xE2")) +
                              ": character \xE2\x82\xAC (U+20AC) is not in Latin-1\n"
                              "po/Fran.po:" +
                              std::to_string(LineOf("po/Fran.po", "\xE2\x80\x9CHorloge")) +
                              ": character \xE2\x80\x9C (U+201C) is not in Latin-1\n"
                              "po/Fran.po:" +
                              std::to_string(LineOf("po/Fran.po", "\xC5\x99")) +
                              ": character \xC5\x99 (U+0159) is not in Latin-1\n";
    KelmanResult r = Run({"import-po", "demo.fls", "po/Fran.po"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TEXT chunk was NOT imported! demo.fls: 3 mistakes:\n" + lines);
    r = Run({"check-po", "demo.fls", "po/Fran.po"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lines);

    // What the import would leave out is a finding too; trouble is 2.
    std::string de = Read("po/Deut.po");
    // The flag goes in a line of its own above msgctxt, so this entry now begins one line earlier,
    // and that is the line check-po reports for it.
    de.replace(de.find("msgctxt \"8\""), 11, "#, fuzzy\nmsgctxt \"8\"");
    de.replace(de.find("msgstr \"Rechner\""), 16, "msgstr \"\"");
    Write("po/Deut.po", de);
    r = Run({"check-po", "demo.fls", "po/Deut.po"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "po/Deut.po:" + std::to_string(LineOf("po/Deut.po", "msgctxt \"7\"")) +
                         ": index 7 is not translated: the import leaves it as it is\n"
                         "po/Deut.po:" +
                         std::to_string(LineOf("po/Deut.po", "#, fuzzy\nmsgctxt \"8\"")) +
                         ": index 8 is fuzzy: the import leaves it as it is\n");
    // What check-po calls findings does not stop an import: the two entries are passed over, and
    // 31 + 1 + 1 accounts for all 33.
    r = Run({"import-po", "demo.fls", "po/Deut.po"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "po/Deut.po: 0 strings changed, 31 unchanged, 1 fuzzy and 1 empty left as "
                     "they are\n");
    // Status 2 separates a file that could not be read from a translation with findings, whichever
    // of the two arguments is missing.
    EXPECT_EQ(Run({"check-po", "demo.fls", "none.po"}).status, 2);
    EXPECT_EQ(Run({"check-po", "none.fls", "po/Deut.po"}).status, 2);
}

TEST_F(TranslatorTest, TablesAsSpreadsheetsSaveThem) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string table;
        std::string err; // after the success line
    };
    // An empty err means that the import must say nothing. The cases differ in separator, line
    // ending, encoding and column headings, and all are meant to change string 0 of Engl to "Main
    // menu".
    const std::vector<Case> cases = {
        {"semicolons",
         {},
         "index;Engl;Deut\r\n0;Main menu;\r\n",
         "t.csv: 1 string changed, 0 unchanged, 1 empty left as they are\n"},
        {"TABs and a notes column left out",
         {"--force"},
         "index\tNotes\tEngl\n0\tlonger\tMain menu\n",
         "t.csv: 1 string changed, 0 unchanged; column 2 \"Notes\" "
         "names no language of the image and was left out\n"},
        {"Windows-1252", {"--encoding", "cp1252"}, "index,Engl\r\n0,Main menu\x85\r\n", ""},
        // po2csv writes a backslash as two.
        {"po2csv",
         {"--language", "Engl"},
         "\"location\",\"source\",\"target\"\r\n"
         "\"\",\"Menu\",\"Main menu\"\r\n"
         "\"\",\"Folder \\\\ Subfolder\",\"Folder \\\\ Subfolder\"\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("t.csv", c.table);
        // --update-crcs is there so that stderr holds only the table's own summary; without it a
        // notice about the stale checksum would follow.
        std::vector<std::string> command = {"import-csv", "demo.fls", "t.csv",
                                            "-o",         "x.fls",    "--update-crcs"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        KelmanResult r = Run(command);
        // Windows-1252 is the one case that must fail: its byte 0x85 is U+2026, which Latin-1 does
        // not have. The std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(r.status, c.name == std::string("Windows-1252") ? 1 : 0) << r.err;
        // A refused import writes no x.fls, so the file there is still that of the previous case
        // and must not be compared.
        if (r.status != 0)
            continue;
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(
            Run({"diff", "demo.fls", "x.fls"}).out.find("~ string 0: \"Menu\" -> \"Main menu"),
            std::string::npos);
    }
    // A Windows-1252 byte that Latin-1 lacks is said as the character it is;
    // read as UTF-8, the message names the options.
    Write("t.csv", "index,Engl\r\n0,Caf\xE9\r\n");
    EXPECT_EQ(Run({"import-csv", "demo.fls", "t.csv"}).err,
              "TEXT chunk was NOT imported! demo.fls: 1 mistake:\nt.csv:2: invalid UTF-8 (a "
              "table saved as Windows-1252 or Latin-1 reads with --encoding cp1252 or --encoding "
              "latin1)\n");
    // The same byte, 0xE9, is a valid character in Latin-1, so naming the encoding is all it takes
    // to import the table.
    EXPECT_EQ(
        Run({"import-csv", "demo.fls", "t.csv", "--encoding", "latin1", "-o", "x.fls"}).status, 0);
    Write("t.csv", "index,Engl\r\n0,Main menu\x85\r\n");
    EXPECT_EQ(Run({"import-csv", "demo.fls", "t.csv", "--encoding", "cp1252"}).err,
              "TEXT chunk was NOT imported! demo.fls: 1 mistake:\nt.csv:2: character "
              "\xE2\x80\xA6 (U+2026) is not in Latin-1\n");
    // A table of the older image: its rows are the image's strings at other indices.
    Write("t.csv", "index,Engl,Deut\r\n5,Games,Spiele\r\n6,Calculator,Rechner\r\n");
    KelmanResult r = Run({"import-csv", "demo.fls", "t.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nt.csv:2: index 5: the image's source is \"Tones\", this file's is "
                         "\"Games\" (the image's index 6)\n"),
              std::string::npos)
        << r.err;
}

// A table's trip through a spreadsheet that reads cells as values: each
// string it rewrote is found by check-po and refuses import-csv, with its
// line; --force imports the cells as they stand. The table comes from
// LibreOffice where it is installed, and as LibreOffice (en-US) wrote it
// otherwise.
TEST_F(TranslatorTest, ASpreadsheetsRewritesAreFound) {
    // Strings 20 to 25 of "Engl" as a spreadsheet would misread them.
    const std::vector<std::string> strings = {"0012", "1/2", "=1+1", "12:30", "1e5", "true"};
    // The odd strings are put into an image first, so that the exported table is a true export of
    // odd.fls and any difference found later comes from the spreadsheet alone.
    ASSERT_EQ(Run({"export-text", "demo.fls", "t.txt"}).status, 0);
    std::string text = Read("t.txt");
    for (size_t i = 0; i < strings.size(); ++i) {
        const std::string head = std::to_string(20 + i) + "\tEngl\t";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.find("\r\n", at);
        // Only the part between the second TAB and the CR LF is replaced, so the index and the
        // language stay valid.
        text.replace(at + head.size(), end - at - head.size(), strings[i]);
    }
    Write("t.txt", text);
    ASSERT_EQ(Run({"import-text", "demo.fls", "t.txt", "-o", "odd.fls", "--update-crcs"}).status,
              0);
    ASSERT_EQ(Run({"export-csv", "odd.fls", "t.csv"}).status, 0);
    const std::string written = Read("t.csv");
    // Paired with strings by position: each is what the spreadsheet shows after reading the cell
    // as a number, date, formula result, time or truth value.
    const std::vector<std::string> rewritten = {"12",          "01/02/27", "2",
                                                "12:30:00 PM", "1.00E+05", "TRUE"};
    bool fromLibreOffice = false;
    // Both must succeed, the program being there and the conversion itself; otherwise the recorded
    // rows are used. HOME points into the sandbox so that the settings LibreOffice writes do not
    // land in the user's own.
    if (!test::kWindows && std::system("soffice --version >/dev/null 2>&1") == 0 &&
        Shell("mkdir -p lo && HOME=\"$PWD/lo\" soffice --headless "
              "--infilter=CSV:44,34,76,1,,1033,false,true --convert-to csv --outdir lo t.csv "
              ">/dev/null 2>&1") == 0) {
        Write("t.csv", Read("lo/t.csv"));
        fromLibreOffice = true;
    } else {
        // The rows LibreOffice changed, as it wrote them.
        std::string table = written;
        for (size_t i = 0; i < strings.size(); ++i) {
            // The line break in front ties the match to the start of a row. Engl is the first
            // column after the index, so the string follows the comma at once.
            const size_t at = table.find("\r\n" + std::to_string(20 + i) + "," + strings[i]);
            ASSERT_NE(at, std::string::npos);
            // The cell starts 5 characters after the match: 2 for CR LF, 2 for the index and 1 for
            // the comma. This holds only while the indices have two digits, as 20 to 25 do.
            table.replace(at + 4 + 1, strings[i].size(), rewritten[i]);
        }
        Write("t.csv", table);
    }
    SCOPED_TRACE(fromLibreOffice ? "from LibreOffice" : "as LibreOffice wrote it");
    std::string lines;
    for (size_t i = 0; i < strings.size(); ++i)
        lines += "t.csv:" + std::to_string(22 + i) + ": index " + std::to_string(20 + i) + ": \"" +
                 strings[i] + "\" may have been changed by a spreadsheet into \"" + rewritten[i] +
                 "\"\n";
    // check-po is given a CSV table here, and must find the same six cells that the import refuses
    // next.
    KelmanResult r = Run({"check-po", "odd.fls", "t.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lines);
    r = Run({"import-csv", "odd.fls", "t.csv", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TEXT chunk was NOT imported! odd.fls: 6 mistakes:\n" + lines);
    // With --force the cells are taken as they are, and the message still counts them, so the
    // changes do not go in unnoticed.
    r = Run({"import-csv", "odd.fls", "t.csv", "-o", "x.fls", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("6 cells that a spreadsheet may have changed were imported as they "
                         "stand"),
              std::string::npos)
        << r.err;
}

// A column renamed to a new language: imported into the language --language
// names (and renamed by --name), never left out while the old texts stay.
TEST_F(TranslatorTest, AColumnRenamedToANewLanguage) {
    ASSERT_EQ(Run({"export-csv", "demo.fls", "t.csv"}).status, 0);
    std::string table = Read("t.csv");
    // Fran is the last column, so the CR LF in the search ties the match to the end of the line.
    // Each of the two searched texts is 7 characters: comma, four letters, CR LF.
    table.replace(table.find(",Fran\r\n"), 7, ",Ital\r\n");
    table.replace(table.find(",Jeux\r\n"), 7, ",Giochi\r\n");
    Write("t.csv", table);
    // The index is counted as a column, so the renamed one is column 4. Refusing it matters
    // because Engl and Deut still match, and the import could otherwise succeed without the new
    // texts.
    KelmanResult r = Run({"import-csv", "demo.fls", "t.csv", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TEXT chunk was NOT imported! demo.fls: 1 mistake:\nt.csv:1: column 4 "
                     "\"Ital\" names no language of the image: --language N|NAME (and --name "
                     "ABCD) imports such a column into that language, where it is the only one; "
                     "--force leaves it out\n");
    // --language sends the one unknown column to the place of Fran, and --name makes the
    // language's name in the image agree with the heading.
    r = Run({"import-csv", "demo.fls", "t.csv", "--language", "Fran", "--name", "Ital", "-o",
             "x.fls", "--update-crcs"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run({"diff", "demo.fls", "x.fls"});
    EXPECT_NE(r.out.find("\"Jeux\" -> \"Giochi\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ital"), std::string::npos) << r.out;
}

TEST_F(TranslatorTest, MergedFilesAreRefusedAndAByteOrderMarkIsRead) {
    ASSERT_EQ(Run({"export-po", "demo.fls", "po"}).status, 0);
    // These three bytes are the UTF-8 byte order mark. Left unread they would become part of the
    // first line and spoil it.
    Write("bom.po", "\xEF\xBB\xBF" + Read("po/Deut.po"));
    EXPECT_EQ(Run({"import-po", "demo.fls", "bom.po", "-o", "x.fls"}).status, 0);
    if (const std::string why = Unavailable("msgcat"); !why.empty())
        GTEST_SKIP() << why;
    // Both files hold the same msgctxt and msgid pairs with different translations, so msgcat
    // joins the texts between conflict markers, in the header as well.
    ASSERT_EQ(Shell("msgcat -o both.po po/Deut.po po/Fran.po 2>/dev/null"), 0);
    KelmanResult r = Run({"import-po", "demo.fls", "both.po", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a conflict marker #-#-#-#-# of msgcat: the file merges several"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the header holds X-KEL-Language more than once"), std::string::npos);
}

// A strings file as Notepad saves it, in UTF-8 with or without a mark: read
// and converted, or refused with the line; never stored as two bytes a
// character, never with the first language's strings lost to the mark.
TEST_F(TranslatorTest, StringsFilesInUtf8AreConvertedOrRefused) {
    ASSERT_EQ(Run({"export-text", "demo.fls", "t.txt"}).status, 0);
    std::string text = Read("t.txt");
    const std::string menu = "\tFran\tMenu\r\n";
    ASSERT_NE(text.find(menu), std::string::npos);
    text.replace(text.find(menu), menu.size(), "\tFran\tM\xC3\xA9nu\r\n");
    // The line is looked up before the edited text is written, since LineOf reads the file on disk
    // and this still holds the plain "Menu".
    const std::string line = std::to_string(LineOf("t.txt", menu));
    Write("t.txt", text);
    // Without a mark the bytes C3 A9 could be one UTF-8 character or two Latin-1 ones, so the
    // import refuses and names the option for each reading.
    KelmanResult r = Run({"import-text", "demo.fls", "t.txt", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "t.txt:" + line +
                         ": \"\xC3\xA9\" is UTF-8 here (bytes C3 A9): the import stores 2 bytes; "
                         "write \\xE9 for it\n"
                         "TEXT chunk was NOT imported! demo.fls: 1 mistake:\nt.txt:" +
                         line +
                         ": \"\xC3\xA9\" is UTF-8 here (bytes C3 A9): --encoding utf-8 converts "
                         "the file to single bytes, --encoding latin1 takes its bytes as they "
                         "are\n");
    for (const char* encoding : {"utf-8", "latin1"}) {
        SCOPED_TRACE(encoding);
        r = Run({"import-text", "demo.fls", "t.txt", "--encoding", encoding, "-o", "x.fls"});
        EXPECT_EQ(r.status, 0) << r.err;
        // As utf-8 the two bytes become one é. As latin1 they stay two characters, U+00C3 and
        // U+00A9, which diff prints in UTF-8 as C3 83 and C2 A9.
        EXPECT_NE(Run({"diff", "demo.fls", "x.fls"})
                      .out.find(encoding == std::string("utf-8") ? "-> \"M\xC3\xA9nu\""
                                                                 : "-> \"M\xC3\x83\xC2\xA9nu\""),
                  std::string::npos);
    }
    // With a mark: converted without a word from the import, every string kept.
    Write("t.txt", "\xEF\xBB\xBF" + text);
    r = Run({"import-text", "demo.fls", "t.txt", "-o", "x.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run({"diff", "demo.fls", "x.fls"});
    EXPECT_NE(r.out.find("-> \"M\xC3\xA9nu\""), std::string::npos) << r.out;
    // The mark sits right before the first line, so a mark taken as text would have cost language
    // 1 a string; its absence from the diff shows that nothing there changed.
    EXPECT_EQ(r.out.find("language 1"), std::string::npos) << r.out;
    // 5 counts bytes, not characters: M, the two bytes of é, n and u. The euro sign put in its
    // place has no single-byte form, so even a marked file must be refused.
    text.replace(text.find("M\xC3\xA9nu"), 5, "M\xE2\x82\xACnu");
    Write("t.txt", "\xEF\xBB\xBF" + text);
    r = Run({"import-text", "demo.fls", "t.txt", "-o", "x.fls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("t.txt:" + line + ": character \xE2\x82\xAC (U+20AC) has no single-byte form\n"),
        std::string::npos)
        << r.err;
}

TEST_F(TranslatorTest, DiffInUtf8AndStaleChecksumsSaidAloud) {
    Write("t.csv", "index,Fran\r\n13,Heure d'\xC3\xA9t\xC3\xA9\r\n");
    // Neither -o nor --update-crcs is given: the edit goes into demo.fls itself and leaves its
    // checksum out of date, which the import reports while still ending with 0.
    KelmanResult r = Run({"import-csv", "demo.fls", "t.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "the image checksum is now stale: kelman update-crcs demo.fls\n");
    r = Run({"verify", "demo.fls"});
    // For verify the stale checksum is a failure, though for the import it was only a notice; both
    // name the command that mends it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "the image checksum is stale: kelman update-crcs demo.fls\n");
    // demo.fls was changed in place, so the demo is made once more under another name to have
    // something to compare it with.
    ASSERT_EQ(Run({"demo", "orig.fls"}).status, 0);
    r = Run({"diff", "orig.fls", "demo.fls"});
    EXPECT_NE(r.out.find(" -> \"Heure d'\xC3\xA9t\xC3\xA9\"\n"), std::string::npos) << r.out;
    auto j = nlohmann::json::parse(Run({"diff", "orig.fls", "demo.fls", "--json"}).out);
    // Only one string of one language differs, so it is the first entry of each list. The image
    // holds é as a single byte; diff has to convert it, as JSON text must be UTF-8.
    EXPECT_EQ(j["chunks"][0]["languages"][0]["strings"][0]["b"], "Heure d'\xC3\xA9t\xC3\xA9");
}

} // namespace
