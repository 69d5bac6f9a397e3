#pragma once
// The string editor in the page: the table's cells drawn as a grid, each
// edit, undo, redo and the filter handed back to the table, the question
// before edits are thrown away asked as the other faces ask it.

#include <string>
#include <vector>

#include "frame/ports.h"
#include "frame/text_edits.h"
#include "web/page_bridge.h"

namespace web {

class WebPorts;

class StringEditor {
public:
    StringEditor(frame::TextTable& table, WebPorts& ports, int handle);
    // Shows the editor and runs it until OK (true) or a cancel the user
    // confirms (false).
    bool Run();

private:
    Json Cell(int row, int column) const;
    std::string CountText() const;
    void SendState(Json cells);
    void SendRows();
    void ShowCell(const frame::TextTable::Cell& cell);

    frame::TextTable& table_;
    WebPorts& ports_;
    int handle_;
    frame::TextTableEdits edits_;
    std::string filter_;
    std::vector<bool> shown_;
};

} // namespace web
