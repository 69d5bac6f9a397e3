#pragma once
// The dialog base: its resource, its controls addressed by number, caption,
// focus, menu and system menu, the modal run through the ports, and the
// event entry points a binding calls.

#include <memory>
#include <string>
#include <vector>

#include "frame/command.h"
#include "frame/control.h"
#include "frame/menu.h"
#include "frame/ports.h"
#include "frame/resource.h"

namespace frame {

class Dialog : public CommandTarget {
public:
    // The controls are created from the resource at once, so that data
    // exchange can bind to them.
    explicit Dialog(const DialogResource& resource, Dialog* parent = nullptr);
    ~Dialog() override;

    const DialogResource& GetResource() const { return resource_; }
    int GetResourceId() const { return resource_.id; }
    Dialog* GetParent() const { return parent_; }

    // Runs the dialog modally through the application's ports.
    int DoModal();
    // Called by the binding once before the dialog shows: runs OnInitDialog
    // and, when it asks for it, puts the focus on the first tab stop.
    void InitDialog();
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    int GetResult() const { return result_; }

    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }

    // Events, as the binding hands them over.
    // A button click or another command sent straight to the dialog.
    void OnCommand(int id);
    // A command from the menu or an accelerator: tested first, dropped when disabled.
    bool OnMenuCommand(int id);
    // Before dialog navigation; true when the key was consumed.
    virtual bool PreTranslateKey(const KeyPress& key);
    // The command a key gives a dialog after its accelerators: Enter presses
    // the focused push button, or else the enabled, visible default button,
    // or else reaches the dialog as OK; Esc is Cancel. 0 for any other key
    // (and for either with Ctrl or Alt held).
    int KeyCommand(const KeyPress& key, const Control* focus) const;
    virtual void OnClose() { OnCommand(kIdCancel); }
    virtual void OnSysCommand(int id);
    // The idle notification of the dialog's own loop; true asks for more idle calls.
    virtual bool OnKickIdle() { return false; }
    virtual void OnListItemChanged(int listId, int row, bool wasSelected, bool selected);
    virtual void OnListDoubleClick(int listId, int row);
    virtual void OnDropFiles(const std::vector<std::string>& paths);
    // The menu update pass over a pop-up that is about to open.
    void OnInitMenuPopup(Menu& popup);

    // Enables the controls from the enabling handlers: this dialog's own table
    // first, then target's route (see the implementation).
    void UpdateDialogControls(CommandTarget& target, bool disableIfNoHandler);

    // Controls.
    Control* GetDlgItem(int id) const;
    ListControl* GetListControl(int id) const;
    const std::vector<std::unique_ptr<Control>>& GetControls() const { return controls_; }
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;

    const std::string& GetWindowText() const { return caption_; }
    void SetWindowText(const std::string& text);

    // Focus, by control number; 0 when no control has it.
    int GetFocusId() const { return focusId_; }
    void SetFocus(int id);
    // Moves the focus to the next enabled, visible tab stop after the current one.
    void NextDlgCtrl();

    Menu* GetMenu() const { return menu_.get(); }
    void SetMenu(std::unique_ptr<Menu> menu) { menu_ = std::move(menu); }
    // The window's system menu, or none when its style has none.
    Menu* GetSystemMenu() const { return systemMenu_.get(); }

    void SetIcon(int iconId) { iconId_ = iconId; }
    int GetIcon() const { return iconId_; }

    bool IsWindowVisible() const { return visible_; }
    void ShowWindow(bool show);

    DialogView* GetView() const { return view_; }
    void SetView(DialogView* view) { view_ = view; }

private:
    const DialogResource& resource_;
    Dialog* parent_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::string caption_;
    int focusId_ = 0;
    std::unique_ptr<Menu> menu_;
    std::unique_ptr<Menu> systemMenu_;
    int iconId_ = 0;
    bool visible_ = true;
    bool ended_ = false;
    int result_ = 0;
    DialogView* view_ = nullptr;
};

} // namespace frame
