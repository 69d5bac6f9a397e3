#include "win32/string_editor_window.h"

#include <commctrl.h>

#include <algorithm>

#include "win32/dialog_template.h"
#include "win32/icons.h"
#include "win32/ports.h"
#include "win32/text.h"

namespace win32 {

namespace {

constexpr int kPictureIcon = 8004;
// Columns grow to their longest text up to this many pixels; a longer text
// shows in full in its tooltip and its editor.
constexpr int kMaxColumnWidth = 420;
constexpr int kMinColumnWidth = 80;
// Texts longer than this carry a tooltip with the whole text.
constexpr size_t kTooltipLength = 40;
// Posted by the window to itself when the cell editor loses the focus, so the edit is finished
// after the focus change is over.
constexpr UINT kFinishEdit = WM_APP + 2;

// Grey marks a cell the table does not have, which tells it apart from a cell that holds an empty
// text.
const COLORREF kMissingCell = RGB(0xC8, 0xC8, 0xC8);
const COLORREF kRefusedEditor = RGB(0xFF, 0xE4, 0xE4);
const COLORREF kRefusalBack = RGB(0xFF, 0xF4, 0xC8);
const COLORREF kRefusalText = RGB(0x8A, 0x00, 0x00);

// Position and size are placeholders: Layout and PlaceEditor set the real ones once the window
// exists.
frame::ControlResource Item(int id, frame::ControlKind kind, const char* text, unsigned style,
                            frame::TextAlign align = frame::TextAlign::left) {
    frame::ControlResource c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.x = 0;
    c.y = 0;
    c.width = 10;
    c.height = 10;
    c.style = style;
    c.align = align;
    c.iconId = kind == frame::ControlKind::icon ? kPictureIcon : 0;
    return c;
}

} // namespace

StringEditorWindow::StringEditorWindow(frame::TextTable& table, Win32Ports& ports)
    : table_(table), edits_(table), ports_(ports) {
    using frame::ControlKind;
    resource_.id = 0;
    resource_.width = 320;
    resource_.height = 200;
    resource_.caption = "Edit texts";
    resource_.fontName = "MS Sans Serif";
    resource_.fontPoints = 8;
    resource_.style = frame::kPopup | frame::kCaption | frame::kSystemMenu;
    resource_.controls = {
        Item(frame::kNoControlId, ControlKind::label, "&Find:", 0),
        Item(kFilter, ControlKind::edit, "",
             frame::kBorder | frame::kAutoHScroll | frame::kTabStop),
        Item(kCount, ControlKind::label, "", frame::kNoPrefix, frame::TextAlign::right),
        Item(frame::kNoControlId, ControlKind::icon, "", 0),
        Item(kUndo, ControlKind::pushButton, "&Undo", frame::kTabStop, frame::TextAlign::center),
        Item(kRedo, ControlKind::pushButton, "&Redo", frame::kTabStop, frame::TextAlign::center),
        Item(IDOK, ControlKind::pushButton, "OK", frame::kTabStop, frame::TextAlign::center),
        Item(IDCANCEL, ControlKind::pushButton, "Cancel", frame::kTabStop,
             frame::TextAlign::center),
        Item(kRefusal, ControlKind::label, "", frame::kNoPrefix | frame::kHidden),
    };
    for (int r = 0; r < table_.RowCount(); ++r)
        shown_.push_back(r);
    current_ = {0, 0};
    for (int c = 0; table_.RowCount() > 0 && c < table_.ColumnCount(); ++c)
        if (table_.HasCell(0, c)) {
            current_ = {0, c};
            break;
        }
}

StringEditorWindow::~StringEditorWindow() {
    // The pointer is cleared first, so messages sent while the window is destroyed find no object
    // and Proc answers FALSE. The list and the editor are children and go with the window.
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        ::DestroyWindow(hwnd_);
    }
    // The brushes go after the window that paints with them. font_ is not deleted, because it
    // belongs to the dialog.
    if (refusedBrush_)
        ::DeleteObject(refusedBrush_);
    if (refusalBrush_)
        ::DeleteObject(refusalBrush_);
}

bool StringEditorWindow::Create(HWND owner) {
    // The object travels as the init parameter, and Proc has stored hwnd_ and run OnInit before
    // this call returns.
    const DialogTemplate dialogTemplate(resource_);
    hwnd_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialogTemplate.Get(), owner,
                                         &StringEditorWindow::Proc, reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
}

// done_ and accepted_ are never reset, so one object serves one Run.
bool StringEditorWindow::Run(HWND owner) {
    // An owner that was already disabled, say by another modal window, stays disabled afterwards.
    const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(list_);
    if (ports_.onTextEditorShown)
        ports_.onTextEditorShown(*this);
    // Setting done_ ends the loop; the handlers do not destroy the window, which lives until the
    // destructor.
    ports_.RunLoop(
        hwnd_, nullptr, [this] { return done_; },
        [this](const MSG& msg) { return PreTranslate(msg); });
    // The owner is enabled before this window hides, otherwise Windows could not activate it and
    // might bring another program to the front.
    if (ownerWasEnabled)
        ::EnableWindow(owner, TRUE);
    ::ShowWindow(hwnd_, SW_HIDE);
    return accepted_;
}

INT_PTR CALLBACK StringEditorWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_INITDIALOG find no pointer and get FALSE. hwnd_ is set here
    // because OnInit needs it while Create is still waiting. FALSE tells the dialog manager to
    // leave the focus alone; Run gives it to the list.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<StringEditorWindow*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        self->OnInit();
        return FALSE;
    }
    auto* self = reinterpret_cast<StringEditorWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(message, wParam, lParam) : FALSE;
}

void StringEditorWindow::OnInit() {
    SetProgramIcon(hwnd_);
    font_ = reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    refusal_ = ::GetDlgItem(hwnd_, kRefusal);
    refusedBrush_ = ::CreateSolidBrush(kRefusedEditor);
    refusalBrush_ = ::CreateSolidBrush(kRefusalBack);
    // A frame that can be sized.
    ::SetWindowLongPtrW(hwnd_, GWL_STYLE,
                        ::GetWindowLongPtrW(hwnd_, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);

    // The list is virtual: its texts come from the table as it draws them.
    list_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT |
                                  LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                              0, 0, 10, 10, hwnd_, reinterpret_cast<HMENU>(kList),
                              ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP);
    // After the filter in the tab order.
    ::SetWindowPos(list_, ::GetDlgItem(hwnd_, kFilter), 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    LVCOLUMNW heading{};
    heading.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    heading.fmt = LVCFMT_LEFT;
    heading.cx = 48;
    heading.pszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&heading));
    for (int c = 0; c < table_.ColumnCount(); ++c) {
        std::wstring text = Widen(table_.ColumnHeading(c));
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kMinColumnWidth;
        column.pszText = text.data();
        column.iSubItem = c + 1;
        ::SendMessageW(list_, LVM_INSERTCOLUMNW, c + 1, reinterpret_cast<LPARAM>(&column));
    }
    ::SendMessageW(list_, LVM_SETITEMCOUNT, shown_.size(), 0);
    FitColumns();
    UpdateState();
    if (!shown_.empty()) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
}

int StringEditorWindow::TextWidth(HDC dc, const std::string& text) const {
    const std::wstring wide = Widen(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return static_cast<int>(size.cx) + 14;
}

void StringEditorWindow::FitColumns() {
    // Measuring every cell of a table of many thousand strings would take
    // most of the opening: the columns are sized from the rows that show
    // first and from each column's longest texts (by the table's lengths,
    // which cost no text and no measuring), and widen later as other rows
    // come into view.
    HDC dc = ::GetDC(list_);
    HGDIOBJ old = ::SelectObject(dc, font_);
    int headingWidth = TextWidth(dc, "00000");
    int total = headingWidth;
    ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, headingWidth);
    for (int c = 0; c < table_.ColumnCount(); ++c) {
        int w = TextWidth(dc, table_.ColumnHeading(c));
        for (int r : frame::RowsToMeasure(table_, c))
            w = std::max(w, TextWidth(dc, table_.CellText(r, c)));
        w = std::clamp(w, kMinColumnWidth, kMaxColumnWidth);
        ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, c + 1, w);
        total += w;
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(list_, dc);
    // The window opens wide enough for every column, within the screen.
    RECT work{0, 0, 1024, 768};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int screenWidth = work.right - work.left;
    const int screenHeight = work.bottom - work.top;
    const int chrome = ::GetSystemMetrics(SM_CXVSCROLL) + 48;
    const int windowWidth = std::clamp(total + chrome, 520, std::max(520, screenWidth * 9 / 10));
    const int rowHeight = 18;
    const int windowHeight = std::clamp(static_cast<int>(table_.RowCount()) * rowHeight + 160, 340,
                                        std::max(340, std::min(580, screenHeight * 9 / 10)));
    ::SetWindowPos(hwnd_, nullptr, work.left + (screenWidth - windowWidth) / 2,
                   work.top + (screenHeight - windowHeight) / 2, windowWidth, windowHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Layout();
}

void StringEditorWindow::WidenForShownRows() {
    const int top = static_cast<int>(::SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
    const int count = static_cast<int>(::SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0)) + 1;
    if (top < 0)
        return;
    HDC dc = ::GetDC(list_);
    HGDIOBJ old = ::SelectObject(dc, font_);
    for (int c = 0; c < table_.ColumnCount(); ++c) {
        const int current = static_cast<int>(::SendMessageW(list_, LVM_GETCOLUMNWIDTH, c + 1, 0));
        if (current >= kMaxColumnWidth)
            continue;
        int w = current;
        for (int v = top; v < top + count && v < static_cast<int>(shown_.size()); ++v) {
            const int row = shown_[static_cast<size_t>(v)];
            if (table_.HasCell(row, c))
                w = std::max(w, TextWidth(dc, table_.CellText(row, c)));
        }
        if (w > current)
            ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, c + 1, std::min(w, kMaxColumnWidth));
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(list_, dc);
}

// Works in dialog units scaled to the dialog's font, so the layout grows with the font. The list
// takes the height left between the filter line and the button row.
void StringEditorWindow::Layout() {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    // Mapping a 4 by 8 rectangle gives the pixels of one base unit, and px and py scale from it,
    // rounding down. If 4 units are 6 pixels, px(7) is 42 / 4 = 10.
    RECT unit{0, 0, 4, 8};
    ::MapDialogRect(hwnd_, &unit);
    const int ux = unit.right, uy = unit.bottom;
    auto px = [ux](int du) { return du * ux / 4; };
    auto py = [uy](int du) { return du * uy / 8; };
    const int margin = px(7);
    const int width = client.right;
    const int height = client.bottom;
    const int line = py(12);
    auto place = [this](int id, int x, int y, int w, int h) {
        ::SetWindowPos(::GetDlgItem(hwnd_, id), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // The label has no number of its own, so it is reached as the sibling before the filter.
    HWND findLabel = ::GetWindow(::GetDlgItem(hwnd_, kFilter), GW_HWNDPREV);
    ::SetWindowPos(findLabel, nullptr, margin, margin + py(2), px(24), py(8),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    const int countWidth = px(110);
    // The filter takes what the label and the count leave. Of the 34 units, 26 are its offset and
    // 8 the gap before the count; the minimum of 40 prevents a negative width.
    place(kFilter, margin + px(26), margin, std::max(40, width - 2 * margin - px(34) - countWidth),
          line);
    place(kCount, width - margin - countWidth, margin + py(2), countWidth, py(8));
    const int buttonHeight = py(14);
    const int buttonWidth = px(50);
    // The bottom row is as tall as the taller of the buttons and the 32 pixel icon.
    const int bottomY = height - margin - std::max(buttonHeight, 32);
    const int listTop = margin + line + py(5);
    ::SetWindowPos(list_, nullptr, margin, listTop, width - 2 * margin,
                   std::max(40, bottomY - py(5) - listTop), SWP_NOZORDER | SWP_NOACTIVATE);
    HWND picture = ::GetWindow(::GetDlgItem(hwnd_, kUndo), GW_HWNDPREV);
    ::SetWindowPos(picture, nullptr, margin, bottomY, 32, 32, SWP_NOZORDER | SWP_NOACTIVATE);
    // Centres the buttons beside the icon: a height of 22 puts them (32 - 22) / 2 = 5 pixels down.
    const int buttonY = bottomY + (std::max(buttonHeight, 32) - buttonHeight) / 2;
    place(kUndo, margin + 32 + px(6), buttonY, buttonWidth, buttonHeight);
    place(kRedo, margin + 32 + px(10) + buttonWidth, buttonY, buttonWidth, buttonHeight);
    place(IDCANCEL, width - margin - buttonWidth, buttonY, buttonWidth, buttonHeight);
    place(IDOK, width - margin - 2 * buttonWidth - px(4), buttonY, buttonWidth, buttonHeight);
    // The cells have moved with the list, so an open editor and its refusal must follow.
    PlaceEditor();
}

// Binary search over the ascending shown_. With {2, 5, 9}, row 5 gives 1; row 6 lands on 9, does
// not match and gives -1, meaning the filter hides it.
int StringEditorWindow::ViewRowOf(int row) const {
    auto at = std::lower_bound(shown_.begin(), shown_.end(), row);
    return at != shown_.end() && *at == row ? static_cast<int>(at - shown_.begin()) : -1;
}

// The result is in the dialog's client coordinates, because the editor and the refusal are
// children of the dialog, not of the list. A hidden row gives an empty rectangle.
RECT StringEditorWindow::CellRect(int row, int column) const {
    RECT rect{};
    const int viewRow = ViewRowOf(row);
    if (viewRow < 0)
        return rect;
    // LVM_GETSUBITEMRECT reads its input from the rectangle it fills: the list column in top and
    // the kind of bounds in left.
    rect.top = column + 1;
    rect.left = LVIR_BOUNDS;
    ::SendMessageW(list_, LVM_GETSUBITEMRECT, viewRow, reinterpret_cast<LPARAM>(&rect));
    ::MapWindowPoints(list_, hwnd_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void StringEditorWindow::SetCurrent(int row, int column) {
    if (row < 0 || row >= table_.RowCount() || column < 0 || column >= table_.ColumnCount())
        return;
    current_ = {row, column};
    const int viewRow = ViewRowOf(row);
    if (viewRow >= 0) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list_, LVM_SETITEMSTATE, viewRow, reinterpret_cast<LPARAM>(&state));
        ::SendMessageW(list_, LVM_ENSUREVISIBLE, viewRow, FALSE);
        WidenForShownRows();
        ::InvalidateRect(list_, nullptr, FALSE);
    }
}

std::wstring StringEditorWindow::EditorText() const {
    if (!editor_)
        return {};
    const int length = ::GetWindowTextLengthW(editor_);
    // One extra character for the terminator that GetWindowTextW writes; it is cut off again
    // below.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(editor_, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

bool StringEditorWindow::BeginEdit(const std::wstring* text) {
    if (editor_ || !table_.HasCell(current_.row, current_.column) || ViewRowOf(current_.row) < 0)
        return false;
    editing_ = current_;
    editor_ = ::CreateWindowExW(
        0, L"EDIT", L"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | WS_CLIPSIBLINGS, 0, 0, 10, 10,
        hwnd_, reinterpret_cast<HMENU>(kCellEditor), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(editor_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // No limit of the edit control's own (30,000 characters would cut a long
    // paste silently): the table's check refuses what is too long and says
    // how long the text given was.
    ::SendMessageW(editor_, EM_SETLIMITTEXT, 0, 0);
    const std::wstring initial =
        text ? *text : Widen(table_.CellText(editing_.row, editing_.column));
    ::SetWindowTextW(editor_, initial.c_str());
    PlaceEditor();
    ::ShowWindow(editor_, SW_SHOW);
    ::SetFocus(editor_);
    const int length = static_cast<int>(initial.size());
    ::SendMessageW(editor_, EM_SETSEL, text ? length : 0, length);
    CheckEditor();
    return true;
}

// Called after each change that can move a cell, such as sizing, scrolling or filtering; does
// nothing when neither window is up.
void StringEditorWindow::PlaceEditor() {
    if (!editor_ && !::IsWindowVisible(refusal_))
        return;
    const frame::TextTable::Cell at = editor_ ? editing_ : current_;
    const RECT cell = CellRect(at.row, at.column);
    // One pixel higher and two lower than the cell leaves room for the border, and a narrow cell
    // still gets 60 pixels.
    if (editor_)
        ::SetWindowPos(editor_, HWND_TOP, cell.left, cell.top - 1,
                       std::max<int>(cell.right - cell.left, 60), cell.bottom - cell.top + 3,
                       SWP_NOACTIVATE);
    if (::IsWindowVisible(refusal_)) {
        // Under the cell, or above it where the list ends first; within the list.
        RECT list;
        ::GetWindowRect(list_, &list);
        ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&list), 2);
        const int length = ::GetWindowTextLengthW(refusal_);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        ::GetWindowTextW(refusal_, text.data(), length + 1);
        HDC dc = ::GetDC(refusal_);
        HGDIOBJ old = ::SelectObject(dc, font_);
        // DT_CALCRECT draws nothing: it wraps the text to this width and writes back the size it
        // needs.
        RECT need{0, 0, std::max<LONG>(40, list.right - list.left - 8), 0};
        ::DrawTextW(dc, text.c_str(), length, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::ReleaseDC(refusal_, dc);
        const int w = need.right + 8, h = need.bottom + 4;
        // With a cell from 280 to 300, a height of 20 and the list ending at 310, y is 302 and
        // would reach 322, so it becomes 280 - 20 - 2 = 258.
        int y = cell.bottom + 2;
        if (y + h > list.bottom)
            y = std::max<int>(list.top, cell.top - h - 2);
        // Slides left to stay inside the list: in a list from 10 to 410, a width of 200 at cell
        // 300 moves to 208. The inner max keeps the clamp's limits in order when the refusal is
        // nearly as wide as the list.
        const int x = std::clamp<int>(cell.left, list.left + 2,
                                      std::max<int>(list.left + 2, list.right - w - 2));
        ::SetWindowPos(refusal_, HWND_TOP, x, y, w, h, SWP_NOACTIVATE);
    }
}

// Runs on every change of the editor's text and only asks the table; the text is stored in
// CommitEdit.
void StringEditorWindow::CheckEditor() {
    if (!editor_)
        return;
    const base::Result result =
        table_.CheckCellText(editing_.row, editing_.column, Narrow(EditorText()));
    // The flag picks the editor's background in WM_CTLCOLOREDIT and stops kFinishEdit from
    // committing; the repaint makes the editor ask for its colour again.
    editorRefused_ = !result;
    ::InvalidateRect(editor_, nullptr, TRUE);
    if (result)
        HideRefusal();
    else
        ShowRefusal(result.Cause());
}

void StringEditorWindow::ShowRefusal(const std::string& cause) {
    ::SetWindowTextW(refusal_, Widen("Refused: " + cause).c_str());
    ::ShowWindow(refusal_, SW_SHOWNA);
    // Must follow the showing, because PlaceEditor skips a hidden refusal. SW_SHOWNA shows it
    // without activating it, so typing goes on.
    PlaceEditor();
    ::InvalidateRect(refusal_, nullptr, TRUE);
}

void StringEditorWindow::HideRefusal() {
    ::ShowWindow(refusal_, SW_HIDE);
}

bool StringEditorWindow::CommitEdit() {
    if (!editor_)
        return true;
    const base::Result result =
        table_.SetCellText(editing_.row, editing_.column, Narrow(EditorText()));
    if (!result) {
        // Never taken and never dropped: the editor stays with the text.
        editorRefused_ = true;
        ShowRefusal(result.Cause());
        ::InvalidateRect(editor_, nullptr, TRUE);
        return false;
    }
    CancelEdit();
    WidenForShownRows();
    UpdateState();
    return true;
}

void StringEditorWindow::CancelEdit() {
    if (!editor_)
        return;
    HWND editor = editor_;
    // Cleared before the window is destroyed: losing the focus posts kFinishEdit, and that message
    // must find no editor when it arrives.
    editor_ = nullptr;
    editorRefused_ = false;
    HideRefusal();
    // Asked before the editor is gone. The focus returns to the list only if the editor had it, so
    // a click into the filter is not undone.
    const bool hadFocus = ::GetFocus() == editor;
    ::DestroyWindow(editor);
    if (hadFocus)
        ::SetFocus(list_);
    ::InvalidateRect(list_, nullptr, FALSE);
}

void StringEditorWindow::ApplyFilter() {
    const int length = ::GetWindowTextLengthW(::GetDlgItem(hwnd_, kFilter));
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetDlgItemTextW(hwnd_, kFilter, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    const std::string filter = Narrow(text);
    shown_.clear();
    for (int r = 0; r < table_.RowCount(); ++r)
        if (table_.RowMatches(r, filter))
            shown_.push_back(r);
    ::SendMessageW(list_, LVM_SETITEMCOUNT, shown_.size(), 0);
    WidenForShownRows();
    ::InvalidateRect(list_, nullptr, TRUE);
    UpdateState();
    PlaceEditor();
}

void StringEditorWindow::Undo() {
    // An open editor blocks undo and redo, so the table does not change beneath a text not yet
    // taken.
    if (editor_)
        return;
    ShowCell(table_.Undo());
}

void StringEditorWindow::Redo() {
    if (editor_)
        return;
    ShowCell(table_.Redo());
}

void StringEditorWindow::ShowCell(const frame::TextTable::Cell& cell) {
    // A negative row means there is no cell to show.
    if (cell.row < 0)
        return;
    // The changed cell shows, even when the filter had hidden its row.
    if (ViewRowOf(cell.row) < 0) {
        // Inserted at its sorted place: row 5 goes between 2 and 9, and ViewRowOf keeps working.
        // The row stays until the filter is next applied.
        shown_.insert(std::lower_bound(shown_.begin(), shown_.end(), cell.row), cell.row);
        ::SendMessageW(list_, LVM_SETITEMCOUNT, shown_.size(), 0);
    }
    SetCurrent(cell.row, cell.column);
    UpdateState();
}

void StringEditorWindow::UpdateState() {
    ::EnableWindow(::GetDlgItem(hwnd_, kUndo), table_.CanUndo());
    ::EnableWindow(::GetDlgItem(hwnd_, kRedo), table_.CanRedo());
    const int rows = table_.RowCount();
    // With a filter the label reads like "3 of 120 strings", without one like "120 strings in 4
    // languages".
    const bool filtered = ::GetWindowTextLengthW(::GetDlgItem(hwnd_, kFilter)) > 0;
    const std::string text =
        filtered ? std::to_string(shown_.size()) + " of " + std::to_string(rows) + " strings"
                 : std::to_string(rows) + " strings in " + std::to_string(table_.ColumnCount()) +
                       " languages";
    ::SetDlgItemTextW(hwnd_, kCount, Widen(text).c_str());
}

void StringEditorWindow::Accept() {
    // An open text is committed first. If the table refuses it, the window stays open with the
    // focus back in the editor, so OK never drops a text.
    if (editor_ && !CommitEdit()) {
        ::SetFocus(editor_);
        return;
    }
    accepted_ = true;
    done_ = true;
}

void StringEditorWindow::Cancel() {
    const int length = ::GetWindowTextLengthW(hwnd_);
    std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
    caption.resize(static_cast<size_t>(::GetWindowTextW(hwnd_, caption.data(), length + 1)));
    const bool discard =
        edits_.MayDiscard(Narrow(caption), [this](const frame::MessageBoxRequest& question) {
            // No is the button Enter presses.
            const int answer =
                ::MessageBoxW(hwnd_, Widen(question.text).c_str(), Widen(question.caption).c_str(),
                              MessageBoxFlags(question) | MB_DEFBUTTON2);
            return answer == IDYES ? frame::MessageResult::yes : frame::MessageResult::no;
        });
    if (discard)
        done_ = true;
}

// Sees keys before the dialog manager, which would turn Enter into OK and Escape into Cancel. True
// means the key is used up.
bool StringEditorWindow::PreTranslate(const MSG& msg) {
    if (msg.message == WM_KEYDOWN) {
        const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
        if (editor_ && msg.hwnd == editor_) {
            // Used up even when the text is refused, so Enter in a cell never closes the window.
            if (msg.wParam == VK_RETURN) {
                CommitEdit();
                return true;
            }
            if (msg.wParam == VK_ESCAPE) {
                CancelEdit();
                return true;
            }
            return false;
        }
        if (msg.hwnd == ::GetDlgItem(hwnd_, kFilter)) {
            // Enter belongs to the filter; no button is the default.
            return msg.wParam == VK_RETURN;
        }
        // An edit with the focus keeps Ctrl+Z for its own text.
        if (ctrl && (msg.wParam == 'Z' || msg.wParam == 'Y')) {
            if (msg.wParam == 'Z')
                Undo();
            else
                Redo();
            return true;
        }
        if (msg.hwnd == list_) {
            if (msg.wParam == VK_F2 || msg.wParam == VK_RETURN) {
                BeginEdit();
                return true;
            }
            if (msg.wParam == VK_LEFT || msg.wParam == VK_RIGHT) {
                // Stops at the ends: with 3 columns, Right on column 2 stays there. Missing cells
                // are not skipped. The key is used up either way, so the list does not scroll
                // sideways instead.
                const int step = msg.wParam == VK_LEFT ? -1 : 1;
                SetCurrent(current_.row, std::clamp(current_.column + step, 0,
                                                    std::max(0, table_.ColumnCount() - 1)));
                return true;
            }
        }
    }
    // Codes below 0x20 are control characters such as Backspace and Enter, which should not become
    // cell text.
    if (msg.message == WM_CHAR && msg.hwnd == list_ && msg.wParam >= 0x20 &&
        ::GetKeyState(VK_CONTROL) >= 0) {
        // Typing on a cell starts editing it with what was typed.
        const std::wstring typed(1, static_cast<wchar_t>(msg.wParam));
        // The character is used up even if no editor opens, so the list does not start its own
        // search by typing.
        BeginEdit(&typed);
        return true;
    }
    return false;
}

bool StringEditorWindow::OnNotify(NMHDR& header, LRESULT& result) {
    if (header.hwndFrom != list_)
        return false;
    switch (header.code) {
    case LVN_GETDISPINFOW: {
        auto& info = reinterpret_cast<NMLVDISPINFOW&>(header);
        if (!(info.item.mask & LVIF_TEXT) || info.item.iItem < 0 ||
            info.item.iItem >= static_cast<int>(shown_.size()))
            return false;
        const int row = shown_[static_cast<size_t>(info.item.iItem)];
        const int column = info.item.iSubItem - 1;
        if (column < 0)
            dispText_ = Widen(table_.RowHeading(row));
        else
            dispText_ =
                table_.HasCell(row, column) ? Widen(table_.CellText(row, column)) : std::wstring();
        info.item.pszText = dispText_.data();
        return false;
    }
    case LVN_ITEMCHANGED: {
        const auto& change = reinterpret_cast<NMLISTVIEW&>(header);
        if ((change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_FOCUSED) &&
            change.iItem >= 0 && change.iItem < static_cast<int>(shown_.size()))
            current_.row = shown_[static_cast<size_t>(change.iItem)];
        return false;
    }
    case NM_CLICK:
    case NM_DBLCLK: {
        const auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
        LVHITTESTINFO hit{};
        hit.pt = activate.ptAction;
        ::SendMessageW(list_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem >= 0 && hit.iItem < static_cast<int>(shown_.size()) && hit.iSubItem > 0) {
            if (editor_ && !CommitEdit())
                return false;
            SetCurrent(shown_[static_cast<size_t>(hit.iItem)], hit.iSubItem - 1);
            if (header.code == NM_DBLCLK)
                BeginEdit();
        }
        return false;
    }
    case LVN_ENDSCROLL:
        // Rows scrolled into view widen their columns.
        WidenForShownRows();
        PlaceEditor();
        return false;
    case LVN_GETINFOTIPW: {
        auto& tip = reinterpret_cast<NMLVGETINFOTIPW&>(header);
        POINT at;
        ::GetCursorPos(&at);
        ::ScreenToClient(list_, &at);
        LVHITTESTINFO hit{};
        hit.pt = at;
        ::SendMessageW(list_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem < 0 || hit.iItem >= static_cast<int>(shown_.size()) || hit.iSubItem < 1)
            return false;
        const int row = shown_[static_cast<size_t>(hit.iItem)];
        const int column = hit.iSubItem - 1;
        std::string text;
        if (!table_.HasCell(row, column))
            text = "This language has no string " + std::to_string(row);
        else if (table_.CellText(row, column).size() > kTooltipLength)
            text = table_.CellText(row, column);
        const std::wstring wide = Widen(text);
        if (tip.pszText && tip.cchTextMax > 0) {
            const size_t n = std::min(wide.size(), static_cast<size_t>(tip.cchTextMax - 1));
            std::copy_n(wide.c_str(), n, tip.pszText);
            tip.pszText[n] = L'\0';
        }
        return false;
    }
    case NM_CUSTOMDRAW: {
        auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(header);
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
            result = CDRF_NOTIFYITEMDRAW;
            return true;
        }
        if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // The row is not drawn selected: the current cell is.
            draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            result = CDRF_NOTIFYSUBITEMDRAW;
            return true;
        }
        if (draw.nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
            const size_t viewRow = draw.nmcd.dwItemSpec;
            const int row = viewRow < shown_.size() ? shown_[viewRow] : -1;
            const int column = draw.iSubItem - 1;
            draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            if (column < 0) {
                draw.clrTextBk = ::GetSysColor(COLOR_BTNFACE);
                draw.clrText = ::GetSysColor(COLOR_BTNTEXT);
            } else if (!table_.HasCell(row, column)) {
                draw.clrTextBk = kMissingCell;
                draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
            } else if (row == current_.row && column == current_.column) {
                draw.clrTextBk = ::GetSysColor(COLOR_HIGHLIGHT);
                draw.clrText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
            } else {
                draw.clrTextBk = ::GetSysColor(COLOR_WINDOW);
                draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
            }
            result = CDRF_NEWFONT;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

INT_PTR StringEditorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kFilter && code == EN_CHANGE) {
            ApplyFilter();
        } else if (id == kCellEditor && code == EN_CHANGE) {
            CheckEditor();
        } else if (id == kCellEditor && code == EN_KILLFOCUS) {
            // Finished once the focus has moved on.
            ::PostMessageW(hwnd_, kFinishEdit, 0, 0);
        } else if (id == kUndo && code == BN_CLICKED) {
            Undo();
        } else if (id == kRedo && code == BN_CLICKED) {
            Redo();
        } else if (id == IDOK) {
            Accept();
        } else if (id == IDCANCEL) {
            Cancel();
        }
        return TRUE;
    }
    case kFinishEdit:
        // A text the table takes is taken; a refused one stays in its editor.
        if (editor_ && ::GetFocus() != editor_ && !editorRefused_)
            CommitEdit();
        return TRUE;
    case WM_CLOSE:
        Cancel();
        return TRUE;
    case WM_SIZE:
        Layout();
        return TRUE;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = 420;
        info->ptMinTrackSize.y = 260;
        return TRUE;
    }
    case WM_CTLCOLOREDIT:
        if (reinterpret_cast<HWND>(lParam) == editor_ && editorRefused_) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), kRefusedEditor);
            return reinterpret_cast<INT_PTR>(refusedBrush_);
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == refusal_) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), kRefusalBack);
            ::SetTextColor(reinterpret_cast<HDC>(wParam), kRefusalText);
            return reinterpret_cast<INT_PTR>(refusalBrush_);
        }
        return FALSE;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (OnNotify(*reinterpret_cast<NMHDR*>(lParam), result)) {
            ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

} // namespace win32
