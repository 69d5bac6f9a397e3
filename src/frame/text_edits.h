#pragma once
// What an editor window of a TextTable asks before it closes without its
// edits (Cancel, Esc or the close box): the cells changed since it opened and
// the question, so that every face asks the same thing at the same time.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/ports.h"

namespace frame {

class TextTableEdits {
public:
    // Remembers the table's texts as the editor opens on it.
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

    // The text a cell had as the editor opened ("" where the column has no
    // cell in that row).
    const std::string& OpenedText(int row, int column) const {
        return opened_[static_cast<size_t>(row) * static_cast<size_t>(columns_) +
                       static_cast<size_t>(column)];
    }

private:
    const TextTable& table_;
    int rows_ = 0;
    int columns_ = 0;
    std::vector<std::string> opened_; // row by row; empty where a column has no cell
};

} // namespace frame
