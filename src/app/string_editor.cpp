/*
 * Holds a copy of the chunk's strings as raw bytes, turns them into cell text and back on demand,
 * and writes the copy out again on request. Edits go through SetCellText, which parses the text,
 * records the bytes before and after in the history and then stores them; Undo and Redo move one
 * position through that history and copy the matching side back. The chunk itself stays untouched
 * until Apply or ApplyTo passes it the full set of languages.
 */
#include "app/string_editor.h"

#include <algorithm>

#include "base/text.h"
#include "image/flash.h"

StringEditorModel::StringEditorModel(const CkelNokiaFlash_Chunk_Text& chunk) {
    for (TextLanguage& read : ReadTextLanguages(chunk)) {
        Language language;
        for (const std::string& s : read.strings)
            language.original.emplace_back(s.begin(), s.end());
        language.strings = language.original;
        // The header must carry no strings, because EditedLanguages appends the edited ones to a
        // copy of it; left here, the old strings would come out in front of them.
        read.strings.clear();
        language.header = std::move(read);
        // The longest language sets the row count: with 31 and 28 strings there are 31 rows, and
        // HasCell is false for rows 28 to 30 of the shorter one.
        rows_ = std::max(rows_, static_cast<int>(language.strings.size()));
        languages_.push_back(std::move(language));
    }
}

std::string StringEditorModel::ColumnHeading(int column) const {
    if (column < 0 || column >= ColumnCount())
        return {};
    const TextLanguage& language = languages_[static_cast<size_t>(column)].header;
    const std::string& name = language.name;
    if (name.empty())
        return base::Format("Language %u", static_cast<unsigned>(language.number));
    return StringCellText(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

std::string StringEditorModel::RowHeading(int row) const {
    return row >= 0 && row < rows_ ? std::to_string(row) : std::string();
}

bool StringEditorModel::HasCell(int row, int column) const {
    return column >= 0 && column < ColumnCount() && row >= 0 &&
           static_cast<size_t>(row) < languages_[static_cast<size_t>(column)].strings.size();
}

const std::vector<uint8_t>& StringEditorModel::Bytes(int row, int column) const {
    // Static, so that the reference returned for a missing cell stays valid after the call.
    static const std::vector<uint8_t> kNone;
    if (!HasCell(row, column))
        return kNone;
    return languages_[static_cast<size_t>(column)].strings[static_cast<size_t>(row)];
}

std::string StringEditorModel::CellText(int row, int column) const {
    return HasCell(row, column) ? StringCellText(Bytes(row, column)) : std::string();
}

base::Result StringEditorModel::CheckCellText(int row, int column, const std::string& text) const {
    if (!HasCell(row, column))
        return base::Result::Failure("language has no string " + std::to_string(row));
    std::vector<uint8_t> bytes;
    return ParseStringCellText(text, bytes);
}

base::Result StringEditorModel::SetCellText(int row, int column, const std::string& text) {
    if (!HasCell(row, column))
        return base::Result::Failure("language has no string " + std::to_string(row));
    std::vector<uint8_t> bytes;
    if (base::Result parsed = ParseStringCellText(text, bytes); !parsed)
        return parsed;
    std::vector<uint8_t>& cell =
        languages_[static_cast<size_t>(column)].strings[static_cast<size_t>(row)];
    // Entering the same bytes again is no step, so it also keeps the steps that can still be
    // redone.
    if (bytes == cell)
        return {};
    // A new step drops the steps that were undone.
    history_.resize(done_);
    // After three edits and two undos done_ is 1; a new edit cuts the history to one step and adds
    // its own, leaving two steps, both in effect. The cell is copied as "before" here, ahead of
    // its overwriting below.
    history_.push_back(Step{Cell{row, column}, cell, bytes});
    ++done_;
    cell = std::move(bytes);
    return {};
}

bool StringEditorModel::RowMatches(int row, const std::string& filter) const {
    if (row < 0 || row >= rows_)
        return false;
    if (filter.empty())
        return true;
    for (int column = 0; column < ColumnCount(); ++column)
        if (HasCell(row, column) && CellTextMatches(CellText(row, column), filter))
            return true;
    return false;
}

frame::TextTable::Cell StringEditorModel::Undo() {
    if (!CanUndo())
        return {};
    // done_ counts the steps in effect, so the last of these is at done_ - 1, while Redo takes the
    // one at done_ before counting up.
    const Step& step = history_[--done_];
    languages_[static_cast<size_t>(step.cell.column)].strings[static_cast<size_t>(step.cell.row)] =
        step.before;
    return step.cell;
}

frame::TextTable::Cell StringEditorModel::Redo() {
    if (!CanRedo())
        return {};
    const Step& step = history_[done_++];
    languages_[static_cast<size_t>(step.cell.column)].strings[static_cast<size_t>(step.cell.row)] =
        step.after;
    return step.cell;
}

bool StringEditorModel::HasChanges() const {
    // Compares contents, not history: a string edited and then typed back to its first form counts
    // as unchanged.
    for (const Language& language : languages_)
        if (language.strings != language.original)
            return true;
    return false;
}

std::vector<TextLanguage> StringEditorModel::EditedLanguages() const {
    std::vector<TextLanguage> edited;
    edited.reserve(languages_.size());
    for (const Language& language : languages_) {
        TextLanguage l = language.header;
        for (const std::vector<uint8_t>& s : language.strings)
            l.strings.emplace_back(s.begin(), s.end());
        edited.push_back(std::move(l));
    }
    return edited;
}

base::Result StringEditorModel::Apply(CkelNokiaFlash_Chunk_Text& chunk) const {
    return chunk.ReplaceLanguages(EditedLanguages());
}

base::Result StringEditorModel::ApplyTo(CkelNokiaFlash& document) const {
    if (!document.GetTextChunk())
        return base::Result::Failure("no TEXT chunk");
    // Comes after the chunk test, so a document without a TEXT chunk fails even when nothing was
    // edited.
    if (!HasChanges())
        return {};
    return document.ReplaceTextLanguages(EditedLanguages());
}
