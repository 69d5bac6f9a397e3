/*
 * Shows a frame::Dialog as a native Win32 dialog and keeps the two in step. Window messages enter
 * through Proc and Handle, which call the dialog's handlers; the control changes the dialog
 * reports back gather in pending_ and reach the windows through FlushPending, after an event or in
 * the idle pass. Maps tie controls to child windows and native pop-ups to live menus, and
 * listsShown_ remembers what a list view displays, so that only differences are sent. The flags
 * syncing_ and applyingFocus_ keep changes made here from being taken for the user's. Create has
 * to succeed before SyncAll can fill the windows.
 */
#include "win32/dialog_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "frame/ids.h"
#include "win32/dialog_template.h"
#include "win32/icons.h"
#include "win32/ports.h"
#include "win32/shortcut.h"
#include "win32/text.h"

namespace win32 {

namespace {

int FormatOf(frame::TextAlign align) {
    switch (align) {
    case frame::TextAlign::center:
        return LVCFMT_CENTER;
    case frame::TextAlign::right:
        return LVCFMT_RIGHT;
    case frame::TextAlign::left:
        break;
    }
    // Left is also the answer for a value outside the enumeration.
    return LVCFMT_LEFT;
}

// The key as the accelerator table names it, or 0 for a key it cannot name.
int KeyCodeOf(WPARAM key) {
    // The virtual-key codes of letters and digits equal their upper-case ASCII codes, so they pass
    // through unchanged.
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return static_cast<int>(key);
    if (key == VK_RETURN)
        return frame::kKeyReturn;
    if (key == VK_ESCAPE)
        return frame::kKeyEscape;
    if (key == VK_F1)
        return frame::kKeyF1;
    return 0;
}

// The images of a list's rows.
constexpr int kPlainImage = 0;
// Both indexes depend on the order in which OnInit adds the images; change them together.
constexpr int kWarningImage = 1;

// Column widths are pixels of the font the resources were made for.
constexpr int kOriginalBaseUnitX = 6;

// A difference in any heading, alignment or width makes SyncList rebuild the columns and set every
// row again.
bool SameColumns(const std::vector<frame::ListColumn>& a, const std::vector<frame::ListColumn>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].heading != b[i].heading || a[i].align != b[i].align || a[i].width != b[i].width)
            return false;
    return true;
}

} // namespace

// Moves each channel 35 percent of the way from the base colour to an orange of (255, 176, 32). A
// white base gives green 255 - 79 * 35 / 100 = 228 and blue 255 - 223 * 35 / 100 = 177, so (255,
// 228, 177); the integer division drops the fraction.
COLORREF WarningBackground(COLORREF base) {
    constexpr int kSharePercent = 35;
    auto mix = [](int from, int to) { return from + (to - from) * kSharePercent / 100; };
    return RGB(mix(GetRValue(base), 0xFF), mix(GetGValue(base), 0xB0), mix(GetBValue(base), 0x20));
}

// Starts from the window colour and goes 45 percent of the way to the highlight, so the result
// follows the user's colour scheme. With a white window and a highlight of (0, 120, 215) it is
// (141, 195, 237).
COLORREF InactiveSelectionBackground(COLORREF highlight, COLORREF window) {
    constexpr int kSharePercent = 45;
    auto mix = [](int from, int to) { return from + (to - from) * kSharePercent / 100; };
    return RGB(mix(GetRValue(window), GetRValue(highlight)),
               mix(GetGValue(window), GetGValue(highlight)),
               mix(GetBValue(window), GetBValue(highlight)));
}

DialogWindow::DialogWindow(frame::Dialog& dialog, Win32Ports& ports)
    : dialog_(dialog), ports_(ports) {}

DialogWindow::~DialogWindow() {
    // The user pointer is cleared before the window is destroyed: the messages sent during
    // destruction then find null in Proc and do not reach a half-destroyed object.
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        ::DestroyWindow(hwnd_);
    }
    // The menu bar went with the window; pop-ups of it that were detached
    // from their items by a refill did not.
    for (const auto& entry : popups_)
        if (::IsMenu(entry.first))
            ::DestroyMenu(entry.first);
    if (warningImages_)
        ::ImageList_Destroy(warningImages_);
}

// The object travels as the creation parameter and comes back as lParam of WM_INITDIALOG. Proc and
// OnInit therefore run inside this call, before its result is assigned to hwnd_. The template is
// needed only for the duration of the call. Returns false when Windows could not create the
// dialog.
bool DialogWindow::Create(HWND owner) {
    const DialogTemplate dialogTemplate(dialog_.GetResource());
    hwnd_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialogTemplate.Get(), owner,
                                         &DialogWindow::Proc, reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
}

INT_PTR CALLBACK DialogWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no object in DWLP_USER
    // and get FALSE, the default handling.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<DialogWindow*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // OnInit already works with hwnd_, so it cannot wait for Create to set it.
        self->hwnd_ = hwnd;
        self->OnInit();
        return FALSE; // the focus is the dialog's to give
    }
    auto* self = reinterpret_cast<DialogWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(message, wParam, lParam) : FALSE;
}

void DialogWindow::OnInit() {
    // The windows of the controls, in the order of the template.
    const auto& controls = dialog_.GetControls();
    HWND child = ::GetWindow(hwnd_, GW_CHILD);
    for (const auto& control : controls) {
        // The pairing is by position alone: the template must give one window for each control, in
        // the order of GetControls, or every later pair is shifted. Controls left over when the
        // windows run out get no entry, and ControlWindow answers null for them.
        if (!child)
            break;
        windows_[control.get()] = child;
        child = ::GetWindow(child, GW_HWNDNEXT);
    }

    for (const auto& control : controls) {
        if (control->GetKind() != frame::ControlKind::listView)
            continue;
        HWND list = ControlWindow(*control);
        if (!list)
            continue;
        ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_LABELTIP);
        // The first list view creates the image list; any others share it.
        if (!warningImages_) {
            // The warning mark at the list's small icon size.
            const int cx = ::GetSystemMetrics(SM_CXSMICON);
            const int cy = ::GetSystemMetrics(SM_CYSMICON);
            // Image 0 is blank (the plain rows), image 1 the system's warning icon.
            warningImages_ = ::ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 2, 0);
            HDC screen = ::GetDC(nullptr);
            HBITMAP blank = ::CreateCompatibleBitmap(screen, cx, cy);
            HBITMAP mask = ::CreateBitmap(cx, cy, 1, 1, nullptr);
            HDC dc = ::CreateCompatibleDC(screen);
            // A mask bit of one means transparent, so filling the mask with white makes image 0
            // invisible while it still takes up its width. The mask is selected out of the DC
            // again before ImageList_Add, which cannot use a bitmap still selected; the image list
            // keeps copies, so both bitmaps can be deleted.
            HGDIOBJ old = ::SelectObject(dc, mask);
            ::PatBlt(dc, 0, 0, cx, cy, WHITENESS);
            ::SelectObject(dc, old);
            ::DeleteDC(dc);
            ::ReleaseDC(nullptr, screen);
            ::ImageList_Add(warningImages_, blank, mask);
            ::DeleteObject(blank);
            ::DeleteObject(mask);
            // A shared system icon belongs to Windows, so it is not destroyed here.
            HICON warning = static_cast<HICON>(
                ::LoadImageW(nullptr, MAKEINTRESOURCEW(32515), IMAGE_ICON, cx, cy, LR_SHARED));
            if (warning)
                ::ImageList_AddIcon(warningImages_, warning);
        }
        // Every row keeps the mark's place, so that texts of marked and plain
        // rows stay in line.
        ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL,
                       reinterpret_cast<LPARAM>(warningImages_));
    }

    if (frame::Menu* menu = dialog_.GetMenu()) {
        // The bar itself is not entered in popups_, only the pop-ups FillPopup creates below it;
        // it belongs to the window once SetMenu has attached it.
        menuBar_ = ::CreateMenu();
        FillPopup(menuBar_, *menu);
        // The client area keeps the resource's size below the menu bar.
        RECT client{0, 0, dialog_.GetResource().width, dialog_.GetResource().height};
        ::MapDialogRect(hwnd_, &client);
        ::SetMenu(hwnd_, menuBar_);
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
        ::AdjustWindowRectEx(&client, style, TRUE, exStyle);
        RECT now;
        ::GetWindowRect(hwnd_, &now);
        // client now holds the outer rectangle, with frame and menu bar added, and its left and
        // top may be negative; hence the differences. The top edge moves up by half the growth, so
        // the window keeps its vertical centre: growing from 300 to 320 pixels moves it up by 10.
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        ::SetWindowPos(hwnd_, nullptr, now.left, now.top - (height - (now.bottom - now.top)) / 2,
                       width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    if (dialog_.GetResource().style & frame::kAcceptFiles)
        ::DragAcceptFiles(hwnd_, TRUE);
}

// Gives the same native handle for the same live menu each time, so a refill of the parent
// attaches the existing pop-up instead of creating another. Together with FillPopup it recurses
// through the submenus.
HMENU DialogWindow::BuildPopup(frame::Menu& menu) {
    for (const auto& [handle, live] : popups_)
        if (live == &menu)
            return handle;
    HMENU handle = ::CreatePopupMenu();
    popups_[handle] = &menu;
    FillPopup(handle, menu);
    return handle;
}

HMENU DialogWindow::PopupOf(const frame::Menu* menu) const {
    for (const auto& [handle, live] : popups_)
        if (live == menu)
            return handle;
    return nullptr;
}

frame::Menu* DialogWindow::MenuOf(HMENU popup) const {
    auto found = popups_.find(popup);
    return found != popups_.end() ? found->second : nullptr;
}

// Rebuilds the native items from the live menu, with their current texts and enabled states. Item
// ids become the command ids that OnCommandMessage later hands to the dialog.
void DialogWindow::FillPopup(HMENU handle, frame::Menu& menu) {
    // Removed, not deleted: the pop-ups below stay for their next fill.
    while (::GetMenuItemCount(handle) > 0)
        ::RemoveMenu(handle, 0, MF_BYPOSITION);
    for (int i = 0; i < menu.GetItemCount(); ++i) {
        frame::MenuItem& item = menu.ItemAt(i);
        const std::wstring text = Widen(item.text);
        if (item.separator)
            ::AppendMenuW(handle, MF_SEPARATOR, 0, nullptr);
        else if (item.popup)
            ::AppendMenuW(handle, MF_POPUP | (item.enabled ? 0u : MF_GRAYED),
                          reinterpret_cast<UINT_PTR>(BuildPopup(*item.popup)), text.c_str());
        else
            ::AppendMenuW(handle, MF_STRING | (item.enabled ? 0u : MF_GRAYED),
                          static_cast<UINT_PTR>(item.id), text.c_str());
    }
}

// By definition 4 horizontal and 8 vertical dialog units make one base unit, so mapping that
// rectangle yields the base units of the dialog's font in pixels. Without a window the result is
// just 4 by 8.
SIZE DialogWindow::BaseUnits() const {
    RECT unit{0, 0, 4, 8};
    if (hwnd_)
        ::MapDialogRect(hwnd_, &unit);
    return SIZE{unit.right, unit.bottom};
}

HWND DialogWindow::ControlWindow(const frame::Control& control) const {
    auto found = windows_.find(&control);
    return found != windows_.end() ? found->second : nullptr;
}

// Null both for an id the dialog does not know and for a control without a window.
HWND DialogWindow::ControlWindowById(int id) const {
    frame::Control* control = dialog_.GetDlgItem(id);
    return control ? ControlWindow(*control) : nullptr;
}

// Climbs from the given window through its parents, so an inner window of a control, such as the
// header of a list view, finds the control too. The climb ends at the dialog, and null means that
// no control owns the handle. The cast is needed because windows_ is keyed by const pointers.
frame::Control* DialogWindow::ControlOf(HWND handle) const {
    for (; handle && handle != hwnd_; handle = ::GetParent(handle))
        for (const auto& [control, window] : windows_)
            if (window == handle)
                return const_cast<frame::Control*>(control);
    return nullptr;
}

// Returns TRUE for a message dealt with here and FALSE to leave it to the dialog manager. Messages
// whose result matters put it into DWLP_MSGRESULT, because the return value of a dialog procedure
// says only whether the message was handled.
INT_PTR DialogWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        OnCommandMessage(wParam, lParam);
        AfterEvent();
        return TRUE;
    case WM_SYSCOMMAND: {
        // Windows uses the low four bits of a system command for itself, so they are masked off
        // before the comparison with the close command. The dialog's own items are looked up by
        // the full value.
        const int id = static_cast<int>(wParam & 0xFFF0);
        frame::Menu* system = dialog_.GetSystemMenu();
        if (id != frame::kScClose && system && system->FindItem(static_cast<int>(wParam)) >= 0) {
            dialog_.OnSysCommand(static_cast<int>(wParam));
            AfterEvent();
            return TRUE;
        }
        return FALSE; // Windows' own, its Close among them (it arrives as WM_CLOSE)
    }
    case WM_CLOSE:
        // A dialog that has already ended is not asked to close a second time.
        if (!dialog_.IsEnded())
            dialog_.OnClose();
        AfterEvent();
        return TRUE;
    case kPostedClose:
        if (!dialog_.IsEnded())
            dialog_.OnClose();
        AfterEvent();
        return TRUE;
    case WM_INITMENUPOPUP: {
        if (HIWORD(lParam))
            return FALSE; // the system menu
        HMENU handle = reinterpret_cast<HMENU>(wParam);
        if (frame::Menu* popup = MenuOf(handle)) {
            // The dialog updates its live menu first, then the native pop-up is refilled from it,
            // so what opens shows the state of this moment.
            dialog_.OnInitMenuPopup(*popup);
            FillPopup(handle, *popup);
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (OnNotify(*reinterpret_cast<const NMHDR*>(lParam), result)) {
            ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    case WM_ACTIVATE:
        // On activation the focus goes where the dialog says it is, not to
        // what the window last knew.
        if (LOWORD(wParam) != WA_INACTIVE && dialog_.GetFocusId() != 0 &&
            ControlWindowById(dialog_.GetFocusId())) {
            // ApplyFocus does nothing when the control is disabled or hidden. TRUE is returned
            // either way, which keeps the dialog manager from restoring the focus it had saved
            // itself.
            ApplyFocus();
            ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case WM_DROPFILES:
        OnDrop(reinterpret_cast<HDROP>(wParam));
        AfterEvent();
        return TRUE;
    case WM_SETCURSOR:
        // The TRUE stored as the message result ends the cursor handling, so the control under the
        // pointer does not replace the hourglass with its own cursor.
        if (ports_.WaitCursorShown()) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void DialogWindow::OnCommandMessage(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // lParam carries the window of the notifying control and is zero for menus and accelerators,
    // which have no window.
    if (lParam != 0) {
        // A control's notification: buttons report their clicks.
        frame::Control* control = ControlOf(reinterpret_cast<HWND>(lParam));
        // Notification codes overlap between window classes: BN_CLICKED is 0, and so is
        // STN_CLICKED of a static control. The kind is therefore checked as well. Other
        // notifications, those of an edit for instance, end here without reaching the dialog.
        if (code == BN_CLICKED && control &&
            (control->GetKind() == frame::ControlKind::pushButton ||
             control->GetKind() == frame::ControlKind::checkBox ||
             control->GetKind() == frame::ControlKind::radioButton))
            dialog_.OnCommand(control->GetId());
        return;
    }
    // OK and Cancel of dialog navigation (Enter and Esc), else the menu or an
    // accelerator.
    if (id == IDOK || id == IDCANCEL)
        dialog_.OnCommand(id);
    else
        dialog_.OnMenuCommand(id);
}

// Returns true only when result has to be passed back to the list view, which here is the case for
// custom drawing alone. The other notifications are acted on and still return false.
bool DialogWindow::OnNotify(const NMHDR& header, LRESULT& result) {
    frame::Control* control = ControlOf(header.hwndFrom);
    if (!control || control->GetKind() != frame::ControlKind::listView)
        return false;
    auto& list = static_cast<frame::ListControl&>(*control);
    switch (header.code) {
    case LVN_ITEMCHANGED: {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // Changes made by SyncControl are skipped through syncing_, or the dialog would be told of
        // its own update. The exclusive-or picks out rows whose selected bit flipped; a row that
        // only gained or lost the focus mark does not count.
        if (!syncing_ && (change.uChanged & LVIF_STATE) &&
            ((change.uOldState ^ change.uNewState) & LVIS_SELECTED)) {
            ReconcileSelection(list, header.hwndFrom);
            AfterEvent();
        }
        return false;
    }
    case NM_DBLCLK: {
        const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
        // A double click on the empty area below the rows reports -1.
        if (activate.iItem >= 0) {
            dialog_.OnListDoubleClick(list.GetId(), activate.iItem);
            AfterEvent();
        }
        return false;
    }
    case NM_CUSTOMDRAW: {
        const auto& draw = reinterpret_cast<const NMLVCUSTOMDRAW&>(header);
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
            // Without this answer the list would not send the per-row stage handled below.
            result = CDRF_NOTIFYITEMDRAW;
            return true;
        }
        if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            const int row = static_cast<int>(draw.nmcd.dwItemSpec);
            const bool selected =
                (::SendMessageW(header.hwndFrom, LVM_GETITEMSTATE, row, LVIS_SELECTED) &
                 LVIS_SELECTED) != 0;
            // Tested before the warning, so a selected warning row in a list without the focus
            // gets the pale selection colour, not the warning colour.
            if (selected && ::GetFocus() != header.hwndFrom) {
                // The selection stays in sight while another control has
                // the focus, in a paler form of the highlight.
                auto& colours = const_cast<NMLVCUSTOMDRAW&>(draw);
                // With the selected flag left set, the list would paint its own selection colours
                // instead of those given here.
                colours.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
                colours.clrTextBk = InactiveSelectionBackground(::GetSysColor(COLOR_HIGHLIGHT),
                                                                ::GetSysColor(COLOR_WINDOW));
                colours.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
                result = CDRF_NEWFONT;
                return true;
            }
            if (list.IsItemWarning(row)) {
                // The cell texts keep the window's text colour.
                auto& colours = const_cast<NMLVCUSTOMDRAW&>(draw);
                colours.clrTextBk = WarningBackground(::GetSysColor(COLOR_WINDOW));
                colours.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
                result = CDRF_NEWFONT;
                return true;
            }
            result = CDRF_DODEFAULT;
            return true;
        }
        return false;
    }
    case LVN_GETINFOTIPW: {
        auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
        const std::wstring text = Widen(list.GetItemToolTip(tip.iItem));
        if (!text.empty() && tip.pszText && tip.cchTextMax > 0) {
            // One place is kept for the terminator: with room for 10 characters, a text of 25 is
            // cut to 9 and the zero goes to index 9. An empty tool tip leaves the buffer as the
            // list supplied it.
            const size_t n = std::min(text.size(), static_cast<size_t>(tip.cchTextMax - 1));
            std::copy_n(text.c_str(), n, tip.pszText);
            tip.pszText[n] = L'\0';
        }
        return false;
    }
    default:
        return false;
    }
}

// Compares the whole selection of the window with the dialog's instead of trusting the single row
// a notification names, so a notification whose change is already taken over alters nothing. Lost
// rows are reported at once, gained rows are collected to be put in order first.
void DialogWindow::ReconcileSelection(frame::ListControl& list, HWND handle) {
    // The list reports each row whose state changed: the rows that lost the
    // selection first, then those that gained it, the focused one last.
    std::vector<int> gained;
    // The smaller of the two counts keeps the row index valid on both sides if they differ for a
    // moment.
    const int count = std::min(static_cast<int>(::SendMessageW(handle, LVM_GETITEMCOUNT, 0, 0)),
                               list.GetItemCount());
    for (int r = 0; r < count; ++r) {
        const bool selected =
            (::SendMessageW(handle, LVM_GETITEMSTATE, r, LVIS_SELECTED) & LVIS_SELECTED) != 0;
        if (!selected && list.IsSelected(r))
            list.SetSelected(r, false);
        else if (selected && !list.IsSelected(r))
            gained.push_back(r);
    }
    const int focused = static_cast<int>(::SendMessageW(
        handle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
    // Moves the focused row to the end and keeps the others in order: gained rows 2, 3, 5 with the
    // focus on 3 become 2, 5, 3. If the focused row gained nothing, the order stays ascending.
    auto at = std::find(gained.begin(), gained.end(), focused);
    if (at != gained.end())
        std::rotate(at, at + 1, gained.end());
    for (int r : gained)
        list.SetSelected(r, true);
}

void DialogWindow::OnDrop(HDROP drop) {
    std::vector<std::string> paths;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length comes without the terminator, so the buffer is one longer and is cut back
        // after the call.
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        // A shortcut dropped stands for the file it names.
        if (!path.empty())
            paths.push_back(ResolveShortcut(Narrow(path)));
    }
    ::DragFinish(drop);
    // The paths are copies by now, so the dialog's handler does not need the drop handle, already
    // released above.
    if (!paths.empty())
        dialog_.OnDropFiles(paths);
}

void DialogWindow::SyncAll() {
    // Every control is written in full below, which covers whatever was still waiting.
    pending_.clear();
    // The items are appended to the native menu, so a second SyncAll without this flag would add
    // them twice.
    if (!systemMenuBuilt_) {
        // The system menu's own items, as the dialog's initialisation left
        // them (its Close is Windows' own).
        systemMenuBuilt_ = true;
        frame::Menu* system = dialog_.GetSystemMenu();
        HMENU native = system ? ::GetSystemMenu(hwnd_, FALSE) : nullptr;
        for (int i = 0; native && i < system->GetItemCount(); ++i) {
            const frame::MenuItem& item = system->ItemAt(i);
            if (item.separator) {
                if (i + 1 < system->GetItemCount())
                    ::AppendMenuW(native, MF_SEPARATOR, 0, nullptr);
            } else if (!item.popup && (item.id & 0xFFF0) != frame::kScClose) {
                ::AppendMenuW(native, MF_STRING, static_cast<UINT_PTR>(item.id),
                              Widen(item.text).c_str());
            }
        }
    }
    for (const auto& owned : dialog_.GetControls())
        SyncControl(*owned);
    ::SetWindowTextW(hwnd_, Widen(dialog_.GetWindowText()).c_str());
    // A dialog without an icon of its own shows the program's.
    if (const int icon = dialog_.GetIcon()) {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        // Each icon is loaded at the exact size it is shown in, which spares scaling one image to
        // both. LR_SHARED leaves the icon's lifetime to the system, so nothing here destroys it.
        auto load = [instance, icon](int metricX, int metricY) {
            return reinterpret_cast<LPARAM>(::LoadImageW(
                instance, MAKEINTRESOURCEW(icon), IMAGE_ICON, ::GetSystemMetrics(metricX),
                ::GetSystemMetrics(metricY), LR_DEFAULTCOLOR | LR_SHARED));
        };
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, load(SM_CXICON, SM_CYICON));
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, load(SM_CXSMICON, SM_CYSMICON));
    } else {
        SetProgramIcon(hwnd_);
    }
}

void DialogWindow::FlushPending() {
    // Each control is taken out before it is synchronised, and begin() is read afresh each time. A
    // control reported changed during SyncControl is thus inserted again and handled by the same
    // loop, with no iterator left dangling. Being a set, pending_ holds a control once however
    // often it was reported.
    while (!pending_.empty()) {
        frame::Control* control = *pending_.begin();
        pending_.erase(pending_.begin());
        SyncControl(*control);
    }
}

// Brings one window to the state of its control, writing only what differs. The dialog's state
// wins over the window's. While syncing_ is set, OnNotify ignores the selection changes this
// causes in a list.
void DialogWindow::SyncControl(frame::Control& control) {
    HWND window = ControlWindow(control);
    if (!window)
        return;
    syncing_ = true;
    switch (control.GetKind()) {
    case frame::ControlKind::label:
    case frame::ControlKind::groupBox:
    case frame::ControlKind::edit:
    case frame::ControlKind::pushButton:
    case frame::ControlKind::checkBox:
    case frame::ControlKind::radioButton: {
        const std::wstring text = Widen(control.GetText());
        // The shown text is read back and compared because setting an equal text would still
        // repaint the control, and in an edit it would put the caret back to the start.
        const int length = ::GetWindowTextLengthW(window);
        std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
        ::GetWindowTextW(window, shown.data(), length + 1);
        shown.resize(static_cast<size_t>(length));
        if (shown != text)
            ::SetWindowTextW(window, text.c_str());
        break;
    }
    case frame::ControlKind::listView:
        SyncList(static_cast<frame::ListControl&>(control), window);
        break;
    case frame::ControlKind::etchedLine:
    case frame::ControlKind::icon:
        break;
    }
    const bool enabled = control.IsEnabled();
    // The focus has to move before EnableWindow: a disabled window that kept it would swallow the
    // keyboard input.
    if ((::IsWindowEnabled(window) != FALSE) != enabled) {
        // A control that loses the focus with its enabled state hands it on.
        if (!enabled && ::GetFocus() == window)
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
        ::EnableWindow(window, enabled);
    }
    const bool visible = control.IsVisible();
    // Reads the control's own style bit. IsWindowVisible would also ask the parents and report
    // every control as hidden while the dialog itself is not shown yet.
    const bool shown = (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != visible)
        ::ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
    syncing_ = false;
}

// Compares the dialog's rows with the copy of what the window last received and sends only the
// differences. The copy must be updated with every message sent, or later calls would skip needed
// changes.
void DialogWindow::SyncList(frame::ListControl& list, HWND handle) {
    ListShown& shown = listsShown_[&list];
    std::vector<frame::ListColumn> columns;
    for (int c = 0; c < list.GetColumnCount(); ++c)
        columns.push_back(list.GetColumn(c));
    const SIZE units = BaseUnits();
    if (!SameColumns(columns, shown.columns)) {
        // Deletes the first column until the message fails because none is left.
        while (::SendMessageW(handle, LVM_DELETECOLUMN, 0, 0)) {
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            std::wstring heading = Widen(columns[c].heading);
            LVCOLUMNW column{};
            column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            column.fmt = FormatOf(columns[c].align);
            // Scales the designed width to the current font: a column of 120 with a base unit of 8
            // pixels becomes 120 * 8 / 6 = 160. FitColumns may narrow it afterwards.
            column.cx = columns[c].width * units.cx / kOriginalBaseUnitX;
            column.pszText = heading.data();
            column.iSubItem = static_cast<int>(c);
            ::SendMessageW(handle, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
        }
        shown.columns = columns;
        // Every cell is set again under the new columns.
        shown.rows.clear();
        ::SendMessageW(handle, LVM_DELETEALLITEMS, 0, 0);
    }

    const auto& rows = list.GetRows();
    // At least one cell is kept, so a list without columns still shows the first text of each row.
    const size_t cellsShown = std::max<size_t>(columns.size(), 1);
    ::SendMessageW(handle, WM_SETREDRAW, FALSE, 0);
    // Rows are matched by position and dropped from the end. When the dialog removes a row in the
    // middle, the rows after it are rewritten in place and the last one goes.
    while (shown.rows.size() > rows.size()) {
        ::SendMessageW(handle, LVM_DELETEITEM, shown.rows.size() - 1, 0);
        shown.rows.pop_back();
    }
    while (shown.rows.size() < rows.size()) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = static_cast<int>(shown.rows.size());
        item.pszText = const_cast<wchar_t*>(L"");
        item.iImage = kPlainImage;
        ::SendMessageW(handle, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        frame::ListRow empty;
        // The copy starts with the same empty texts as the new row, so the loop below sends just
        // the cells that have something to show.
        empty.cells.assign(cellsShown, std::string());
        shown.rows.push_back(empty);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const frame::ListRow& row = rows[r];
        frame::ListRow& was = shown.rows[r];
        was.cells.resize(cellsShown);
        for (size_t c = 0; c < cellsShown; ++c) {
            // A row with fewer cells than there are columns counts as empty in the rest, which
            // clears texts left from before.
            const std::string text = c < row.cells.size() ? row.cells[c] : std::string();
            if (was.cells[c] == text)
                continue;
            std::wstring wide = Widen(text);
            LVITEMW item{};
            item.iSubItem = static_cast<int>(c);
            item.pszText = wide.data();
            ::SendMessageW(handle, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
            was.cells[c] = text;
        }
        if (was.warning != row.warning || was.itemData != row.itemData) {
            LVITEMW item{};
            item.mask = LVIF_IMAGE | LVIF_PARAM;
            item.iItem = static_cast<int>(r);
            item.iImage = row.warning ? kWarningImage : kPlainImage;
            item.lParam = static_cast<LPARAM>(row.itemData);
            ::SendMessageW(handle, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            was.warning = row.warning;
            was.itemData = row.itemData;
        }
        // The selection is asked of the window and not kept in the copy, because the user can
        // change it there directly.
        const bool selected =
            (::SendMessageW(handle, LVM_GETITEMSTATE, r, LVIS_SELECTED) & LVIS_SELECTED) != 0;
        if (selected != row.selected) {
            LVITEMW item{};
            // Only the selected bit is in the mask, so the row's focus mark is left alone.
            item.stateMask = LVIS_SELECTED;
            item.state = row.selected ? LVIS_SELECTED : 0;
            ::SendMessageW(handle, LVM_SETITEMSTATE, r, reinterpret_cast<LPARAM>(&item));
        }
    }
    ::SendMessageW(handle, WM_SETREDRAW, TRUE, 0);
    // Comes after the rows, because their number decides whether a vertical scroll bar takes away
    // some of the width.
    FitColumns(handle, columns);
    ::InvalidateRect(handle, nullptr, TRUE);
}

// Shrinks the columns in proportion when their designed widths exceed the list; they are not
// stretched to fill a wider one. Three columns of 100 in a room of 200 get 100 * 200 / 300 = 66
// each for the first two, and the last gets the remaining 68.
void DialogWindow::FitColumns(HWND handle, const std::vector<frame::ListColumn>& columns) {
    const SIZE units = BaseUnits();
    std::vector<int> designed;
    int total = 0;
    for (const frame::ListColumn& column : columns) {
        designed.push_back(column.width * units.cx / kOriginalBaseUnitX);
        total += designed.back();
    }
    // No columns, or only columns of width zero, would make the division below one by zero.
    if (total <= 0)
        return;
    // Twice: narrower columns take the horizontal bar away, and with it
    // perhaps the need of the vertical one, which gives the width back.
    for (int pass = 0; pass < 2; ++pass) {
        RECT client;
        ::GetClientRect(handle, &client); // without the scroll bars shown
        const int room = client.right - client.left;
        if (room <= 0)
            return;
        int left = std::min(total, room);
        for (size_t c = 0; c < designed.size(); ++c) {
            // The last column takes what the rounding of the others left.
            const int width = c + 1 == designed.size()
                                  ? left
                                  : static_cast<int>(static_cast<long long>(designed[c]) *
                                                     std::min(total, room) / total);
            left -= width;
            // An equal width is not set again, which avoids needless repainting.
            if (::SendMessageW(handle, LVM_GETCOLUMNWIDTH, c, 0) != width)
                ::SendMessageW(handle, LVM_SETCOLUMNWIDTH, c, MAKELPARAM(width, 0));
        }
    }
}

void DialogWindow::KickIdle() {
    if (dialog_.IsEnded())
        return;
    // The dialog may ask for more idle calls; a bound keeps a busy one from
    // starving the loop.
    for (int i = 0; i < 16 && dialog_.OnKickIdle(); ++i) {
    }
    // Sends what the idle calls changed, since no event follows that would do it.
    FlushPending();
}

// Runs after an event has been handed to the dialog: it first tells the dialog where the focus
// went, then writes the waiting changes to the windows.
void DialogWindow::AfterEvent() {
    // The focus as the user moved it.
    if (!applyingFocus_ && hwnd_) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(hwnd_, focus))
            if (frame::Control* control = ControlOf(focus))
                if (control->GetId() != dialog_.GetFocusId()) {
                    // SetFocus may report back through OnFocusChanged; the flag makes that call
                    // return early instead of moving the native focus again.
                    applyingFocus_ = true;
                    dialog_.SetFocus(control->GetId());
                    applyingFocus_ = false;
                }
    }
    FlushPending();
}

void DialogWindow::ApplyFocus() {
    const int id = dialog_.GetFocusId();
    HWND window = id ? ControlWindowById(id) : nullptr;
    // A window that cannot take the focus is passed over, while the dialog keeps its focus id, so
    // a later activation can try again.
    if (!window || !::IsWindowEnabled(window) || !::IsWindowVisible(window))
        return;
    // WM_NEXTDLGCTL is used instead of a plain SetFocus because it also moves the default button's
    // border. The flag keeps an AfterEvent that runs in the meantime from reporting this as the
    // user's move.
    applyingFocus_ = true;
    ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(window), TRUE);
    applyingFocus_ = false;
}

// Offers a key press to the dialog's accelerators. True means the key is used up and the message
// must go neither to dialog navigation nor to the control.
bool DialogWindow::PreTranslate(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN)
        return false;
    // Keys meant for another top-level window are not this dialog's business.
    if (msg.hwnd != hwnd_ && !::IsChild(hwnd_, msg.hwnd))
        return false;
    const int key = KeyCodeOf(msg.wParam);
    if (key == 0)
        return false;
    frame::KeyPress press;
    press.key = key;
    // GetKeyState sets the high bit for a pressed key, which makes its short result negative.
    press.ctrl = ::GetKeyState(VK_CONTROL) < 0;
    press.shift = ::GetKeyState(VK_SHIFT) < 0;
    press.alt = msg.message == WM_SYSKEYDOWN || ::GetKeyState(VK_MENU) < 0;
    // Accelerators come before dialog navigation, which handles Enter and Esc.
    if (dialog_.PreTranslateKey(press)) {
        AfterEvent();
        return true;
    }
    return false;
}

void DialogWindow::OnControlChanged(frame::Control& control) {
    // Only notes the control; its window is written later by FlushPending, so several changes in
    // one event cost one update. The control has to exist until then.
    pending_.insert(&control);
}

void DialogWindow::OnCaptionChanged(frame::Dialog&) {
    if (hwnd_)
        ::SetWindowTextW(hwnd_, Widen(dialog_.GetWindowText()).c_str());
}

void DialogWindow::OnFocusChanged(frame::Dialog&) {
    if (applyingFocus_ || !hwnd_)
        return;
    // A control is enabled before it gets the focus.
    FlushPending();
    // While the dialog is hidden the focus is not moved; the WM_ACTIVATE that comes with showing
    // it applies the focus id then.
    if (::IsWindowVisible(hwnd_))
        ApplyFocus();
}

void DialogWindow::OnVisibilityChanged(frame::Dialog&) {
    if (hwnd_)
        ::ShowWindow(hwnd_, dialog_.IsWindowVisible() ? SW_SHOW : SW_HIDE);
}

} // namespace win32
