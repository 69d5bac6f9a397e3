#include "app/string_editor.h"

#include <algorithm>

#include "base/text.h"
#include "image/flash.h"

namespace {

std::string CellTextOf(std::string_view bytes) {
    return StringCellText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

StringEditorModel::StringEditorModel(const CkelNokiaFlash_Chunk_Text& chunk) {
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    if (!mem)
        return;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(chunk.GetLength(), mem->GetLength()));
    bytes_.assign(mem->Data(), mem->Data() + length);
    // The whole languages, as every reader of the strings takes them.
    for (TextLanguageRecord& record : DecodeTextLanguageRecords(bytes_.data(), length)) {
        if (!record.header.whole)
            continue;
        Language language;
        language.header = std::move(record.header);
        language.starts.reserve(record.strings.lengths.size() + 1);
        uint32_t at = record.strings.stringsStart;
        language.starts.push_back(at);
        for (uint8_t n : record.strings.lengths)
            language.starts.push_back(at += n);
        rows_ = std::max(rows_, static_cast<int>(record.strings.lengths.size()));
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
    return CellTextOf(name);
}

std::string StringEditorModel::RowHeading(int row) const {
    return row >= 0 && row < rows_ ? std::to_string(row) : std::string();
}

bool StringEditorModel::HasCell(int row, int column) const {
    return column >= 0 && column < ColumnCount() && row >= 0 &&
           static_cast<size_t>(row) + 1 < languages_[static_cast<size_t>(column)].starts.size();
}

std::string_view StringEditorModel::First(int row, int column) const {
    const std::vector<uint32_t>& starts = languages_[static_cast<size_t>(column)].starts;
    const uint32_t begin = starts[static_cast<size_t>(row)];
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + begin,
                            starts[static_cast<size_t>(row) + 1] - begin);
}

std::string_view StringEditorModel::Current(int row, int column) const {
    if (!edited_.empty())
        if (const auto at = edited_.find(Key{column, row}); at != edited_.end())
            return at->second;
    return First(row, column);
}

void StringEditorModel::Put(const Cell& cell, const std::string& bytes) {
    edited_[Key{cell.column, cell.row}] = bytes;
}

std::vector<uint8_t> StringEditorModel::Bytes(int row, int column) const {
    if (!HasCell(row, column))
        return {};
    const std::string_view bytes = Current(row, column);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string StringEditorModel::CellText(int row, int column) const {
    return HasCell(row, column) ? CellTextOf(Current(row, column)) : std::string();
}

size_t StringEditorModel::CellLength(int row, int column) const {
    return HasCell(row, column) ? Current(row, column).size() : 0;
}

std::optional<std::vector<frame::TextTable::Cell>> StringEditorModel::CellsSet() const {
    std::vector<Cell> cells;
    cells.reserve(edited_.size());
    for (const auto& [key, bytes] : edited_)
        cells.push_back(Cell{key.second, key.first});
    return cells;
}

std::string StringEditorModel::FirstCellText(int row, int column) const {
    return HasCell(row, column) ? CellTextOf(First(row, column)) : std::string();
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
    std::vector<uint8_t> parsed;
    if (base::Result result = ParseStringCellText(text, parsed); !result)
        return result;
    std::string bytes(parsed.begin(), parsed.end());
    const std::string_view now = Current(row, column);
    if (bytes == now)
        return {};
    // A new step drops the steps that were undone.
    history_.resize(done_);
    history_.push_back(Step{Cell{row, column}, std::string(now), bytes});
    ++done_;
    Put(Cell{row, column}, bytes);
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
    const Step& step = history_[--done_];
    Put(step.cell, step.before);
    return step.cell;
}

frame::TextTable::Cell StringEditorModel::Redo() {
    if (!CanRedo())
        return {};
    const Step& step = history_[done_++];
    Put(step.cell, step.after);
    return step.cell;
}

bool StringEditorModel::HasChanges() const {
    for (const auto& [key, bytes] : edited_)
        if (bytes != First(key.second, key.first))
            return true;
    return false;
}

std::vector<TextLanguage> StringEditorModel::EditedLanguages() const {
    std::vector<TextLanguage> edited;
    edited.reserve(languages_.size());
    for (size_t c = 0; c < languages_.size(); ++c) {
        TextLanguage l = languages_[c].header;
        const int count = static_cast<int>(languages_[c].starts.size()) - 1;
        l.strings.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r)
            l.strings.emplace_back(Current(r, static_cast<int>(c)));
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
