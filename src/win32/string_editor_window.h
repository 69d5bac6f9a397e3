#pragma once
// The text editor window: a list view of the strings, one row per string
// index and one column per language, edited in place, with a filter, undo
// and redo, and a refusal shown at the cell whose text the table does not
// take. The table (frame::TextTable) stays the truth; the windows only show
// it: the list view is virtual and asks the table for every text it draws.

#include <windows.h>

#include <string>
#include <vector>

#include "frame/ports.h"
#include "frame/resource.h"
#include "frame/text_edits.h"

namespace win32 {

class Win32Ports;

class StringEditorWindow {
public:
    StringEditorWindow(frame::TextTable& table, Win32Ports& ports);
    ~StringEditorWindow();
    StringEditorWindow(const StringEditorWindow&) = delete;
    StringEditorWindow& operator=(const StringEditorWindow&) = delete;

    // Control numbers of the window.
    static constexpr int kFilter = 101;
    static constexpr int kCount = 102;
    static constexpr int kUndo = 103;
    static constexpr int kRedo = 104;
    static constexpr int kList = 105;
    static constexpr int kRefusal = 106;
    static constexpr int kCellEditor = 107;

    bool Create(HWND owner);
    // Runs modally; true for OK.
    bool Run(HWND owner);

    HWND Handle() const { return hwnd_; }
    HWND List() const { return list_; }
    HWND CellEditor() const { return editor_; }
    HWND Refusal() const { return refusal_; }
    // Table rows the filter leaves shown, in order.
    const std::vector<int>& ShownRows() const { return shown_; }
    // The current cell (table row and column).
    frame::TextTable::Cell Current() const { return current_; }

    // What the user does, as the window's keys and clicks do it.
    void SetCurrent(int row, int column);
    // Opens the editor at the current cell, with this text or the cell's own.
    bool BeginEdit(const std::wstring* text = nullptr);
    // Takes the open editor's text; a refused text keeps the editor open.
    bool CommitEdit();
    void CancelEdit();
    void Undo();
    void Redo();
    void Accept();
    // Cancel, Esc and the close box: asks first when edits would be lost.
    void Cancel();

private:
    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit();
    bool OnNotify(NMHDR& header, LRESULT& result);
    bool PreTranslate(const MSG& msg);
    void Layout();
    void FitColumns();
    // Widens the columns to the texts of the rows in view, never beyond the
    // widest a column grows.
    void WidenForShownRows();
    int TextWidth(HDC dc, const std::string& text) const;
    void ApplyFilter();
    void UpdateState();
    void ShowCell(const frame::TextTable::Cell& cell);
    void CheckEditor();
    void ShowRefusal(const std::string& cause);
    void HideRefusal();
    void PlaceEditor();
    int ViewRowOf(int row) const;
    RECT CellRect(int row, int column) const;
    std::wstring EditorText() const;

    frame::TextTable& table_;
    frame::TextTableEdits edits_; // what Cancel would throw away
    Win32Ports& ports_;
    frame::DialogResource resource_;
    HWND hwnd_ = nullptr;
    HWND list_ = nullptr;
    HWND editor_ = nullptr;
    HWND refusal_ = nullptr;
    HFONT font_ = nullptr;
    HBRUSH refusedBrush_ = nullptr;
    HBRUSH refusalBrush_ = nullptr;
    std::vector<int> shown_;
    frame::TextTable::Cell current_{0, 0};
    frame::TextTable::Cell editing_{-1, -1};
    bool editorRefused_ = false;
    bool done_ = false;
    bool accepted_ = false;
    std::wstring dispText_;
};

} // namespace win32
