/*
 * Runs the page's grid editor over a text table as a modal loop. The whole table is sent once;
 * after that each event from the page changes the table or the filter, and only the cells or row
 * numbers affected go back. The table holds the texts and the undo history, while shown_ holds
 * which rows the page displays, one flag for each row. Edits go into the table as they are made,
 * so OK merely ends the loop and a cancel has to ask about them.
 */
#include "web/string_editor.h"

#include <algorithm>

#include "web/web_ports.h"

namespace web {

namespace {

constexpr char kCaption[] = "Edit texts";

} // namespace

// All rows start out shown; max keeps a negative row count from becoming a huge size.
StringEditor::StringEditor(frame::TextTable& table, WebPorts& ports, int handle)
    : table_(table), ports_(ports), handle_(handle), edits_(table),
      shown_(static_cast<size_t>(std::max(table.RowCount(), 0)), true) {}

// A missing cell is sent as null, which the page can tell from a cell whose text is empty.
Json StringEditor::Cell(int row, int column) const {
    if (!table_.HasCell(row, column))
        return nullptr;
    return table_.CellText(row, column);
}

// Without a filter it reads, for example, "12 strings in 3 languages"; with one that leaves two
// rows, "2 of 12 strings".
std::string StringEditor::CountText() const {
    const int rows = table_.RowCount();
    if (filter_.empty())
        return std::to_string(rows) + " strings in " + std::to_string(table_.ColumnCount()) +
               " languages";
    const auto shown = std::count(shown_.begin(), shown_.end(), true);
    return std::to_string(shown) + " of " + std::to_string(rows) + " strings";
}

void StringEditor::SendState(Json cells) {
    PageSend({{"op", "editorState"},
              {"handle", handle_},
              {"cells", std::move(cells)},
              {"canUndo", table_.CanUndo()},
              {"canRedo", table_.CanRedo()},
              {"count", CountText()}});
}

void StringEditor::SendRows() {
    Json rows = Json::array();
    // The page gets the indexes of the visible rows: flags true, false, true send 0 and 2.
    for (size_t r = 0; r < shown_.size(); ++r)
        if (shown_[r])
            rows.push_back(r);
    PageSend({{"op", "editorRows"},
              {"handle", handle_},
              {"rows", std::move(rows)},
              {"count", CountText()}});
}

// Shows the cell that an undo or redo reports. A row outside the table sends nothing at all.
void StringEditor::ShowCell(const frame::TextTable::Cell& cell) {
    if (cell.row < 0 || cell.row >= table_.RowCount())
        return;
    // The changed cell shows, even when the filter had hidden its row.
    if (!shown_[static_cast<size_t>(cell.row)]) {
        // The filter itself stays as it is, so the row is counted as shown until the next filter
        // event works out the flags anew. The rows go out before the cell, so that its row is
        // visible by the time it is made current.
        shown_[static_cast<size_t>(cell.row)] = true;
        SendRows();
    }
    SendState(Json::array({{{"row", cell.row},
                            {"column", cell.column},
                            {"text", Cell(cell.row, cell.column)},
                            {"current", true}}}));
}

bool StringEditor::Run() {
    // Read once and used as the bounds for the whole run, as shown_ is sized once too: the table
    // must keep its dimensions while the editor is open.
    const int rows = table_.RowCount();
    const int columns = table_.ColumnCount();
    Json headings = Json::array();
    for (int c = 0; c < columns; ++c)
        headings.push_back(table_.ColumnHeading(c));
    Json rowHeadings = Json::array();
    Json cells = Json::array();
    for (int r = 0; r < rows; ++r) {
        rowHeadings.push_back(table_.RowHeading(r));
        Json row = Json::array();
        for (int c = 0; c < columns; ++c)
            row.push_back(Cell(r, c));
        cells.push_back(std::move(row));
    }
    PageSend({{"op", "editor"},
              {"handle", handle_},
              {"caption", kCaption},
              {"headings", std::move(headings)},
              {"rowHeadings", std::move(rowHeadings)},
              {"cells", std::move(cells)},
              {"texts",
               {{"find", "Find:"},
                {"placeholder", "a text in any language"},
                {"undo", "Undo"},
                {"redo", "Redo"},
                {"ok", "OK"},
                {"cancel", "Cancel"},
                {"undoTip", "Undo the last edit (Ctrl+Z)"},
                {"redoTip", "Redo the edit undone last (Ctrl+Y)"}}},
              {"canUndo", table_.CanUndo()},
              {"canRedo", table_.CanRedo()},
              {"count", CountText()}});
    for (;;) {
        const Json event = ports_.Wait(handle_);
        const std::string type = TextField(event, "type");
        if (type == "ok")
            return true;
        if (type == "cancel" || type == "close") {
            // The question is asked through a nested message box on the page. When the edits are
            // to be kept, the loop simply goes on with the table untouched.
            const bool discard =
                edits_.MayDiscard(kCaption, [this](const frame::MessageBoxRequest& question) {
                    // No is offered first: Enter keeps the edits.
                    return ports_.ShowMessageBox(question, frame::MessageResult::no);
                });
            if (discard)
                return false;
        } else if (type == "set") {
            // A field that is missing or not a whole number becomes -1, which the range check
            // below turns away before the table is asked about the cell.
            const int row = IntField(event, "row", -1);
            const int column = IntField(event, "column", -1);
            if (row < 0 || row >= rows || column < 0 || column >= columns ||
                !table_.HasCell(row, column))
                continue;
            const std::string text = TextField(event, "text");
            const base::Result result = table_.SetCellText(row, column, text);
            // The text is read back from the table rather than echoed, so the page shows what the
            // table holds after the attempt, whether it was accepted or refused.
            Json cell = {{"row", row}, {"column", column}, {"text", Cell(row, column)}};
            if (!result) {
                // The cell keeps its text; the user sees why and may edit on.
                cell["refused"] = text;
                // Sent before the message box, which waits for its answer, so the grid is already
                // up to date behind it.
                SendState(Json::array({cell}));
                ports_.ShowMessageBox({"Refused: " + result.Cause(), kCaption,
                                       frame::MessageIcon::warning, frame::MessageButtons::ok});
                continue;
            }
            SendState(Json::array({cell}));
        } else if (type == "undo") {
            ShowCell(table_.Undo());
        } else if (type == "redo") {
            ShowCell(table_.Redo());
        } else if (type == "filter") {
            // Every flag is set again from the table, which also hides rows that an undo or redo
            // had brought back. The filter is stored first because the count sent with the rows
            // depends on it.
            filter_ = TextField(event, "text");
            for (int r = 0; r < rows; ++r)
                shown_[static_cast<size_t>(r)] = table_.RowMatches(r, filter_);
            SendRows();
        }
    }
}

} // namespace web
