/*
 * Compares a table's texts with those it had when an editor opened, and picks the rows to measure
 * for a column's width. TextTableEdits takes its snapshot in the constructor and keeps a reference
 * to the table, which must outlive it. ChangeCount reads the table anew at each call, and the
 * discard question and its answer are built on that count. RowsToMeasure stands apart and keeps no
 * state.
 */
#include "frame/text_edits.h"

#include <algorithm>
#include <functional>

namespace frame {

TextTableEdits::TextTableEdits(const TextTable& table)
    : table_(table), rows_(table.RowCount()), columns_(table.ColumnCount()) {
    if (const std::optional<std::vector<TextTable::Cell>> set = table.CellsSet()) {
        tracked_ = true;
        // Set cells that lie outside the table's present cells are left out. Cells missing from
        // this map are later compared with their FirstCellText.
        for (const TextTable::Cell& cell : *set)
            if (table.HasCell(cell.row, cell.column))
                setBefore_.emplace(Key{cell.row, cell.column},
                                   table.CellText(cell.row, cell.column));
        return;
    }
    // The texts lie row by row, so the cell at row 2, column 1 of a table with 3 columns is entry
    // 7. A place without a cell still takes an entry to keep that arithmetic right.
    opened_.reserve(static_cast<size_t>(rows_) * static_cast<size_t>(columns_));
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column)
            opened_.push_back(table.HasCell(row, column) ? table.CellText(row, column)
                                                         : std::string());
}

int TextTableEdits::ChangeCount() const {
    int changes = 0;
    if (tracked_) {
        // Only a cell set before or since can differ from its text at opening.
        std::vector<Key> cells;
        for (const auto& [key, text] : setBefore_)
            cells.push_back(key);
        if (const std::optional<std::vector<TextTable::Cell>> set = table_.CellsSet())
            for (const TextTable::Cell& cell : *set)
                cells.emplace_back(cell.row, cell.column);
        // A cell set both before and after opening is in the list twice and would count as two
        // changes without this.
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        for (const auto& [row, column] : cells) {
            // Rows and columns beyond the size at opening have no earlier text to compare with and
            // do not count.
            if (row >= rows_ || column >= columns_ || !table_.HasCell(row, column))
                continue;
            const auto before = setBefore_.find(Key{row, column});
            const std::string opened =
                before != setBefore_.end() ? before->second : table_.FirstCellText(row, column);
            if (table_.CellText(row, column) != opened)
                ++changes;
        }
        return changes;
    }
    // Both sizes bound the loops, since the table may have grown or shrunk since the snapshot.
    for (int row = 0; row < rows_ && row < table_.RowCount(); ++row)
        for (int column = 0; column < columns_ && column < table_.ColumnCount(); ++column)
            if (table_.HasCell(row, column) &&
                table_.CellText(row, column) !=
                    opened_[static_cast<size_t>(row) * static_cast<size_t>(columns_) +
                            static_cast<size_t>(column)])
                ++changes;
    return changes;
}

std::optional<MessageBoxRequest> TextTableEdits::DiscardQuestion(const std::string& caption) const {
    const int changes = ChangeCount();
    if (changes == 0)
        return std::nullopt;
    MessageBoxRequest request;
    request.text = changes == 1 ? std::string("Discard 1 change?")
                                : "Discard " + std::to_string(changes) + " changes?";
    request.caption = caption;
    request.icon = MessageIcon::question;
    request.buttons = MessageButtons::yesNo;
    return request;
}

// With no changes there is no question, so ask is not called and the answer is yes at once.
bool TextTableEdits::MayDiscard(const std::string& caption, const Ask& ask) const {
    const std::optional<MessageBoxRequest> question = DiscardQuestion(caption);
    return !question || ask(*question) == MessageResult::yes;
}

std::vector<int> RowsToMeasure(const TextTable& table, int column) {
    const int rows = table.RowCount();
    std::vector<int> measured;
    for (int r = 0; r < std::min(rows, kFirstRowsMeasured); ++r)
        if (table.HasCell(r, column))
            measured.push_back(r);
    // The longest texts below the first rows, kept in a small heap whose top
    // is the shortest of them, so that most rows cost one comparison.
    using Entry = std::pair<size_t, int>; // length, row
    std::vector<Entry> longest;
    // One entry more than the limit, because a new text is pushed before the shortest is taken
    // out.
    longest.reserve(kLongestTextsMeasured + 1);
    const auto shorter = std::greater<Entry>();
    for (int r = kFirstRowsMeasured; r < rows; ++r) {
        const size_t length = table.CellLength(r, column);
        // When 16 texts are kept and the shortest has length 12, another of 12 is passed over,
        // while one of 13 goes in and pushes a text of 12 out.
        if (length == 0 || (longest.size() == kLongestTextsMeasured && length <= longest[0].first))
            continue;
        longest.emplace_back(length, r);
        std::push_heap(longest.begin(), longest.end(), shorter);
        if (longest.size() > kLongestTextsMeasured) {
            std::pop_heap(longest.begin(), longest.end(), shorter);
            longest.pop_back();
        }
    }
    for (const Entry& e : longest)
        measured.push_back(e.second);
    return measured;
}

} // namespace frame
