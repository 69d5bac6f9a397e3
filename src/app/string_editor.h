#pragma once
// The string editor without a window: the strings of the TEXT chunk as a table
// of one row per string index and one column per language, each cell the text
// the user sees and edits, every edit checked with its cause, the history for
// undo and redo, the filter, and "apply", which rebuilds the chunk from the
// edited strings as the text import would.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chunks/text_cells.h"
#include "chunks/text_chunk.h"
#include "frame/ports.h"

class CkelNokiaFlash;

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
    size_t CellLength(int row, int column) const override;
    std::optional<std::vector<Cell>> CellsSet() const override;
    std::string FirstCellText(int row, int column) const override;

    // Whether any string differs from the chunk's.
    bool HasChanges() const;
    // The edited string of a cell (empty for a cell the column does not have).
    std::vector<uint8_t> Bytes(int row, int column) const;

    // The languages the chunk is written from: every language with its
    // record's number, name bytes and flags and its edited strings.
    std::vector<TextLanguage> EditedLanguages() const;
    // Writes the chunk afresh from the edited strings; on failure the chunk
    // is as it was.
    base::Result Apply(CkelNokiaFlash_Chunk_Text& chunk) const;
    // Applies the edits to the document's TEXT chunk and marks the document
    // modified; the document is left as it was when there is nothing to apply.
    base::Result ApplyTo(CkelNokiaFlash& document) const;

private:
    // A cell's string as it is now: the edited one, or the chunk's.
    std::string_view Current(int row, int column) const;
    // A cell's string as the chunk has it.
    std::string_view First(int row, int column) const;
    void Put(const Cell& cell, const std::string& bytes);

    struct Language {
        TextLanguage header; // number, name and flags, without strings
        // Where each string begins in bytes_, and one more where the last ends.
        std::vector<uint32_t> starts;
    };
    struct Step {
        Cell cell;
        std::string before;
        std::string after;
    };
    using Key = std::pair<int, int>; // column, row

    // The chunk's bytes as read, which the strings are cut from; the edits
    // are kept beside them, so that opening makes no string and no cell text.
    std::vector<uint8_t> bytes_;
    std::vector<Language> languages_;
    std::map<Key, std::string> edited_; // every cell set since, with its string now
    int rows_ = 0;
    std::vector<Step> history_;
    size_t done_ = 0; // steps of the history in effect; the rest can be redone
};
