// kelman's translation commands as a process: PO and CSV round trips on the
// demo image, refusals that leave every file as it was, check-text and diff
// with their exit statuses.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/details_table.h"
#include "cli/run_kelman.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::KelmanResult;

// gtest builds a new fixture, and with it a new sandbox, for each test, so a test may overwrite
// demo.fls freely. The bytes kept in demo are the baseline that round trips and refusals are
// compared with.
class TranslateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without an image.
        ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
        demo = test::ReadFile(box.File("demo.fls"));
    }

    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    std::vector<std::string> Files(const std::string& folder = "") const {
        return test::FolderEntries(folder.empty() ? box.Work() : box.File(folder));
    }

    // Both streams are compared whole, so a stray warning or a message on the wrong stream fails
    // the test as surely as a wrong status does.
    void ExpectRun(const KelmanResult& r, int status, const std::string& out,
                   const std::string& err) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
    }

    test::KelmanSandbox box;
    Bytes demo;
};

TEST_F(TranslateTest, PoAndCsvRoundTripsGiveTheImageByteForByte) {
    ExpectRun(Run({"export-po", "demo.fls", "po"}), 0, "TEXT chunk was successfully exported!\n",
              "");
    EXPECT_EQ(Files("po"), (std::vector<std::string>{"Deut.po", "Engl.po", "Fran.po"}));
    // The result goes to po.fls through -o, so demo.fls stays as it was for the CSV trip and the
    // edit below.
    ExpectRun(
        Run({"import-po", "demo.fls", "po/Deut.po", "po/Engl.po", "po/Fran.po", "-o", "po.fls"}), 0,
        "TEXT chunk was successfully imported!\n", "");
    EXPECT_EQ(test::ReadFile(box.File("po.fls")), demo);

    ExpectRun(Run({"export-csv", "demo.fls", "t.csv"}), 0,
              "TEXT chunk was successfully exported!\n", "");
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means "starts with".
    EXPECT_EQ(test::ReadText(box.File("t.csv"))
                  .rfind("index,Engl,Deut,Fran\r\n0,Menu,Men\xC3\xBC,Menu\r\n1,Mess", 0),
              0u);
    ExpectRun(Run({"import-csv", "demo.fls", "t.csv", "-o", "csv.fls"}), 0,
              "TEXT chunk was successfully imported!\n", "");
    EXPECT_EQ(test::ReadFile(box.File("csv.fls")), demo);

    // An edit in place with the checksums brought up to date.
    std::string po = test::ReadText(box.File("po/Deut.po"));
    // 12 is the length of msgstr "Uhr" with its quotes: 6 + 1 + 5. Were the text absent, find
    // would give npos and replace would throw.
    po.replace(po.find("msgstr \"Uhr\""), 12, "msgstr \"Zeit\"");
    test::WriteText(box.File("po/Deut.po"), po);
    // Without -o the import writes into demo.fls itself. From here on csv.fls, just shown to equal
    // the original, stands in for it in the diff.
    ExpectRun(Run({"import-po", "demo.fls", "po/Deut.po", "--update-crcs"}), 0,
              "TEXT chunk was successfully imported!\n"
              "All CRC codes in the KEL section were updated ...\n",
              "");
    EXPECT_EQ(Run({"verify", "demo.fls"}).status, 0);
    KelmanResult diff = Run({"diff", "csv.fls", "demo.fls"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_NE(diff.out.find("\n    ~ language 2 \"Deut\": 33 strings\n"
                            "        ~ string 8: \"Uhr\" -> \"Zeit\"\n"),
              std::string::npos)
        << diff.out;
    EXPECT_TRUE(test::FolderEntries(box.Tmp()).empty());
}

TEST_F(TranslateTest, ARefusedImportChangesNoFile) {
    ASSERT_EQ(Run({"export-po", "demo.fls", "po"}).status, 0);
    std::string po = test::ReadText(box.File("po/Fran.po"));
    po.replace(po.find("msgstr \"Jeux\""), 13, "msgstr \"Jeux \xE2\x82\xAC\"");
    test::WriteText(box.File("po/Fran.po"), po);
    // Counting the newlines before the match and adding one gives the line number from 1, so the
    // expected message does not depend on how long the header is.
    const int line =
        static_cast<int>(std::count(po.begin(), po.begin() + po.find("Jeux \xE2"), '\n')) + 1;

    // Deut.po is still as exported; the one bad character in Fran.po must refuse both files, and
    // the checksum update with them.
    ExpectRun(Run({"import-po", "demo.fls", "po/Deut.po", "po/Fran.po", "--update-crcs"}), 1, "",
              "TEXT chunk was NOT imported! demo.fls: 1 mistake:\npo/Fran.po:" +
                  std::to_string(line) + ": character \xE2\x82\xAC (U+20AC) is not in Latin-1\n");
    test::WriteText(box.File("bad.csv"), "index,Engl\r\n99,x\r\n");
    ExpectRun(Run({"import-csv", "demo.fls", "bad.csv", "-o", "out.fls"}), 1, "",
              "TEXT chunk was NOT imported! demo.fls: 1 mistake:\nbad.csv:2: index 99, but "
              "language 1 \"Engl\" has 33 strings (0 to 32)\n");
    ExpectRun(Run({"export-po", "demo.fls", "po2", "--source", "Ital"}), 1, "",
              "TEXT chunk was NOT exported! po2: no language is named or numbered \"Ital\" (the "
              "image has 1 \"Engl\", 2 \"Deut\", 3 \"Fran\")\n");
    // bad.csv, written above, serves here as a folder argument that exists but is a plain file.
    ExpectRun(Run({"export-po", "demo.fls", "bad.csv"}), 1, "",
              "TEXT chunk was NOT exported! bad.csv: is not a folder\n");
    EXPECT_EQ(test::ReadFile(box.File("demo.fls")), demo);
    // The listing shows that neither out.fls nor po2 was left behind. It has to come before
    // notext.fls is written, which would add a name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"bad.csv", "demo.fls", "po"}));
    EXPECT_TRUE(test::FolderEntries(box.Tmp()).empty());

    test::WriteFile(box.File("notext.fls"),
                    test::ImageBuilder().Chunk("ABCD", "1", Bytes(8, 0)).End().Build());
    ExpectRun(Run({"export-po", "notext.fls", "po3"}), 1, "",
              "TEXT chunk was NOT exported! po3: the image has no TEXT chunk\n");
    EXPECT_FALSE(test::Exists(box.File("po3")));
}

TEST_F(TranslateTest, CheckTextReportsByLineAndExitsOneWithFindings) {
    ASSERT_EQ(Run({"export-text", "demo.fls", "lang.txt"}).status, 0);
    ExpectRun(Run({"check-text", "lang.txt"}), 0, "", "");

    std::string strings = test::ReadText(box.File("lang.txt"));
    strings.erase(0, strings.find("\r\n") + 2); // the first line
    test::WriteText(box.File("lang.txt"), strings);
    ExpectRun(Run({"check-text", "lang.txt"}), 1,
              "lang.txt:1: index 1 where its place gives 0: 1 line before it missing, so the "
              "import puts this string and the 31 after it in \"Engl\" 1 place early\n",
              "");
    // A file that cannot be read also ends with 1, as findings do; the stream tells them apart,
    // stdout for findings and stderr for this.
    ExpectRun(Run({"check-text", "none.txt"}), 1, "",
              "TEXT files were NOT checked! none.txt: file does not exist\n");
}

TEST_F(TranslateTest, DiffExitsZeroSameOneDifferentTwoTrouble) {
    ASSERT_EQ(Run({"remove-mcu", "demo.fls", "-o", "kel.fls"}).status, 0);
    // The demo holds a chunk of every kind in the registry's order, then one
    // of no kind and the end record.
    std::vector<std::string> chunks = DetailsChunkNames();
    chunks.insert(chunks.end(), {"ANIM", "DUMFILE"});
    std::string same = "--- demo.fls\n+++ demo.fls\n= MCU: 1048576 bytes\n";
    // Chunks are numbered from 0 in the order they lie in the image, and one line is expected for
    // each, the end record included.
    for (size_t i = 0; i < chunks.size(); ++i)
        same += "= chunk " + std::to_string(i) + " " + chunks[i] + "\n";
    ExpectRun(Run({"diff", "demo.fls", "demo.fls"}), 0, same, "");
    KelmanResult r = Run({"diff", "demo.fls", "kel.fls", "--json"});
    EXPECT_EQ(r.status, 1);
    // parse throws on anything that is not JSON, so this also checks that no other text was mixed
    // into stdout.
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["same"], false);
    // kel.fls has no MCU part, so its length is 0 and each of the 1048576 bytes on the other side
    // counts as differing, while the chunks stay the same.
    EXPECT_EQ(j["mcu"]["differing"], 1048576);
    EXPECT_EQ(j["mcu"]["bLength"], 0);
    EXPECT_EQ(j["chunks"].size(), chunks.size());
    EXPECT_EQ(j["chunks"][0]["state"], "same");

    ExpectRun(Run({"diff", "demo.fls", "none.fls"}), 2, "",
              "Failed to open document. none.fls: file does not exist\n");
    // One image instead of two counts as trouble as well, so it cannot be mistaken for status 1, a
    // difference.
    EXPECT_EQ(Run({"diff", "demo.fls"}).status, 2);
}

TEST_F(TranslateTest, HelpDescribesTheNewCommands) {
    KelmanResult top = Run({"--help"});
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"export-po", {"IMAGE", "FOLDER", "--source", "msgctxt", "<empty>", "Engl.3.po"}},
        {"import-po", {"IMAGE", "FILE.po", "-o", "--update-crcs", "fuzzy"}},
        {"export-csv", {"IMAGE", "FILE.csv", "empty cells"}},
        {"import-csv", {"IMAGE", "FILE.csv", "-o", "--update-crcs"}},
        {"check-text", {"TXT", "FILE:LINE", "1 findings"}},
        {"diff", {"A", "B", "--json", "chunks[]", "2 trouble", "+ only in B"}},
    };
    for (const auto& [name, words] : commands) {
        SCOPED_TRACE(name);
        // The two spaces before and the one after keep a short name such as diff from matching
        // inside a sentence or a longer word.
        EXPECT_NE(top.out.find("  " + name + " "), std::string::npos);
        KelmanResult r = Run({name, "--help"});
        EXPECT_EQ(r.status, 0);
        for (const std::string& word : words)
            EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
    }
    // For diff, status 1 means that the images differ, so its help must not describe 1 as a
    // failure.
    EXPECT_EQ(Run({"diff", "--help"}).out.find("1 failed"), std::string::npos);
}

} // namespace

namespace {

// A file that is no tone record is refused by add and import, naming it: put
// in the TONE chunk it would hide every later record from the walk.
TEST_F(TranslateTest, MelodyFilesThatAreNoToneRecordAreRefused) {
    test::WriteText(box.File("notes.txt"), "these are my notes, not a tone\n");
    ASSERT_EQ(Run({"export-tones", "demo.fls", "t"}).status, 0);
    // The text is 31 bytes long. Its bytes 4 to 7, "e ar", read as a big-endian number are
    // 0x65206172, which is the 1696620914 in the message.
    ExpectRun(Run({"add-tones", "demo.fls", "notes.txt"}), 1, "",
              "Melody files was NOT added! demo.fls: 1 mistake:\nnotes.txt: length field "
              "1696620914, file of 31 bytes\n");
    ExpectRun(Run({"add-tones", "demo.fls", "unreadable.000"}), 1, "",
              "Melody files was NOT added! unreadable.000: file does not exist\n");
    // An exported tone set with one file replaced by a text: the import fails too.
    const std::string first = test::FolderEntries(box.Work())[3];
    // The name was picked by its place in the folder listing; this stops the test before it
    // overwrites some other file, should the listing change.
    ASSERT_EQ(first.rfind("t.", 0), 0u) << first;
    test::WriteText(box.File(first), "these are my notes, not a tone\n");
    ExpectRun(Run({"import-tones", "demo.fls", first}), 1, "",
              "TONE chunk was NOT imported! demo.fls: 1 mistake:\n" + first +
                  ": length field 1696620914, file of 31 bytes\n");
    // None of the three refusals above was given -o, so a partial write would have landed in
    // demo.fls.
    EXPECT_EQ(test::ReadFile(box.File("demo.fls")), demo);
}

} // namespace
