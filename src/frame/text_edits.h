#pragma once
// What an editor window of a TextTable asks before it closes without its
// edits (Cancel, Esc or the close box): the cells changed since it opened and
// the question, so that every face asks the same thing at the same time; and
// the rows each face measures to size a column as it opens.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/ports.h"

namespace frame {

class TextTableEdits {
public:
    // Remembers the table's texts as the editor opens on it: only those of
    // the cells set before, where the table keeps them, else every text.
    explicit TextTableEdits(const TextTable& table);

    // Cells whose text differs from the one the editor opened with: an edit
    // undone, or typed back to the text it had, counts no more.
    int ChangeCount() const;

    // The question before the edits are thrown away, "Discard N changes?"
    // with Yes and No (No is the answer a face offers first); none when
    // nothing would be lost.
    std::optional<MessageBoxRequest> DiscardQuestion(const std::string& caption) const;

    // Whether the editor may close without its edits: nothing would be lost,
    // or ask (the face's message box) answered Yes.
    using Ask = std::function<MessageResult(const MessageBoxRequest&)>;
    bool MayDiscard(const std::string& caption, const Ask& ask) const;

private:
    using Key = std::pair<int, int>; // row, column

    const TextTable& table_;
    int rows_ = 0;
    int columns_ = 0;
    // A table that keeps the cells set: the texts of those set before the
    // editor opened (every other cell opened with its first text).
    bool tracked_ = false;
    std::map<Key, std::string> setBefore_;
    // Any other table: every text, row by row; empty where a column has no cell.
    std::vector<std::string> opened_;
};

// The rows whose texts an editor measures to size a column as it opens: the
// first rows, which show first, and the column's longest texts by
// TextTable::CellLength, in no particular order. Rows that come into view
// later widen the column as they show.
inline constexpr int kFirstRowsMeasured = 40;
inline constexpr size_t kLongestTextsMeasured = 16;
std::vector<int> RowsToMeasure(const TextTable& table, int column);

} // namespace frame
