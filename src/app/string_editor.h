#pragma once
// The string editor without a window: the strings of the TEXT chunk as a table
// of one row per string index and one column per language, each cell the text
// the user sees and edits, every edit checked with its cause, the history for
// undo and redo, the filter, and "apply", which rebuilds the chunk from the
// edited strings as the text import would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_chunk.h"
#include "frame/ports.h"

class CkelNokiaFlash;

// The longest string a language record can hold (one length byte per string).
inline constexpr size_t kMaxStringBytes = 255;

// The cell text (UTF-8) of a string's bytes: the bytes as Latin-1, except that
// a backslash shows as two and the control bytes (below 0x20, 0x7F and 0x80 to
// 0x9F) as \xNN, so that every byte is visible and the text reads back exactly.
std::string StringCellText(const uint8_t* bytes, size_t count);
inline std::string StringCellText(const std::vector<uint8_t>& bytes) {
    return StringCellText(bytes.data(), bytes.size());
}

// The bytes of a cell text: two backslashes are one, \x and two hexadecimal
// digits one byte, any other backslash itself, every other character its
// Latin-1 byte. Refused, with the cause, for a \x without two hexadecimal
// digits, a character outside Latin-1 and a text of more than 255 bytes.
base::Result ParseStringCellText(const std::string& text, std::vector<uint8_t>& bytes);

// Whether text holds filter, letters of Latin-1 compared without case.
bool CellTextMatches(const std::string& text, const std::string& filter);

class StringEditorModel : public frame::TextTable {
public:
    // Reads the languages and their strings from the chunk's bytes, record by
    // record as the text export does.
    explicit StringEditorModel(const CkelNokiaFlash_Chunk_Text& chunk);

    // TextTable.
    int RowCount() const override { return rows_; }
    int ColumnCount() const override { return static_cast<int>(languages_.size()); }
    std::string ColumnHeading(int column) const override;
    std::string RowHeading(int row) const override;
    bool HasCell(int row, int column) const override;
    std::string CellText(int row, int column) const override;
    base::Result CheckCellText(int row, int column, const std::string& text) const override;
    base::Result SetCellText(int row, int column, const std::string& text) override;
    bool RowMatches(int row, const std::string& filter) const override;
    bool CanUndo() const override { return done_ > 0; }
    bool CanRedo() const override { return done_ < history_.size(); }
    Cell Undo() override;
    Cell Redo() override;

    // Whether any string differs from the chunk's.
    bool HasChanges() const;
    // The edited strings of a cell (empty for a cell the column does not have).
    const std::vector<uint8_t>& Bytes(int row, int column) const;

    // The language list the chunk is rebuilt from: every language with its
    // record's number, name and flags and its edited strings.
    CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub> MakeLanguages() const;
    // Replaces the chunk's language list and rebuilds it; on failure the
    // chunk keeps its bytes and the list is emptied.
    base::Result Apply(CkelNokiaFlash_Chunk_Text& chunk) const;
    // Applies the edits to the document's TEXT chunk and marks the document
    // modified; the document is left as it was when there is nothing to apply.
    base::Result ApplyTo(CkelNokiaFlash& document) const;

private:
    struct Language {
        uint32_t number = 0;
        std::string name; // the four name bytes, less trailing zero bytes
        uint32_t flags = 0;
        std::vector<std::vector<uint8_t>> original;
        std::vector<std::vector<uint8_t>> strings;
    };
    struct Step {
        Cell cell;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };

    std::vector<Language> languages_;
    int rows_ = 0;
    std::vector<Step> history_;
    size_t done_ = 0; // steps of the history in effect; the rest can be redone
};
