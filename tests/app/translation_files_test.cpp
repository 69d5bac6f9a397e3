// Translation files of the TEXT chunk: PO and CSV export and import, round
// trips byte for byte, the forms gettext tools write, and every refusal with
// its line, checked with the real msgfmt, msgcat and msgfilter where present.

#include "app/translation_files.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "app/demo_image.h"
#include "base/path.h"
#include "base/stream.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

// Odd cases in one chunk: empty strings, a 255-byte string, backslashes,
// control bytes, a zero byte, high bytes, line breaks at either end, two
// languages of one name, a language with fewer strings and one with none.
const std::vector<test::Language> kOddLanguages = {
    {1,
     "Engl",
     0x00000001,
     {"", std::string(255, 'x'), "back\\slash \\x41",
      std::string("\x01\x07\t\r\x1B\x7F\x08\x0B\x0C"), "caf\xE9 \xFF\x80\x9F",
      std::string("nul\0byte", 8), "\nleading", "trailing\n", "quote \"q\" 'a'", "a\nb\nc",
      "Menu"}},
    {2,
     "Deut",
     0x0000001F,
     {"leer", "", "Schr\xE4g\\strich", "Steuer", "Caf\xE9", "Null", "kein Umbruch", "auch nicht",
      "\"Zitat\"", "x\ny", "Men\xFC"}},
    {3, "Engl", 0x80000000, {"dup"}},
    {4, "K/t", 0xFFFFFFFF, {}},
};

// An empty result stands for a chunk that could not be rebuilt, so a bad language list shows up as
// a failed comparison or load in the calling test rather than as a null dereference here.
Bytes TextChunkBytes(const std::vector<test::Language>& languages) {
    auto chunk = test::RebuiltTextChunk(languages);
    return chunk ? test::SegmentBytes(*chunk) : Bytes{};
}

// RawChunk takes the finished TEXT segment with its own header, while Chunk is given name, version
// and body. The ABCD chunk behind the TEXT chunk is there for the whole-image comparisons: an
// import that moved or damaged what follows the strings would change these bytes.
Bytes OddImage() {
    return test::ImageBuilder()
        .Mcu(65536, 3)
        .RawChunk(TextChunkBytes(kOddLanguages))
        .Chunk("ABCD", "1", test::PseudoRandomBytes(24, 8))
        .End()
        .WithValidImageChecksum()
        .Build();
}

// Returns void because ASSERT_TRUE needs it. A failed load therefore leaves only this helper and
// the calling test runs on with an unloaded document. The position is set back to the start since
// writing leaves it behind the last byte.
void Load(CkelNokiaFlash& doc, const Bytes& image) {
    base::MemFile file;
    file.Write(image.data(), image.size());
    file.SeekToBegin();
    ASSERT_TRUE(doc.LoadImage(file));
}

// Comparing the whole written image, not just the strings, makes a test notice changes to headers,
// checksums and neighbouring chunks as well.
Bytes ImageBytes(const CkelNokiaFlash& doc) {
    base::MemFile out;
    EXPECT_TRUE(doc.WriteImage(out));
    return Bytes(out.Data(), out.Data() + out.GetLength());
}

// Without a TEXT chunk this records a failure and still returns an empty list, so a test that
// indexes the result should first check that it is not empty.
std::vector<TextLanguage> LanguagesOf(const CkelNokiaFlash& doc) {
    CkelNokiaFlash_Chunk_Text* chunk = nullptr;
    EXPECT_TRUE(FindTextChunk(doc, chunk).Ok());
    return chunk ? ReadTextLanguages(*chunk) : std::vector<TextLanguage>{};
}

const CkelNokiaFlash_Chunk* TextChunk(const CkelNokiaFlash& doc) {
    return doc.FindChunk("TEXT");
}

// Each tool is asked for its version and only exit status 0 counts as present. The && stops at the
// first one that fails, and all three are needed because the gettext test uses each of them.
bool HaveGettextTools() {
    return std::system("msgfmt --version >/dev/null 2>&1") == 0 &&
           std::system("msgcat --version >/dev/null 2>&1") == 0 &&
           std::system("msgfilter --version >/dev/null 2>&1") == 0;
}

// Gives back what std::system returns. Callers compare it with 0 only, since the meaning of other
// values depends on the platform.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// A fixed file name and time, so what the exports are given does not depend on when the tests run.
const PoExportInfo kInfo{"phone.fls", "2024-05-01 12:00+0000"};

// GoogleTest builds a new fixture object for each TEST_F, so every test has its own directory and
// names such as Engl.po or t.csv cannot meet those of another test. Within one test a second
// export to the same name does replace the first.
class TranslationFilesTest : public ::testing::Test {
protected:
    // The returned paths are worked out from PoFileNames on the same language list, in its order,
    // so entry i is the file of the language at position i; tests rely on this when they edit
    // po[0] and po[1]. The document must have a TEXT chunk, as the pointer is used unchecked.
    std::vector<std::string> ExportPo(const CkelNokiaFlash& doc, const std::string& source = "") {
        base::Result r = ExportPoFiles(doc, dir.Path(), source, kInfo);
        EXPECT_TRUE(r.Ok()) << r.Cause();
        std::vector<std::string> paths;
        for (const std::string& name : PoFileNames(ReadTextLanguages(*doc.GetTextChunk())))
            paths.push_back(dir.File(name));
        return paths;
    }

    test::TempDir dir;
};

// Exports and imports each document through PO and then through CSV, with no edit in between. Both
// imports act on the same document, so the final comparison covers the two formats together; the
// demo stands for ordinary strings and the odd image for the difficult ones.
TEST_F(TranslationFilesTest, ExportThenImportGivesTheImageByteForByte) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    CkelNokiaFlash odd;
    Load(odd, OddImage());
    for (CkelNokiaFlash* doc : {&demo, &odd}) {
        const Bytes before = ImageBytes(*doc);
        const std::vector<TextLanguage> languages = LanguagesOf(*doc);
        ASSERT_FALSE(languages.empty());
        // Cleared first, so that a flag set afterwards can only come from the round trips. An
        // import that writes back equal strings must leave it clear, which the check at the end of
        // the loop relies on.
        doc->SetModifiedFlag(false);

        std::vector<std::string> po = ExportPo(*doc);
        ASSERT_EQ(po.size(), languages.size());
        base::Result r = ImportPoFiles(*doc, po);
        EXPECT_TRUE(r.Ok()) << r.Cause();

        ASSERT_TRUE(ExportCsvFile(*doc, dir.File("t.csv")).Ok());
        r = ImportCsvFile(*doc, dir.File("t.csv"));
        EXPECT_TRUE(r.Ok()) << r.Cause();

        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(ImageBytes(*doc), before);
    }
}

// An edit sets its string and nothing else, and the chunk is what Rebuild
// makes of the language list with that string changed.
TEST_F(TranslationFilesTest, AnEditRebuildsTheChunkAsTheTextImportDoes) {
    std::vector<test::Language> edited = kOddLanguages;
    // The literal is split because a hex escape in C++ takes as many hex digits as follow it:
    // "\xDFe" would be read as one escape. The stored string is S, t, r, a, 0xDF, e, a space, a
    // backslash, a space and byte 0x01.
    edited[1].strings[3] = "Stra\xDF"
                           "e \\ \x01";
    edited[0].strings[0] = "was empty";
    // The expected bytes come from building the edited list from scratch, so the imports have to
    // match a fresh build in padding, lengths and checksum, not only in the strings.
    const Bytes expected = TextChunkBytes(edited);

    CkelNokiaFlash doc;
    Load(doc, OddImage());
    std::vector<TextLanguage> languages = LanguagesOf(doc);
    std::string po = MakePoText(languages, 1, 0, kInfo);
    // The msgid is English string 3 as the exporter escapes it: bytes with a letter escape use it
    // (0x07 is \a, 0x0B is \v), the others three octal digits, so 0x01 is \001, 0x1B is \033 and
    // 0x7F is \177. If the exporter's escaping changes, this text must change with it.
    const std::string old = "msgctxt \"3\"\nmsgid \"\\001\\a\\t\\r\\033\\177\\b\\v\\f\"\nmsgstr "
                            "\"Steuer\"\n";
    // Stops here if the entry is not found, because std::string::replace throws when it is given
    // npos as position.
    ASSERT_NE(po.find(old), std::string::npos) << po;
    po.replace(po.find(old), old.size(),
               "msgctxt \"3\"\nmsgid \"\\001\\a\\t\\r\\033\\177\\b\\v\\f\"\nmsgstr "
               "\"\"\n\"Stra\xC3\x9F\"\n\"e \\\\ \\x01\"\n");
    test::WriteText(dir.File("Deut.po"), po);
    // A table with one column and one row, so all other strings must stay as they are. Two
    // languages are named "Engl"; a single column of that name belongs to the first of them.
    std::string csv = "index,Engl\r\n0,was empty\r\n";
    test::WriteText(dir.File("t.csv"), csv);

    ASSERT_TRUE(ImportPoFiles(doc, {dir.File("Deut.po")}).Ok());
    // Runs on the document the PO import has already changed. The expected chunk holds both edits,
    // so the second import has to start from the current strings and not undo the first.
    base::Result r = ImportCsvFile(doc, dir.File("t.csv"));
    ASSERT_TRUE(r.Ok()) << r.Cause();
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(test::SegmentBytes(*TextChunk(doc)), expected);
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*TextChunk(doc)));
}

// All languages here have number 1, so the suffixes can only come from the position. A name
// clashes when it equals an earlier one without regard to case: "engl" in third place gives
// engl.3.po. Clashes are judged after characters are replaced: "K/t" already took K_t.po, so the
// real "K_t" in seventh place becomes K_t.7.po. The dot in "a.b" is replaced too, and an empty
// name gives unnamed.po.
TEST_F(TranslationFilesTest, PoFilesAreNamedAfterTheirLanguageWithoutClashes) {
    std::vector<TextLanguage> languages;
    for (const char* name : {"Engl", "Deut", "engl", "K/t", "", "Engl", "K_t", "a.b"})
        languages.push_back({1, name, 0, {}});
    EXPECT_EQ(PoFileNames(languages),
              (std::vector<std::string>{"Engl.po", "Deut.po", "engl.3.po", "K_t.po", "unnamed.po",
                                        "Engl.6.po", "K_t.7.po", "a_b.po"}));
}

TEST_F(TranslationFilesTest, TheSourceLanguageGivesTheMsgids) {
    CkelNokiaFlash doc;
    Load(doc, OddImage());
    std::vector<TextLanguage> languages = LanguagesOf(doc);
    // FindLanguage accepts a name or a number and gives a position counted from 0: "Deut" is
    // position 1, and "3" is the language numbered 3, at position 2. The number is the way to
    // reach the second "Engl", which its name alone does not single out.
    size_t source = 0;
    ASSERT_TRUE(FindLanguage(languages, "Deut", source).Ok());
    EXPECT_EQ(source, 1u);
    ASSERT_TRUE(FindLanguage(languages, "3", source).Ok());
    EXPECT_EQ(source, 2u);
    base::Result missing = FindLanguage(languages, "Ital", source);
    EXPECT_EQ(missing.Cause(), "no language is named or numbered \"Ital\" (the image has 1 "
                               "\"Engl\", 2 \"Deut\", 3 \"Engl\", 4 \"K/t\")");

    // English strings against the one-string language 3: msgids it lacks.
    const std::string po = MakePoText(languages, 0, 2, kInfo);
    EXPECT_NE(po.find("msgctxt \"0\"\nmsgid \"dup\"\nmsgstr \"\"\n"), std::string::npos);
    EXPECT_NE(po.find("#. the source language has no string at this index\nmsgctxt \"1\"\nmsgid "
                      "\"<none>\"\n"),
              std::string::npos);
    // German against English: an empty source string, and line breaks that differ.
    const std::string de = MakePoText(languages, 1, 0, kInfo);
    EXPECT_NE(de.find("#. the source string is empty\nmsgctxt \"0\"\nmsgid \"<empty>\"\nmsgstr "
                      "\"leer\"\n"),
              std::string::npos);
    // English string 6 begins with a line break and the German one does not. msgfmt --check
    // rejects a pair where only one side begins with \n, but it passes over fuzzy entries, so the
    // flag lets such a file through the check. The importer in turn leaves fuzzy entries alone.
    EXPECT_NE(de.find("#, fuzzy\nmsgctxt \"6\"\nmsgid \"\"\n\"\\n\"\n\"leading\"\nmsgstr \"kein "
                      "Umbruch\"\n"),
              std::string::npos)
        << de;
    // Position 1 is written with its own number 2, and the flags 0x1F are padded to eight hex
    // digits.
    EXPECT_NE(de.find("\"X-KEL-Language: 2\\n\"\n\"X-KEL-Language-Name: Deut\\n\"\n"
                      "\"X-KEL-Language-Flags: 0x0000001F\\n\"\n"),
              std::string::npos);
}

// A PO file of language 1 "Engl" with three strings a, b, c, and entries after the header.
std::string PoFile(const std::string& entries, const std::string& language = "1",
                   const std::string& charset = "UTF-8") {
    return "# a translator's comment\n"
           "msgid \"\"\n"
           "msgstr \"\"\n"
           "\"Content-Type: text/plain; charset=" +
           charset +
           "\\n\"\n"
           "\"X-KEL-Language: " +
           language + "\\n\"\n\"X-KEL-Language-Name: Engl\\n\"\n\n" + entries;
}

// The second language makes a wrong choice visible: PoFile names language 1, which must come back
// as position 0, and only that language has three strings.
const std::vector<TextLanguage> kAbc = {{1, "Engl", 0, {"a", "b", "c"}}, {2, "Deut", 0, {"d"}}};

TEST_F(TranslationFilesTest, ReadsWhatGettextToolsWrite) {
    struct Case {
        const char* name;
        std::string entries;
        std::vector<std::pair<size_t, std::string>> changes;
    };
    // The explicit lengths matter where a zero byte occurs, as a plain literal would end there. In
    // the "escapes" case \101 is octal for A and \x42 is B, and with nine single escapes and the
    // final \0 that makes 12 bytes. U+2400, the bytes E2 90 80, stands for a zero byte. Escapes
    // are resolved before the charset is converted, so \xC3\xA9 gives the one byte 0xE9.
    const std::vector<Case> cases = {
        {"one line", "msgctxt \"1\"\nmsgid \"b\"\nmsgstr \"B\"\n", {{1, "B"}}},
        {"continued lines",
         "msgctxt \"0\"\nmsgid \"\"\n\"a\"\nmsgstr \"\"\n\"Zei\"\n\"le\\n\"\n",
         {{0, "Zeile\n"}}},
        {"escapes",
         "msgctxt \"2\"\nmsgid \"c\"\nmsgstr \"\\n\\t\\\"\\\\\\r\\a\\b\\f\\v\\101\\x42\\0\"\n",
         {{2, std::string("\n\t\"\\\r\a\b\f\vAB\0", 12)}}},
        {"Latin-1 and the zero symbol",
         "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\xC3\xA9\xE2\x90\x80\"\n",
         {{0, std::string("\xE9\0", 2)}}},
        {"escaped UTF-8 bytes",
         "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\\xC3\\xA9\"\n",
         {{0, "\xE9"}}},
        {"raw control bytes as msgcat writes them",
         "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\x01\x7F\"\n",
         {{0, "\x01\x7F"}}},
        {"fuzzy, empty and obsolete entries change nothing",
         "#, c-format, fuzzy\nmsgctxt \"0\"\nmsgid \"a\"\nmsgstr \"A\"\n\n"
         "msgctxt \"1\"\nmsgid \"b\"\nmsgstr \"\"\n\n"
         "#~ msgctxt \"2\"\n#~ msgid \"c\"\n#~ msgstr \"C\"\n",
         {}},
        {"comments of every kind",
         "#. extracted\n#: ref:1\n#| msgid \"old\"\n# note\nmsgctxt "
         "\"2\"\nmsgid \"c\"\nmsgstr \"C\"\n",
         {{2, "C"}}},
        {"CR LF line ends and blanks",
         "msgctxt  \"1\"\r\n  msgid \"b\"\r\nmsgstr \"B\"  \r\n",
         {{1, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextChange> changes;
        // No position in kAbc is 9, so the later check for 0 proves that the reader set the value.
        size_t language = 9;
        base::Result r = ReadPoChanges(PoFile(c.entries), kAbc, changes, language);
        ASSERT_TRUE(r.Ok()) << r.Cause();
        EXPECT_EQ(language, 0u);
        std::vector<std::pair<size_t, std::string>> got;
        for (const TextChange& change : changes)
            got.emplace_back(change.index, change.bytes);
        EXPECT_EQ(got, c.changes);
    }
    // Under ISO-8859-1 the lone byte 0xE9 is a whole character and is taken as it is. The same
    // byte in a file that declares UTF-8 is refused as invalid, which
    // RefusesWithTheLineAndTheCause checks.
    std::vector<TextChange> changes;
    size_t language = 9;
    ASSERT_TRUE(
        ReadPoChanges(PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\xE9\"\n", "1", "ISO-8859-1"),
                      kAbc, changes, language)
            .Ok());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].bytes, "\xE9");
}

// Every byte, at every place of a long run of plain text, is written as the
// escape or the UTF-8 it stands for and read back as itself; the file holds
// no control byte but its line ends.
TEST_F(TranslationFilesTest, EveryByteAtEveryPlaceOfARunRoundTrips) {
    // Builds one string for each of the 256 byte values at each of the places 0, 3, 6, 9, 12 and
    // 15, which makes 1536 strings per language. The places end well before the last character, so
    // setting text.back() never overwrites the byte under test.
    std::vector<TextLanguage> languages = {{1, "Engl", 0, {}}, {2, "Deut", 0, {}}};
    for (int byte = 0; byte < 256; ++byte)
        for (size_t at = 0; at < 17; at += 3) {
            std::string text(24, 'p');
            text[at] = static_cast<char>(byte);
            if (byte == '\n')
                text.back() = 'q'; // an inner line break, written over several lines
            languages[1].strings.push_back(text);
            // The source string differs from the translation in its last character only. Both have
            // the tested byte at the same place, so a line break at the start is on both sides and
            // the entry is not marked fuzzy; a fuzzy entry would be skipped and the count of
            // changes below would fall short.
            text.back() = 'i';
            languages[0].strings.push_back(text);
        }
    const std::string po = MakePoText(languages, 1, 0, {"x.fls", "2027-01-01 00:00+0000"});
    // The cast is needed because char may be signed, and bytes from 0x80 up would then be negative
    // and seem to be control bytes.
    for (char c : po)
        ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
    TranslationRead read = ReadPoFile(po, languages);
    // The streamed part of a GoogleTest assertion is evaluated only when it fails, so
    // errors.front() is not called on an empty list. Other checks in this file use the same form.
    ASSERT_TRUE(read.errors.empty()) << read.errors.front().line << read.errors.front().text;
    EXPECT_TRUE(read.mismatches.empty());
    ASSERT_EQ(read.changes.size(), languages[1].strings.size());
    for (const TextChange& change : read.changes)
        EXPECT_EQ(change.bytes, languages[1].strings[change.index]) << change.index;
}

// A file reads the same wherever its header stands and whichever part of it
// names the language: the findings of each kind in the order of the file.
TEST_F(TranslationFilesTest, APoFileReadsTheSameWhereverItsHeaderStands) {
    const std::vector<TextLanguage> languages = {{1, "Engl", 0, {"a", "b", "c"}},
                                                 {2, "Deut", 0, {"d", "e", "f"}}};
    const std::string first = "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"A2\"\n\n";
    // One entry or line for each kind of finding: a msgid that differs from the image's source, a
    // fuzzy entry, a second use of index 0 whose text is also a msgcat conflict marker, and an
    // unknown keyword on the last line.
    const std::string rest = "msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"B2\"\n\n"
                             "#, fuzzy\nmsgctxt \"2\"\nmsgid \"c\"\nmsgstr \"C2\"\n\n"
                             "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"#-#-#-#-#  x.po  #-#-#-#-#\"\n"
                             "# end\nbogus \"x\"\n";
    const std::string fields = "\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    const std::string named = "\"X-KEL-Language: 2\\n\"\n\"X-KEL-Language-Name: Deut\\n\"\n";
    const std::string header = "msgid \"\"\nmsgstr \"\"\n" + fields + named + "\n";
    // The same entries with the header first, with one entry before the header, and with a header
    // that lacks the language fields, where a comment line names the language instead.
    const std::string layouts[] = {
        header + first + rest,
        first + header + rest,
        "msgid \"\"\nmsgstr \"\"\n" + fields + "\n# X-KEL-Language: 2, position 2, name Deut\n" +
            first + rest,
    };
    auto texts = [](const std::vector<TranslationFinding>& findings) {
        std::vector<std::string> out;
        for (const TranslationFinding& f : findings)
            out.push_back(f.text);
        return out;
    };
    const TranslationRead a = ReadPoFile(layouts[0], languages);
    using Findings = std::vector<std::pair<int, std::string>>;
    auto lined = [](const std::vector<TranslationFinding>& findings) {
        Findings out;
        for (const TranslationFinding& f : findings)
            out.emplace_back(f.line, f.text);
        return out;
    };
    EXPECT_EQ(lined(a.errors),
              (Findings{{24, "unknown keyword \"bogus\""},
                        {22, "a conflict marker #-#-#-#-# of msgcat: the file merges several; "
                             "import each language's file on its own"},
                        {20, "index 0 appears twice (first on line 7)"}}));
    EXPECT_EQ(lined(a.mismatches),
              (Findings{{12, "index 1: the image's source is \"b\", this file's is \"x\""}}));
    EXPECT_EQ(lined(a.skipped),
              (Findings{{15, "index 2 is fuzzy: the import leaves it as it is"}}));
    // Only the first entry becomes a change. Index 1 is held back by its differing msgid, index 2
    // by the fuzzy flag, and the repeated index 0 does not replace "A2".
    ASSERT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(a.language, 1u);
    for (const std::string& text : {layouts[1], layouts[2]}) {
        SCOPED_TRACE(text);
        const TranslationRead b = ReadPoFile(text, languages);
        EXPECT_EQ(texts(b.errors).size(), 3u);
        EXPECT_EQ(texts(b.errors)[0], texts(a.errors)[0]);
        EXPECT_EQ(texts(b.errors)[1], texts(a.errors)[1]);
        EXPECT_EQ(texts(b.mismatches), texts(a.mismatches));
        EXPECT_EQ(texts(b.skipped), texts(a.skipped));
        EXPECT_EQ(b.language, 1u);
        ASSERT_EQ(b.changes.size(), 1u);
        EXPECT_EQ(b.changes[0].bytes, "A2");
        EXPECT_EQ(b.changes[0].index, 0u);
    }
}

// The charsets the header declares, read through the system's converter:
// every text converted, each mistake said once with its line, and a set the
// system does not know said once for the whole file.
TEST_F(TranslationFilesTest, PoFilesInTheCharsetTheirHeaderDeclares) {
    // 0xE9 and 0xE8 mean the same two letters in each of the sets tried below and in Latin-1, so
    // the bytes come through the conversion unchanged.
    const std::string entries = "msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"caf\xE9\"\n"
                                "msgctxt \"1\"\nmsgid \"b\"\nmsgstr \"\xE8re\"\n";
    for (const char* charset : {"ISO-8859-1", "ISO-8859-15", "CP1252", "windows-1252", "latin1"}) {
        SCOPED_TRACE(charset);
        TranslationRead read = ReadPoFile(PoFile(entries, "1", charset), kAbc);
        ASSERT_TRUE(read.errors.empty()) << read.errors.front().text;
        ASSERT_EQ(read.changes.size(), 2u);
        EXPECT_EQ(read.changes[0].bytes, "caf\xE9");
        EXPECT_EQ(read.changes[1].bytes, "\xE8re");
    }
    // The euro sign of each set, which Latin-1 lacks: one finding of its line.
    for (const auto& [charset, euro] : std::vector<std::pair<std::string, std::string>>{
             {"ISO-8859-15", "\xA4"}, {"CP1252", "\x80"}}) {
        SCOPED_TRACE(charset);
        TranslationRead read = ReadPoFile(
            PoFile("msgctxt \"2\"\nmsgid \"c\"\nmsgstr \"" + euro + "\"\n" + entries, "1", charset),
            kAbc);
        ASSERT_EQ(read.errors.size(), 1u);
        EXPECT_EQ(read.errors[0].line, 10);
        EXPECT_EQ(read.errors[0].text, "character \xE2\x82\xAC (U+20AC) is not in Latin-1");
    }
    TranslationRead read = ReadPoFile(PoFile(entries + entries, "1", "X-NO-SUCH-SET"), kAbc);
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0].line, 3);
}

TEST_F(TranslationFilesTest, RefusesWithTheLineAndTheCause) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {PoFile("msgctxt \"3\"\nmsgid \"x\"\nmsgstr \"X\"\n"),
         "line 8: index 3, but language 1 \"Engl\" has 3 strings (0 to 2)"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\"\n\"ok\"\n\"\xE2\x82\xAC\"\n"),
         "line 12: character \xE2\x82\xAC (U+20AC) is not in Latin-1"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"" + std::string(256, 'y') + "\"\n"),
         "line 10: string of 256 bytes, at most 255"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\xE9\"\n"), "line 10: invalid UTF-8"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\\q\"\n"), "line 10: invalid escape \\q"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"open\n"),
         "line 10: a string without its closing quote"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"A\"\nmsgctxt \"0\"\nmsgid \"a\"\nmsgstr "
                "\"B\"\n"),
         "line 11: index 0 appears twice (first on line 8)"},
        {PoFile("msgid \"a\"\nmsgstr \"A\"\n"), "line 8: entry without an index (msgctxt)"},
        {PoFile("msgctxt \"x1\"\nmsgid \"a\"\nmsgstr \"A\"\n"),
         "line 8: index \"x1\" (msgctxt) is not a number"},
        {PoFile("msgctxt \"0\"\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"A\"\n"),
         "line 8: plural forms have no place in a TEXT chunk"},
        {PoFile("", "7"), "line 3: the header names language 7 \"Engl\", which the image does not "
                          "have"},
        {PoFile("", "1", "X-NO-SUCH-SET"),
         "line 3: charset X-NO-SUCH-SET is not known to this system's converter (msgconv "
         "--to-code=UTF-8 converts it)"},
        {"msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"A\"\n", "no header entry (msgid \"\")"},
        {PoFile("msgstr \"A\"\n"), "line 8: a second msgstr"},
        {"\x7F\x01"
         "ELF" +
             std::string(100, 'z') + "\n",
         "line 1: unknown keyword \"??ELF" + std::string(19, 'z') + "...\""},
    };
    for (const auto& [text, cause] : cases) {
        SCOPED_TRACE(cause);
        std::vector<TextChange> changes;
        size_t language = 0;
        base::Result r = ReadPoChanges(text, kAbc, changes, language);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.Cause(), cause);
        // A refused file hands over no changes at all, even where some of its entries were good,
        // as in the case of the repeated index.
        EXPECT_TRUE(changes.empty());
    }
}

// All files given to one import succeed or fail together: the good edit in the first must not
// reach the image when the second is refused. The document is compared once, after three different
// failures, so none of them may leave a trace.
TEST_F(TranslationFilesTest, AFailingImportLeavesTheImageAsItWas) {
    CkelNokiaFlash doc;
    Load(doc, OddImage());
    const Bytes before = ImageBytes(doc);
    std::vector<std::string> po = ExportPo(doc);
    // One good edit in the first file, a refusal in the second.
    std::string engl = test::ReadText(po[0]);
    // The 13 characters replaced are the whole of msgstr "Menu" with its quotes; the German entry
    // edited below has the same length.
    engl.replace(engl.find("msgstr \"Menu\""), 13, "msgstr \"Main menu\"");
    test::WriteText(po[0], engl);
    std::string deut = test::ReadText(po[1]);
    deut.replace(deut.find("msgstr \"leer\""), 13, "msgstr \"\xE2\x82\xAC\"");
    test::WriteText(po[1], deut);

    base::Result r = ImportPoFiles(doc, {po[0], po[1]});
    // rfind with position 0 tests whether the text starts with the given prefix. The rest of the
    // message, with its line number, is left open here.
    EXPECT_EQ(r.Cause().rfind("1 mistake:\n" + po[1] + ":", 0), 0u) << r.Cause();
    EXPECT_NE(r.Cause().find("(U+20AC) is not in Latin-1"), std::string::npos) << r.Cause();
    r = ImportPoFiles(doc, {po[0], po[0]});
    EXPECT_EQ(r.Cause(), "names the same language as " + po[0]);
    EXPECT_EQ(ImportPoFiles(doc, {dir.File("none.po")}).Path(), dir.File("none.po"));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(ImageBytes(doc), before);

    CkelNokiaFlash noText;
    Load(noText, test::ImageBuilder().Chunk("ABCD", "1", Bytes(8, 0)).End().Build());
    EXPECT_EQ(ImportPoFiles(noText, po).Cause(), "the image has no TEXT chunk");
    EXPECT_EQ(ExportCsvFile(noText, dir.File("x.csv")).Cause(), "the image has no TEXT chunk");
}

TEST_F(TranslationFilesTest, TheMergeHintNamesTheTemplateBesideTheFileAsTheSystemJoinsPaths) {
    // Files of an older image in a folder spelled with the system's own
    // separator (on Windows '\\', where "\\/" would be joined on).
    const std::string sep = test::kWindows ? "\\" : "/";
    // The space in the folder name makes quoting necessary, so the command in the hint is usable
    // only if every path in it passes through ShellWord.
    const std::string folder = dir.Path() + sep + "Mes textes" + sep + "po";
    ASSERT_EQ(test::MakeDir(dir.Path() + sep + "Mes textes"), 0);
    ASSERT_EQ(test::MakeDir(folder), 0);
    CkelNokiaFlash older;
    Load(older, OddImage());
    ASSERT_TRUE(ExportPoFiles(older, folder, "", kInfo).Ok());
    // With the last English string changed, the msgids exported from the older image no longer
    // match the newer one, and that mismatch is what makes the import refuse and offer the merge
    // command.
    std::vector<test::Language> changed = kOddLanguages;
    changed[0].strings.back() = "Main";
    CkelNokiaFlash newer;
    Load(newer, test::ImageBuilder()
                    .Mcu(65536, 3)
                    .RawChunk(TextChunkBytes(changed))
                    .End()
                    .WithValidImageChecksum()
                    .Build());
    // Nothing is written to this path; the document only carries it as its name. The template in
    // the hint takes the image's name with the ending .pot but the folder of the PO file. The
    // literal is split because the c after \xa9 would be read as a further hex digit.
    const std::string image = dir.File("T\xc3\xa9l\xc3\xa9 r\xc3\xa9"
                                       "cente.fls");
    newer.SetPathName(image, false);
    const std::string po = folder + sep + PoFileNames(LanguagesOf(older))[0];
    const base::Result r = ImportPoFiles(newer, {po});
    EXPECT_FALSE(r.Ok());
    const std::string pot = folder + sep +
                            "T\xc3\xa9l\xc3\xa9 r\xc3\xa9"
                            "cente.pot";
    EXPECT_NE(r.Cause().find("kelman export-pot " + base::ShellWord(image) + " " +
                             base::ShellWord(pot) + " && msgmerge -o " +
                             base::ShellWord(folder + sep + "Engl.merged.po") + " " +
                             base::ShellWord(po) + " " + base::ShellWord(pot) + ","),
              std::string::npos)
        << r.Cause();
    EXPECT_FALSE(newer.IsModified());
}

TEST_F(TranslationFilesTest, CsvTablesReadAsSpreadsheetsWriteThem) {
    const std::vector<TextLanguage> languages = {
        {1, "Engl", 0, {"a", "b", "c"}}, {2, "Deut", 0, {"d"}}, {3, "Engl", 0, {"e", "f"}}};
    // The rows run to the length of the longest language. "Deut" has one string, so its cells in
    // rows 1 and 2 are empty, which the reader takes as no change.
    EXPECT_EQ(MakeCsvText(languages), "index,Engl,Deut,Engl\r\n0,a,d,e\r\n1,b,,f\r\n2,c,,\r\n");

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::tuple<size_t, size_t, std::string>> changes; // language, index, bytes
    };
    // Changes come in the order of the table, row by row, not sorted by index. Columns of one name
    // go to the languages of that name in turn, so the second "Engl" column reaches position 2.
    // The row "2,," is accepted although "Deut" has no string 2, because an empty cell is not
    // looked up. A line break inside quotes keeps its CR LF.
    const std::vector<Case> cases = {
        {"quotes, commas, line breaks, a BOM and LF line ends",
         "\xEF\xBB\xBFindex,Engl\n1,\"x, \"\"y\"\"\r\nz\"\n2,\xC3\xA9\xE2\x90\x80\n",
         {{0, 1, "x, \"y\"\r\nz"}, {0, 2, std::string("\xE9\0", 2)}}},
        {"columns reordered, left out, and the second of a name",
         "index,Engl,Deut,Engl\r\n1,,,F\r\n0,A,D,\r\n",
         {{2, 1, "F"}, {0, 0, "A"}, {1, 0, "D"}}},
        {"empty cells, short rows and blank lines change nothing",
         "index,Deut,Engl\r\n\r\n0\r\n2,,\r\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextChange> changes;
        base::Result r = ReadCsvChanges(c.text, languages, changes);
        ASSERT_TRUE(r.Ok()) << r.Cause();
        std::vector<std::tuple<size_t, size_t, std::string>> got;
        for (const TextChange& change : changes)
            got.emplace_back(change.language, change.index, change.bytes);
        EXPECT_EQ(got, c.changes);
    }

    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"", "no header row"},
        {"nr,Engl\r\n", "line 1: the header row begins with \"nr\", not \"index\""},
        {"index,Ital\r\n",
         "line 1: column 2 \"Ital\" names no language of the image: --language N|NAME (and "
         "--name ABCD) imports such a column into that language, where it is the only one; "
         "--force leaves it out"},
        {"index,Deut,Deut\r\n", "line 1: column 3, \"Deut\", names no further language of the "
                                "image"},
        {"index,Deut\r\n0,a,b\r\n", "line 2: 3 cells, the header row has 2"},
        {"index,Deut\r\nx,a\r\n", "line 2: index \"x\" (first cell) is not a number"},
        {"index,Deut\r\n0,a\r\n0,b\r\n", "line 3: index 0 appears twice (first on line 2)"},
        {"index,Deut\r\n\"multi\nline\",x\r\n1,a\r\n",
         "line 2: index \"multi?line\" (first cell) is not a number"},
        {"index,Engl,Deut\r\n1,b,\"\nD\"\r\n",
         "line 2: index 1, but language 2 \"Deut\" has 1 string (0 to 0)"},
        {"index,Engl\r\n0,\"a\n\xE2\x82\xAC\"\r\n",
         "line 3: character \xE2\x82\xAC (U+20AC) is not in Latin-1"},
        {"index,Engl\r\n0," + std::string(256, 'y') + "\r\n",
         "line 2: string of 256 bytes, at most 255"},
        {"index,Engl\r\n0,\"open\r\n", "line 2: a quoted cell without its closing quote"},
        {"index,Engl\r\n0,\"a\"b\r\n", "line 2: text after the closing quote of a cell"},
        // A table that does not parse has that mistake alone, whatever its
        // header and its rows before it hold.
        {"index,Deut\r\nx,a\r\n0,\"open\r\n", "line 3: a quoted cell without its closing quote"},
        {"nr,Engl\r\n0,a\r\n0,\"open\r\n", "line 3: a quoted cell without its closing quote"},
    };
    for (const auto& [text, cause] : refusals) {
        SCOPED_TRACE(cause);
        std::vector<TextChange> changes;
        base::Result r = ReadCsvChanges(text, languages, changes);
        EXPECT_EQ(r.Cause(), cause);
        EXPECT_TRUE(changes.empty());
    }
}

// A column whose header names no language of the image: the one --language
// imports, or a refusal that names it and the options; --force leaves it out.
TEST_F(TranslationFilesTest, CsvColumnsOfNoLanguageAreImportedByNameOrRefused) {
    // The number 3 stands at position 1, so mixing up the two would show in the expected changes,
    // which hold positions.
    const std::vector<TextLanguage> languages = {{1, "Engl", 0, {"Menu", "Games"}},
                                                 {3, "Fran", 0, {"Menu", "Jeux"}}};
    const std::string renamed = "index,Engl,Ital\r\n0,Menu,Men\xC3\xB9\r\n1,Games,Giochi\r\n";
    const std::string two = "index,Engl,Ital,Notes\r\n0,Menu,Men\xC3\xB9,x\r\n";
    struct Case {
        const char* name;
        std::string text;
        TranslationReadOptions options;
        std::vector<std::pair<size_t, std::string>> changes; // language, bytes
        std::string error;                                   // the first, of line 1
        std::string note;
    };
    // Every filled cell is listed as a change, even where it equals the image's string, as "Menu"
    // for position 0 does. One column that cannot be placed withholds the changes of all columns
    // unless force is set; then only the columns without a language are dropped and a note names
    // them.
    const std::vector<Case> cases = {
        {"the one column of no language, into --language",
         renamed,
         {.language = "Fran"},
         {{0, "Menu"}, {1, "Men\xF9"}, {0, "Games"}, {1, "Giochi"}},
         "",
         ""},
        {"without --language",
         renamed,
         {},
         {},
         "column 3 \"Ital\" names no language of the image: --language N|NAME (and --name ABCD) "
         "imports such a column into that language, where it is the only one; --force leaves "
         "it out",
         ""},
        {"two such columns",
         two,
         {.language = "Fran"},
         {},
         "columns 3 \"Ital\", 4 \"Notes\" name no language of the image: --language imports a "
         "column only where it is the only such one; --force leaves them out",
         ""},
        {"--language of a language with its own column",
         "index,Fran,Ital\r\n0,Menu,Men\xC3\xB9\r\n",
         {.language = "Fran"},
         {},
         "column 3 \"Ital\" and column 2 would both go to language 3 \"Fran\" (--language)",
         ""},
        {"forced: left out as before",
         two,
         {.force = true},
         {{0, "Menu"}},
         "",
         "columns 3 \"Ital\", 4 \"Notes\" name no language of the image and were left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranslationRead read = ReadCsvFile(c.text, languages, c.options);
        std::vector<std::pair<size_t, std::string>> got;
        for (const TextChange& change : read.changes)
            got.emplace_back(change.language, change.bytes);
        EXPECT_EQ(got, c.changes);
        if (c.error.empty()) {
            EXPECT_TRUE(read.errors.empty()) << read.errors.front().text;
        } else {
            ASSERT_EQ(read.errors.size(), 1u);
            EXPECT_EQ(read.errors.front().line, 1);
            EXPECT_EQ(read.errors.front().text, c.error);
        }
        // With no note expected the list must be empty, so a stray note fails the case as well.
        EXPECT_EQ(read.notes,
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
}

// Cells as spreadsheets rewrite them when they read a cell as a value: each
// is refused with its line unless forced; texts that only look alike are not.
TEST_F(TranslationFilesTest, CsvCellsASpreadsheetRewroteAreFound) {
    struct Case {
        const char* before; // the image's string
        const char* cell;   // what the table holds
        bool rewritten;
    };
    // The rewritten cells are the forms a value takes once a program has read it as a number,
    // date, time, formula or truth value: lost leading or trailing zeros, grouped digits,
    // exponents, a date for 1/2 or 3-4. A cell counts only if it could come from the old string
    // that way; 13 for 12 is another number and so a translation.
    const std::vector<Case> cases = {
        {"0012", "12", true},
        {"007", "7", true},
        {"1/2", "01/02/27", true},
        {"1/2", "0.5", true},
        {"3-4", "2027-03-04", true},
        {"1.2", "01.02.2027", true},
        {"12:30", "12:30:00 PM", true},
        {"=1+1", "2", true},
        {"=A1", "#NAME?", true},
        {"1e5", "1.00E+05", true},
        {"123456789012", "1.23457E+11", true},
        {"1234567", "1,234,567", true},
        {"1.50", "1.5", true},
        {"true", "TRUE", true},
        {"False", "FALSE", true},
        // Translations, not rewrites.
        {"12", "13", false},
        {"Menu", "Men\xC3\xBC", false},
        {"1/2", "half", false},
        {"TRUE", "Vrai", false},
        {"12:30", "12h30", false},
        {"Version 2", "Version 2.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.cell);
        const std::vector<TextLanguage> languages = {{1, "Engl", 0, {"x", c.before}}};
        // The cell is quoted because one of the cases, 1,234,567, contains commas that would
        // otherwise split it into several cells.
        const std::string table = std::string("index,Engl\r\n1,\"") + c.cell + "\"\r\n";
        TranslationRead read = ReadCsvFile(table, languages);
        if (c.rewritten) {
            ASSERT_EQ(read.errors.size(), 1u);
            EXPECT_EQ(read.errors.front().line, 2);
            EXPECT_EQ(read.errors.front().text, std::string("index 1: \"") + c.before +
                                                    "\" may have been changed by a spreadsheet "
                                                    "into \"" +
                                                    c.cell + "\"");
            EXPECT_TRUE(read.changes.empty());
            // The same table read with force gives the change and no error, and the finding turns
            // into a note that counts the cells.
            read = ReadCsvFile(table, languages, {.force = true});
            EXPECT_TRUE(read.errors.empty());
            ASSERT_EQ(read.changes.size(), 1u);
            EXPECT_EQ(read.notes, std::vector<std::string>{"1 cell that a spreadsheet may have "
                                                           "changed was imported as it stands"});
        } else {
            EXPECT_TRUE(read.errors.empty()) << read.errors.front().text;
            EXPECT_EQ(read.changes.size(), 1u);
        }
    }
}

// The real gettext tools: every exported file passes msgfmt --check; files
// re-wrapped by msgcat or passed through msgfilter import back.
TEST_F(TranslationFilesTest, GettextToolsCheckAndEditTheExportedFiles) {
    KEL_SKIP_IN_BROWSER("no processes: gettext's tools cannot run on the page's files");
    if (!HaveGettextTools())
        GTEST_SKIP() << "msgfmt, msgcat or msgfilter missing (Debian package gettext)";
    CkelNokiaFlash odd;
    Load(odd, OddImage());
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));

    const Bytes oddBefore = ImageBytes(odd);
    std::vector<std::string> wrapped;
    std::vector<std::string> filtered;
    // The msgids come from "Deut" here, so the exported files also hold entries whose source
    // string is absent or empty, and msgfmt has to accept those too.
    for (const std::string& po : ExportPo(odd, "Deut")) {
        SCOPED_TRACE(po);
        EXPECT_EQ(Shell("msgfmt --check -o /dev/null '" + po + "' 2>/dev/null"), 0)
            << test::ReadText(po);
        // A width of 20 makes msgcat break most texts over continued lines. msgfilter with cat
        // hands every msgstr through unchanged but writes the file anew in its own layout. The
        // results get their own endings, so the exported file stays as it was.
        EXPECT_EQ(Shell("msgcat --width=20 -o '" + po + ".w' '" + po + "' 2>/dev/null"), 0);
        EXPECT_EQ(Shell("msgfilter -i '" + po + "' -o '" + po + ".f' cat 2>/dev/null"), 0);
        // Of a language without strings, whose file holds the header alone,
        // the tools write no file.
        if (po == dir.File("K_t.po"))
            continue;
        wrapped.push_back(po + ".w");
        filtered.push_back(po + ".f");
    }
    for (const auto& files : {wrapped, filtered}) {
        base::Result r = ImportPoFiles(odd, files);
        EXPECT_TRUE(r.Ok()) << r.Path() << ": " << r.Cause();
        EXPECT_EQ(ImageBytes(odd), oddBefore);
    }

    // sed changes the first 'a' of every msgstr, and of the header's lines too.
    std::vector<std::string> edited;
    // These exports go to the same directory and may replace files of the odd image, which is why
    // that image's imports are finished before this loop.
    for (const std::string& po : ExportPo(demo)) {
        EXPECT_EQ(Shell("msgfmt --check -o /dev/null '" + po + "' 2>/dev/null"), 0);
        // The filter also turns "X-KEL-Language" in the header into "X-KEL-Lbnguage", so the
        // import below can succeed only if the language is found without that field.
        EXPECT_EQ(Shell("msgfilter -i '" + po + "' -o '" + po + ".s' sed -e s/a/b/"), 0);
        edited.push_back(po + ".s");
    }
    // Read before the import, which changes the document. sed replaces the first a of each line,
    // this loop the first of the whole string; the two agree as long as no string of the demo has
    // an a on more than one of its lines.
    std::vector<TextLanguage> expected = LanguagesOf(demo);
    for (TextLanguage& l : expected)
        for (std::string& s : l.strings)
            if (size_t a = s.find('a'); a != std::string::npos)
                s[a] = 'b';
    base::Result r = ImportPoFiles(demo, edited);
    ASSERT_TRUE(r.Ok()) << r.Path() << ": " << r.Cause();
    std::vector<TextLanguage> got = LanguagesOf(demo);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].strings, expected[i].strings) << got[i].name;
}

} // namespace
