#pragma once
// One running dialog as a Win32 dialog window: created from its resource as
// an in-memory template, with the menu bar of its live menu (refilled after
// the update pass each time a pop-up opens), the items of its system menu, a
// list view in report view for each list control, and the window's messages
// handed to the dialog. The dialog's models stay the truth; the windows
// follow them whenever a change is reported.

#include <windows.h>

#include <commctrl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/dialog.h"

namespace win32 {

class Win32Ports;

class DialogWindow : public frame::DialogView {
public:
    DialogWindow(frame::Dialog& dialog, Win32Ports& ports);
    ~DialogWindow() override;
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // Creates the window, hidden, owned by owner; false when Windows refuses.
    bool Create(HWND owner);

    frame::Dialog& GetDialog() const { return dialog_; }
    HWND Handle() const { return hwnd_; }
    // The window of a control, or none.
    HWND ControlWindow(const frame::Control& control) const;
    // The window of the first control with this number, or none.
    HWND ControlWindowById(int id) const;
    // The live menu a pop-up of the menu bar shows, or none.
    frame::Menu* MenuOf(HMENU popup) const;
    HMENU PopupOf(const frame::Menu* menu) const;
    // The dialog base units of the dialog's font, in pixels.
    SIZE BaseUnits() const;

    // Brings every window up to date with its model.
    void SyncAll();
    // Brings the windows of the controls reported changed up to date.
    void FlushPending();
    // The idle notification of this dialog's own loop.
    void KickIdle();
    // After each message of the loop: the focus as the user moved it, and
    // what the models changed.
    void AfterEvent();
    // Gives the keyboard focus to the control the dialog says has it.
    void ApplyFocus();
    // Keys before dialog navigation: true when the dialog consumed it.
    bool PreTranslate(const MSG& msg);

    // DialogView.
    void OnControlChanged(frame::Control& control) override;
    void OnCaptionChanged(frame::Dialog& dialog) override;
    void OnFocusChanged(frame::Dialog& dialog) override;
    void OnVisibilityChanged(frame::Dialog& dialog) override;

    // A posted close request.
    static constexpr UINT kPostedClose = WM_APP + 1;

private:
    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void OnCommandMessage(WPARAM wParam, LPARAM lParam);
    bool OnNotify(const NMHDR& header, LRESULT& result);
    void OnDrop(HDROP drop);
    HMENU BuildPopup(frame::Menu& menu);
    void FillPopup(HMENU handle, frame::Menu& menu);
    void SyncControl(frame::Control& control);
    void SyncList(frame::ListControl& list, HWND handle);
    // The columns at their designed widths where they fit the list, else
    // narrowed each by its share, so that no horizontal bar covers a row.
    void FitColumns(HWND handle, const std::vector<frame::ListColumn>& columns);
    void ReconcileSelection(frame::ListControl& list, HWND handle);
    frame::Control* ControlOf(HWND handle) const;

    struct ListShown {
        std::vector<frame::ListColumn> columns;
        std::vector<frame::ListRow> rows;
    };

    frame::Dialog& dialog_;
    Win32Ports& ports_;
    HWND hwnd_ = nullptr;
    HMENU menuBar_ = nullptr;
    HIMAGELIST warningImages_ = nullptr;
    std::map<const frame::Control*, HWND> windows_;
    std::map<HMENU, frame::Menu*> popups_;
    std::map<const frame::Control*, ListShown> listsShown_;
    std::set<frame::Control*> pending_;
    bool syncing_ = false;
    bool applyingFocus_ = false;
    bool systemMenuBuilt_ = false;
};

// The background of a list row drawn as a warning: the window colour tinted amber.
COLORREF WarningBackground(COLORREF base);
// The background of a selected row while its list has no focus: the
// highlight, paler (nearer the window's colour).
COLORREF InactiveSelectionBackground(COLORREF highlight, COLORREF window);

} // namespace win32
