#include "frame/text_edits.h"

namespace frame {

TextTableEdits::TextTableEdits(const TextTable& table)
    : table_(table), rows_(table.RowCount()), columns_(table.ColumnCount()) {
    opened_.reserve(static_cast<size_t>(rows_) * static_cast<size_t>(columns_));
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column)
            opened_.push_back(table.HasCell(row, column) ? table.CellText(row, column)
                                                         : std::string());
}

int TextTableEdits::ChangeCount() const {
    int changes = 0;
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

bool TextTableEdits::MayDiscard(const std::string& caption, const Ask& ask) const {
    const std::optional<MessageBoxRequest> question = DiscardQuestion(caption);
    return !question || ask(*question) == MessageResult::yes;
}

} // namespace frame
