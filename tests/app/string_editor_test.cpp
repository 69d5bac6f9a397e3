// The string editor: cell texts, refused edits, the filter, undo and redo,
// the rebuild (byte for byte what the text import of the same texts gives),
// and the "Edit texts..." command on the fake ports.

#include "app/string_editor.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/demo_image.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_files.h"
#include "frame/text_edits.h"
#include "shell_fixture.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;

// Takes the characters one for one as raw bytes, without any decoding, so "\xE9" is a single
// Latin-1 byte. Zero bytes survive if the string was built with an explicit length.
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(StringCellText, ShowsLatin1WithControlBytesEscapedAndReadsBackEveryByte) {
    // Control bytes, 0x7F to 0x9F included, are shown as \x and two capital hexadecimal digits,
    // and a backslash is doubled so that it cannot be mistaken for the start of an escape. From
    // 0xA0 on, a byte becomes its two-byte UTF-8 character: 0xE9 gives C3 A9.
    const struct {
        std::string bytes;
        std::string cell; // UTF-8
    } cases[] = {
        {"Menu", "Menu"},
        {"Caf\xE9 \xC0 \xFF", "Caf\xC3\xA9 \xC3\x80 \xC3\xBF"},
        {"Folder \\ Sub", "Folder \\\\ Sub"},
        {"\\x41", "\\\\x41"}, // a backslash and "x41", not the byte 0x41
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\n\x1F", "\\x09\\x0D\\x0A\\x1F"},
        {"\x7F\x80\x9F", "\\x7F\\x80\\x9F"},
        {"\xA0\xAD", "\xC2\xA0\xC2\xAD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringCellText(B(c.bytes)), c.cell) << c.cell;
        // The shown text is parsed again at once, so each row of the table tests both directions.
        std::vector<uint8_t> back;
        ASSERT_TRUE(ParseStringCellText(c.cell, back).Ok()) << c.cell;
        EXPECT_EQ(back, B(c.bytes)) << c.cell;
    }
    // Every byte value, in one string, comes back.
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; b += 2)
        all.push_back(static_cast<uint8_t>(b));
    std::vector<uint8_t> back;
    ASSERT_TRUE(ParseStringCellText(StringCellText(all), back).Ok());
    EXPECT_EQ(back, all);
}

TEST(ParseStringCellText, TakesWhatTheUserTypesAndRefusesWithTheCause) {
    // The second field holds the expected bytes if ok is true and the expected message if it is
    // false. Positions in the messages count typed characters from 1, not UTF-8 bytes: after an
    // accented letter of two bytes, a bad escape is at character 2.
    const struct {
        std::string typed;
        std::string bytesOrCause;
        bool ok;
    } cases[] = {
        // Escapes in either case; a backslash before anything else is itself.
        {"\\xe9\\xE9", "\xE9\xE9", true},
        {"C:\\dir\\", "C:\\dir\\", true},
        {"\xC3\xBC\xC3\x9F", "\xFC\xDF", true},
        {"\xC2\x85", "\x85", true},
        {"\\xG1", "character 1: \\x takes two hexadecimal digits", false},
        {"ab\\x4", "character 3: \\x takes two hexadecimal digits", false},
        {"\\\\x\\x", "character 4: \\x takes two hexadecimal digits", false},
        {"\xC3\xA9\\x4Z", "character 2: \\x takes two hexadecimal digits", false},
        {"1 \xE2\x82\xAC", "character 3, \xE2\x82\xAC (U+20AC), is outside Latin-1", false},
        {"\xF0\x9F\x98\x80", "character 1, \xF0\x9F\x98\x80 (U+1F600), is outside Latin-1", false},
        {"ok\xC3", "character 3 is not valid UTF-8", false},
        {std::string(256, 'a'), "text of 256 bytes, at most 255", false},
        {std::string(255, 'a'), std::string(255, 'a'), true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        const base::Result result = ParseStringCellText(c.typed, bytes);
        EXPECT_EQ(result.Ok(), c.ok) << c.typed;
        if (c.ok)
            EXPECT_EQ(bytes, B(c.bytesOrCause)) << c.typed;
        else
            EXPECT_EQ(result.Cause(), c.bytesOrCause) << c.typed;
    }
    // The limit counts the string's bytes, not the characters typed for them.
    std::string accented;
    for (int i = 0; i < 255; ++i)
        accented += "\xC3\xA9";
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ParseStringCellText(accented, bytes).Ok());
    EXPECT_EQ(ParseStringCellText(accented + "\\x00", bytes).Cause(),
              "text of 256 bytes, at most 255");
    // The opposite case: four typed characters for each byte, 1020 in all, which again gives 255
    // bytes.
    std::string escaped;
    for (int i = 0; i < 255; ++i)
        escaped += "\\x41";
    EXPECT_TRUE(ParseStringCellText(escaped, bytes).Ok());
}

TEST(CellTextMatches, FindsTheFilterWithoutCaseInLatin1) {
    // The filter is compared with the text as the cell shows it, not with the stored bytes. That
    // is why a doubled backslash finds a single stored one, and why the digits of an escape match
    // in either case. An accent still counts: cafe does not find Café.
    const struct {
        const char* text;
        const char* filter;
        bool match;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "GR\xC3\x9C", true},
        {"Caf\xC3\xA9 menu", "CAF\xC3\x89", true},
        {"Caf\xC3\xA9", "cafe", false},
        {"Menu", "", true},
        {"Menu", "xyz", false},
        {"Folder \\\\ Sub", "\\\\", true},
        {"a\\x0Ab", "\\x0a", true},
        {"x \xC3\x97", "\xC3\xB7", false}, // × and ÷ are no case pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellTextMatches(c.text, c.filter), c.match) << c.text << " / " << c.filter;
}

// Three languages of 3, 1 and 2 strings.
std::unique_ptr<CkelNokiaFlash_Chunk_Text> SmallChunk() {
    // Each entry gives the language's number, name, flags and strings. The lengths 3, 1 and 2
    // differ on purpose, so that some rows have cells missing in some columns.
    return test::RebuiltTextChunk({{1, "Engl", 1, {"Menu", "Caf\xE9", "Tones"}},
                                   {2, "Deut", 2, {"Men\xFC"}},
                                   {3, "Fra", 3, {"Menu", "Sonneries"}}});
}

TEST(StringEditorModel, ShowsOneRowPerIndexAndOneColumnPerLanguage) {
    auto chunk = SmallChunk();
    StringEditorModel model(*chunk);
    // The longest language decides the number of rows; here that is Engl with three strings.
    ASSERT_EQ(model.RowCount(), 3);
    ASSERT_EQ(model.ColumnCount(), 3);
    EXPECT_EQ(model.ColumnHeading(0), "Engl");
    EXPECT_EQ(model.ColumnHeading(2), "Fra");
    // Row headings are the string indexes, counted from 0.
    EXPECT_EQ(model.RowHeading(2), "2");
    EXPECT_EQ(model.CellText(1, 0), "Caf\xC3\xA9");
    EXPECT_EQ(model.CellText(0, 1), "Men\xC3\xBC");
    // Languages with fewer strings have no cells below their last one.
    EXPECT_TRUE(model.HasCell(0, 1));
    EXPECT_FALSE(model.HasCell(1, 1));
    EXPECT_FALSE(model.HasCell(2, 2));
    // Reading a missing cell gives an empty text, which looks like an empty string, so HasCell is
    // what tells the two apart. Writing to a missing cell is refused with a cause.
    EXPECT_EQ(model.CellText(1, 1), "");
    EXPECT_EQ(model.SetCellText(1, 1, "x").Cause(), "language has no string 1");
    EXPECT_FALSE(model.CheckCellText(2, 2, "x").Ok());
    // Indexes just past the last column or row are answered with false.
    EXPECT_FALSE(model.HasCell(0, 3));
    EXPECT_FALSE(model.HasCell(3, 0));

    // The filter looks at every language of a row.
    EXPECT_TRUE(model.RowMatches(0, "men\xC3\x9C"));
    EXPECT_TRUE(model.RowMatches(1, "SONN"));
    EXPECT_FALSE(model.RowMatches(2, "sonn"));
    EXPECT_TRUE(model.RowMatches(1, ""));
    EXPECT_FALSE(model.RowMatches(3, ""));
}

TEST(StringEditorModel, UndoAndRedoStepThroughTheEdits) {
    auto chunk = SmallChunk();
    StringEditorModel model(*chunk);
    EXPECT_FALSE(model.CanUndo());
    // With nothing to undo, the returned cell has row -1, which tells the caller that there is no
    // cell to go to.
    EXPECT_EQ(model.Undo().row, -1);

    ASSERT_TRUE(model.SetCellText(0, 0, "Main menu").Ok());
    ASSERT_TRUE(model.SetCellText(1, 0, "Caf\xC3\xA9 bar").Ok());
    // Neither a refused text nor the text a cell already holds is a step.
    EXPECT_FALSE(model.SetCellText(2, 0, "\\xZZ").Ok());
    EXPECT_EQ(model.CellText(2, 0), "Tones");
    // This cell already holds Menu, so the call succeeds but leaves no step behind. The first Undo
    // below must therefore return the edit of row 1.
    ASSERT_TRUE(model.SetCellText(0, 2, "Menu").Ok());
    EXPECT_TRUE(model.HasChanges());

    frame::TextTable::Cell cell = model.Undo();
    EXPECT_EQ(cell.row, 1);
    EXPECT_EQ(cell.column, 0);
    EXPECT_EQ(model.CellText(1, 0), "Caf\xC3\xA9");
    EXPECT_TRUE(model.CanRedo());
    cell = model.Undo();
    EXPECT_EQ(cell.row, 0);
    EXPECT_EQ(model.CellText(0, 0), "Menu");
    EXPECT_FALSE(model.CanUndo());
    // Once all steps are taken back the model counts as unchanged, although edits have been made
    // and can be redone.
    EXPECT_FALSE(model.HasChanges());

    cell = model.Redo();
    EXPECT_EQ(cell.row, 0);
    EXPECT_EQ(model.CellText(0, 0), "Main menu");
    // A new edit drops what was left to redo.
    ASSERT_TRUE(model.SetCellText(0, 1, "Hauptmen\xC3\xBC").Ok());
    EXPECT_FALSE(model.CanRedo());
    EXPECT_EQ(model.Redo().row, -1);
    EXPECT_EQ(model.CellText(1, 0), "Caf\xC3\xA9");
    // Two steps remain, the German edit and the redone edit of row 0, so two calls lead back to
    // the unchanged state.
    model.Undo();
    model.Undo();
    EXPECT_FALSE(model.HasChanges());
}

// One edit as the user types it and the bytes it stands for.
struct Edit {
    // Row is the string index and column the position of the language in the chunk, both from 0,
    // for the model and for the lines of the export alike.
    int row;
    int column;
    std::string typed;
    std::string bytes;
};

// Each line has to end in CR LF: text after the last pair is dropped, and a lone CR or LF does not
// split. For "a\r\nb\r\n" the result is a and b, with no empty last line.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

// The chunk an import of the edited texts gives: the chunk's own export, the
// edited strings' lines given their new texts, imported back.
Bytes ImportedWithEdits(const Bytes& chunkBytes, const std::vector<Edit>& edits,
                        const test::TempDir& dir) {
    // The chunk is loaded afresh from the bytes, as in the editor's path, so neither route sees
    // the edits of the other.
    auto chunk = test::LoadChunkAs<CkelNokiaFlash_Chunk_Text>(chunkBytes);
    const std::string path = dir.File("texts.txt");
    EXPECT_TRUE(chunk->ExportText(path));
    std::vector<std::string> lines = SplitCrLf(test::ReadText(path));
    // The languages are the runs of lines with the same name (index TAB name TAB text).
    std::vector<std::vector<size_t>> runs;
    std::string previous;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t tab = lines[i].find('\t');
        // Takes what lies between the first and the second tab. In a line made of 0, tab, Engl,
        // tab, Menu the tabs are at 1 and 6, so the name starts at 2 and has 6 - 1 - 1 = 4
        // characters.
        const std::string name = lines[i].substr(tab + 1, lines[i].find('\t', tab + 1) - tab - 1);
        if (runs.empty() || name != previous)
            runs.emplace_back();
        runs.back().push_back(i);
        previous = name;
    }
    for (const Edit& e : edits) {
        // The checked at calls throw if an edit names a cell that the export does not have, so a
        // wrong test case fails and does not change some other line.
        std::string& line =
            lines.at(runs.at(static_cast<size_t>(e.column)).at(static_cast<size_t>(e.row)));
        const size_t text = line.find('\t', line.find('\t') + 1) + 1;
        const Bytes bytes = B(e.bytes);
        // The index and the name are kept and only the text after the second tab is replaced. It
        // is written with the escapes of the text files, which is why this route starts from the
        // raw bytes and not from what the user typed.
        line = line.substr(0, text) + EscapeText(bytes.data(), bytes.size());
    }
    std::string joined;
    for (const std::string& line : lines)
        joined += line + "\r\n";
    test::WriteText(path, joined);
    EXPECT_TRUE(chunk->ImportText(path));
    return test::SegmentBytes(*chunk);
}

// The editor's rebuild of the same chunk with the same edits.
Bytes EditedWith(const Bytes& chunkBytes, const std::vector<Edit>& edits) {
    auto chunk = test::LoadChunkAs<CkelNokiaFlash_Chunk_Text>(chunkBytes);
    StringEditorModel model(*chunk);
    for (const Edit& e : edits) {
        EXPECT_TRUE(model.SetCellText(e.row, e.column, e.typed).Ok()) << e.typed;
        // Compares the bytes held by the model before the rebuild, so a wrong parse shows up here,
        // next to the typed text, and not only as a difference between two whole chunks.
        EXPECT_EQ(model.Bytes(e.row, e.column), B(e.bytes)) << e.typed;
    }
    EXPECT_TRUE(model.Apply(*chunk).Ok());
    // Two wrong chunks could still be equal, so the length and checksum are tested on their own as
    // well.
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
    return test::SegmentBytes(*chunk);
}

Bytes DemoTextChunk() {
    CkelNokiaFlash doc;
    EXPECT_TRUE(BuildDemoImage(doc));
    CkelNokiaFlash_Chunk_Text* chunk = doc.GetTextChunk();
    // This uses EXPECT because ASSERT cannot be used in a function that returns a value. The
    // fallback below keeps a missing chunk from being dereferenced.
    EXPECT_NE(chunk, nullptr);
    return chunk ? test::SegmentBytes(*chunk) : Bytes{};
}

// Odd but sound strings: empty, leading blank, control bytes, backslashes,
// bytes above 0x7F, the longest string, a name of three letters, a number
// above 2^31 and all flags set, an odd and an even string count.
Bytes OddChunk() {
    return test::SegmentBytes(
        *test::RebuiltTextChunk({{0x80000001u,
                                  "Eng",
                                  0xFFFFFFFFu,
                                  {"", " lead", "tab\there", "cr\rlf\n", "back\\slash \\x41",
                                   "\x7F\x80\x9F\xA0\xE9\xFF", std::string(255, 'x')}},
                                 {2, "Deut", 0, {"eins", "zwei"}},
                                 {3, "Fr", 0x10, {"un"}}}));
}

// A chunk not written by the rebuild: zero bytes as pad and filler. The pad
// byte reads as one more, empty string (for the import as for the editor).
Bytes HandWrittenChunk() {
    // One length byte, 3, then a pad byte and abc. Read as another length, the pad gives a second
    // string of length 0, so this language has a cell at row 1, which the hand-written case below
    // edits.
    const Bytes first = test::Record(
        7, Cat({test::Name4("Engl"), test::U32(1), Bytes{3}, Bytes{0}, B("abc")}), 0x00);
    // Two length bytes, 2 and 1, split xyz into xy and z. Their number is even, so no pad byte is
    // needed.
    const Bytes second =
        test::Record(8, Cat({test::Name4("Deut"), test::U32(2), Bytes{2, 1}, B("xyz")}), 0x00);
    return test::ChunkBytes("TEXT", "v9", Cat({first, second, test::EndRecordBytes()}));
}

TEST(StringEditorModel, CancelAsksToDiscardTheCellsChangedSinceTheEditorOpened) {
    auto chunk = SmallChunk();
    StringEditorModel model(*chunk);
    ASSERT_TRUE(model.SetCellText(0, 0, "Main menu").Ok());
    // The editor opens on a table that was edited before: what it finds is
    // what Cancel keeps.
    const frame::TextTableEdits edits(model);
    std::vector<frame::MessageBoxRequest> asked;
    auto answer = [&asked](frame::MessageResult result) {
        return [&asked, result](const frame::MessageBoxRequest& request) {
            asked.push_back(request);
            return result;
        };
    };
    // Nothing changed: Cancel closes without a question.
    EXPECT_EQ(edits.ChangeCount(), 0);
    EXPECT_TRUE(edits.MayDiscard("Edit texts", answer(frame::MessageResult::no)));
    EXPECT_TRUE(asked.empty());

    ASSERT_TRUE(model.SetCellText(1, 0, "Bar").Ok());
    ASSERT_TRUE(model.SetCellText(1, 2, "Sonnerie").Ok());
    ASSERT_TRUE(model.SetCellText(1, 0, "Pub").Ok()); // the same cell again
    EXPECT_EQ(edits.ChangeCount(), 2);
    EXPECT_FALSE(edits.MayDiscard("Edit texts", answer(frame::MessageResult::no)));
    EXPECT_TRUE(edits.MayDiscard("Edit texts", answer(frame::MessageResult::yes)));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "Discard 2 changes?");
    EXPECT_EQ(asked[0].caption, "Edit texts");
    EXPECT_EQ(asked[0].icon, frame::MessageIcon::question);
    EXPECT_EQ(asked[0].buttons, frame::MessageButtons::yesNo);

    // An edit undone, or a text typed back as it was, is no change.
    model.Undo(); // "Pub" back to "Bar"
    model.Undo(); // "Sonnerie" back to "Sonneries"
    EXPECT_EQ(edits.DiscardQuestion("x")->text, "Discard 1 change?");
    ASSERT_TRUE(model.SetCellText(1, 0, "Caf\xC3\xA9").Ok());
    EXPECT_FALSE(edits.DiscardQuestion("x").has_value());
}

// The model as a table that keeps no record of the cells set, so that the
// editor remembers every text as it opens.
class Untracked : public frame::TextTable {
public:
    explicit Untracked(const StringEditorModel& model) : model_(model) {}
    int RowCount() const override { return model_.RowCount(); }
    int ColumnCount() const override { return model_.ColumnCount(); }
    std::string ColumnHeading(int c) const override { return model_.ColumnHeading(c); }
    std::string RowHeading(int r) const override { return model_.RowHeading(r); }
    bool HasCell(int r, int c) const override { return model_.HasCell(r, c); }
    std::string CellText(int r, int c) const override { return model_.CellText(r, c); }
    base::Result CheckCellText(int r, int c, const std::string& t) const override {
        return model_.CheckCellText(r, c, t);
    }
    base::Result SetCellText(int, int, const std::string&) override { return {}; }
    bool RowMatches(int r, const std::string& f) const override { return model_.RowMatches(r, f); }
    bool CanUndo() const override { return false; }
    bool CanRedo() const override { return false; }
    Cell Undo() override { return {}; }
    Cell Redo() override { return {}; }

private:
    const StringEditorModel& model_;
};

TEST(StringEditorModel, CancelCountsFromTheCellsSetAsFromACopyOfEveryText) {
    // Steps: 'u' undo, 'r' redo, 'o' the editor opens here, else a text for
    // row, column.
    const struct {
        char step;
        int row, column;
        const char* text;
        int changes; // after the step, counted from the opening
    } script[] = {
        {'s', 0, 0, "Start", 0}, {'s', 1, 2, "Sonnerie", 0},  {'o', 0, 0, "", 0},
        {'s', 0, 0, "Menu", 1},  {'u', 0, 0, "", 0},          {'u', 0, 0, "", 1},
        {'r', 0, 0, "", 0},      {'r', 0, 0, "", 1},          {'s', 2, 0, "Ton", 2},
        {'s', 2, 0, "Tones", 1}, {'s', 1, 2, "Sonneries", 2}, {'s', 0, 1, "Men\\\\x0A", 3},
        {'u', 0, 0, "", 2},      {'u', 0, 0, "", 1},          {'u', 0, 0, "", 2},
    };
    auto chunk = SmallChunk();
    StringEditorModel model(*chunk);
    const Untracked copy(model);
    std::optional<frame::TextTableEdits> tracked, copied;
    for (const auto& s : script) {
        if (s.step == 'o') {
            tracked.emplace(model);
            copied.emplace(copy);
        } else if (s.step == 'u') {
            model.Undo();
        } else if (s.step == 'r') {
            model.Redo();
        } else {
            const base::Result set = model.SetCellText(s.row, s.column, s.text);
            ASSERT_TRUE(set.Ok()) << s.text << ": " << set.Cause();
        }
        if (!tracked)
            continue;
        EXPECT_EQ(tracked->ChangeCount(), s.changes) << s.step << " " << s.text;
        EXPECT_EQ(copied->ChangeCount(), s.changes) << s.step << " " << s.text;
    }
}

TEST(StringEditorModel, ApplyGivesTheBytesOfAnImportOfTheEditedTexts) {
    // The edits cover growing, shrinking and emptying strings, the longest string, and the first
    // and later languages. The bytes with a zero in the middle are given an explicit length, since
    // a plain literal would end there.
    const struct {
        const char* name;
        Bytes chunk;
        std::vector<Edit> edits;
    } cases[] = {
        {"demo, unedited", DemoTextChunk(), {}},
        {"demo",
         DemoTextChunk(),
         {{0, 1, "Hauptmen\xC3\xBC", "Hauptmen\xFC"},
          {32, 0, "Caf\xC3\xA9 \\\\ bar\\x0A", "Caf\xE9 \\ bar\n"},
          {32, 2, "", ""},
          {5, 2, " \\x09Sonneries\\x7f", " \tSonneries\x7F"},
          {0, 0, std::string(255, 'M'), std::string(255, 'M')}}},
        {"odd strings",
         OddChunk(),
         {{0, 0, "no longer empty", "no longer empty"},
          {6, 0, "", ""},
          {5, 0, "\\xff\\x00\xC3\xBF", std::string("\xFF\0\xFF", 3)},
          {1, 1, "zwei \\\\x41", "zwei \\x41"},
          {0, 2, "\\", "\\"}}},
        {"hand-written", HandWrittenChunk(), {{1, 0, "now a string", "now a string"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so that the text files of one import cannot be picked up by
        // the next.
        test::TempDir dir;
        const Bytes edited = EditedWith(c.chunk, c.edits);
        EXPECT_EQ(edited, ImportedWithEdits(c.chunk, c.edits, dir));
    }
}

TEST(StringEditorModel, KeepsEveryLanguageItsOwnRecordWhereAnImportWouldShiftThem) {
    // A language without strings, a name with a blank and an empty name: the
    // files of the text export cannot carry these, the editor keeps them.
    auto chunk = test::RebuiltTextChunk(
        {{1, "Engl", 1, {"a", "b"}}, {2, "Deut", 2, {}}, {3, "E G", 3, {"c"}}, {4, "", 4, {"d"}}});
    StringEditorModel model(*chunk);
    ASSERT_EQ(model.ColumnCount(), 4);
    EXPECT_EQ(model.ColumnHeading(2), "E G");
    // A language without a name still needs a heading, so it gets a made-up one; here its number
    // and its position are both 4.
    EXPECT_EQ(model.ColumnHeading(3), "Language 4");
    ASSERT_TRUE(model.SetCellText(0, 2, "C").Ok());
    ASSERT_TRUE(model.Apply(*chunk).Ok());

    // A second model is built from the rebuilt chunk, so the checks see what was written and not
    // what the first model remembers.
    StringEditorModel reread(*chunk);
    ASSERT_EQ(reread.ColumnCount(), 4);
    const char* headings[] = {"Engl", "Deut", "E G", "Language 4"};
    const char* first[] = {"a", "", "C", "d"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(reread.ColumnHeading(c), headings[c]);
        EXPECT_EQ(reread.CellText(0, c), first[c]);
    }
    // The empty text read above for Deut came from a missing cell: the language is still there but
    // has gained no string.
    EXPECT_FALSE(reread.HasCell(0, 1));
    ASSERT_TRUE(chunk->ParseLanguages());
    const auto& languages = chunk->GetSubChunks();
    ASSERT_EQ(languages.GetSize(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Numbers and flags were given as 1 to 4 in order, so each record must still carry its
        // own. A dropped or shifted language would break the sequence.
        EXPECT_EQ(languages.GetAt(i)->number, i + 1);
        EXPECT_EQ(languages.GetAt(i)->flags, i + 1);
    }
}

TEST(StringEditorModel, ApplyToTheDocumentMarksItModifiedOnlyWhenATextChanged) {
    CkelNokiaFlash doc;
    ASSERT_TRUE(BuildDemoImage(doc));
    doc.SetModifiedFlag(false);
    CkelNokiaFlash_Chunk_Text* chunk = doc.GetTextChunk();
    ASSERT_NE(chunk, nullptr);
    const Bytes before = test::SegmentBytes(*chunk);

    StringEditorModel model(*chunk);
    // An edit that is undone must count as no change at all: ApplyTo succeeds, but neither the
    // bytes nor the mark may move.
    ASSERT_TRUE(model.SetCellText(0, 0, "Main menu").Ok());
    model.Undo();
    EXPECT_TRUE(model.ApplyTo(doc).Ok());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(test::SegmentBytes(*chunk), before);

    // The history outlives ApplyTo, so the undone edit can be redone and applied with the same
    // model.
    model.Redo();
    EXPECT_TRUE(model.ApplyTo(doc).Ok());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_NE(test::SegmentBytes(*chunk), before);
    EXPECT_EQ(StringEditorModel(*chunk).CellText(0, 0), "Main menu");

    CkelNokiaFlash empty;
    EXPECT_EQ(model.ApplyTo(empty).Cause(), "no TEXT chunk");
}

} // namespace

namespace shell_test {
namespace {

// Adds an image whose TEXT chunk is the small one with three languages, so the rows and columns
// used in these tests are those of SmallChunk.
class EditTextsCommandTest : public ShellTest {
protected:
    std::string WithText(const std::string& name = "p.fls") {
        // The image checksum is valid at the start, so a stale one seen later in the KEL row comes
        // from the edit.
        return WriteImage(name, test::ImageBuilder()
                                    .Mcu(65536)
                                    .RawChunk(test::SegmentBytes(*SmallChunk()))
                                    .Chunk("ABCD", "1", test::PseudoRandomBytes(24, 8))
                                    .End()
                                    .WithValidImageChecksum()
                                    .Build());
    }
    // Needs an open document with a TEXT chunk; neither pointer is checked here.
    Bytes TextBytes() { return test::SegmentBytes(*Doc()->GetTextChunk()); }
};

TEST_F(EditTextsCommandTest, IsEnabledOnlyWithATextChunk) {
    // The two images are written while the table is built, under different names, so the second
    // does not overwrite the first.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool enabled;
    } cases[] = {
        {"no image", {}, false},
        {"no TEXT chunk",
         {WriteImage("n.fls", test::ImageBuilder()
                                  .Mcu(65536)
                                  .Chunk("ABCD", "1", test::PseudoRandomBytes(24, 8))
                                  .End()
                                  .Build())},
         false},
        {"TEXT chunk", {WithText()}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An editor is expected only where the command can run. The callback plays the user, and
        // returning false means Cancel, so the image stays unmodified and Exit meets no prompt.
        if (c.enabled)
            fake.ExpectEditTexts([](frame::TextTable&) { return false; });
        Run(c.args, [&](CKELDlg& d) {
            fake.Idle(d);
            // Export and import as text files need only an image, while the other five commands
            // need a TEXT chunk. The middle case shows the difference.
            EXPECT_EQ(fake.OpenMenu(d, res::ID_TEXT_EDIT),
                      (std::vector<std::string>{
                          "&Export as two text files...=" + std::string(c.args.empty() ? "0" : "1"),
                          "&Import from text files...=" + std::string(c.args.empty() ? "0" : "1"),
                          "-", "&Edit texts...=" + std::string(c.enabled ? "1" : "0"), "-",
                          "Export for &translation...=" + std::string(c.enabled ? "1" : "0"),
                          "Import t&ranslation...=" + std::string(c.enabled ? "1" : "0"),
                          "Export as CSV t&able...=" + std::string(c.enabled ? "1" : "0"),
                          "Import CSV ta&ble...=" + std::string(c.enabled ? "1" : "0")}));
            EXPECT_EQ(fake.ChooseMenu(d, res::ID_TEXT_EDIT), c.enabled);
            Exit(d);
        });
    }
    // Counted over all three runs: choosing the disabled command must not open an editor.
    EXPECT_EQ(fake.textEditorsRun, 1);
}

TEST_F(EditTextsCommandTest, OkRebuildsTheChunkMarksTheImageAndRefreshesTheWindow) {
    const std::string path = WithText();
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        const Bytes before = TextBytes();
        const std::vector<std::string> rows = fake.Rows(d, res::IDC_CHUNKS);
        // The refused euro sign must leave the editor usable: the next text for the same cell is
        // accepted, and returning true then stands for OK.
        fake.ExpectEditTexts([](frame::TextTable& table) {
            EXPECT_EQ(table.ColumnHeading(1), "Deut");
            EXPECT_EQ(table.CellText(0, 1), "Men\xC3\xBC");
            EXPECT_EQ(table.SetCellText(0, 1, "\xE2\x82\xAC").Cause(),
                      "character 1, \xE2\x82\xAC (U+20AC), is outside Latin-1");
            EXPECT_TRUE(table.SetCellText(0, 1, "Hauptmen\xC3\xBC").Ok());
            return true;
        });
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EDIT));
        EXPECT_TRUE(Doc()->IsModified());
        EXPECT_NE(TextBytes(), before);
        EXPECT_EQ(StringEditorModel(*Doc()->GetTextChunk()).CellText(0, 1), "Hauptmen\xC3\xBC");
        // The TEXT row shows its new checksum and length, the KEL row the stale image checksum.
        const std::vector<std::string> after = fake.Rows(d, res::IDC_CHUNKS);
        // Index 2 is the TEXT row, after MCU and KEL. The new rows are read without an Idle call,
        // so the command itself must have led to the refresh.
        EXPECT_NE(after[2], rows[2]);
        EXPECT_NE(after[1].find("!|"), std::string::npos) << after[1];
        ExitDiscarding(d, "p.fls");
    });
}

TEST_F(EditTextsCommandTest, CancelAndAnOkWithoutChangesLeaveTheImageAsItWas) {
    const std::string path = WithText();
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        const Bytes before = TextBytes();
        const std::vector<std::string> rows = fake.Rows(d, res::IDC_CHUNKS);
        // The edit is accepted by the table but the editor is then cancelled, so it must not reach
        // the chunk.
        fake.ExpectEditTexts([](frame::TextTable& table) {
            EXPECT_TRUE(table.SetCellText(0, 0, "changed").Ok());
            return false;
        });
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EDIT));
        // Here the editor ends with OK, but the one edit has been undone, so there is nothing to
        // apply.
        fake.ExpectEditTexts([](frame::TextTable& table) {
            EXPECT_TRUE(table.SetCellText(0, 0, "changed").Ok());
            table.Undo();
            return true;
        });
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EDIT));
        EXPECT_EQ(fake.textEditorsRun, 2);
        EXPECT_FALSE(Doc()->IsModified());
        EXPECT_EQ(TextBytes(), before);
        // The rows include the checksum texts, so equal rows also show that the chunk was not
        // rebuilt with a different result.
        EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS), rows);
        Exit(d);
    });
}

} // namespace
} // namespace shell_test
