#include "frame/dialog.h"

#include <algorithm>

#include "frame/application.h"

namespace frame {

// The resource is kept by reference and must outlive the dialog. The OK and Cancel entries call
// virtual methods, so overrides of OnOK and OnCancel are reached.
Dialog::Dialog(const DialogResource& resource, Dialog* parent)
    : resource_(resource), parent_(parent), caption_(resource.caption) {
    for (const ControlResource& c : resource.controls) {
        if (c.kind == ControlKind::listView)
            controls_.push_back(std::make_unique<ListControl>(*this, c));
        else
            controls_.push_back(std::make_unique<Control>(*this, c));
    }
    AddCommand(kIdOk, [this] { OnOK(); });
    AddCommand(kIdCancel, [this] { OnCancel(); });
    if (resource.style & kSystemMenu) {
        systemMenu_ = std::make_unique<Menu>();
        systemMenu_->AppendItem("&Close", kScClose);
    }
}

Dialog::~Dialog() = default;

int Dialog::DoModal() {
    Application* app = CurrentApplication();
    if (!app)
        return -1;
    ended_ = false;
    return app->GetPorts().RunModalDialog(*this);
}

void Dialog::InitDialog() {
    // Cleared before OnInitDialog, so that an EndDialog call made inside it still counts.
    ended_ = false;
    if (OnInitDialog()) {
        for (const auto& c : controls_) {
            if (c->IsTabStop() && c->IsEnabled() && c->IsVisible()) {
                SetFocus(c->GetId());
                break;
            }
        }
    }
}

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

// Only records the result and the end; whoever runs the dialog reads them through IsEnded and
// GetResult.
void Dialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
}

void Dialog::OnCommand(int id) {
    OnCmdMsg(id, CommandCode::command, nullptr);
}

// Without an enabling handler the test stays enabled and the command goes ahead. False means
// either disabled or not handled.
bool Dialog::OnMenuCommand(int id) {
    CommandState test = CommandState::ForTest(id);
    OnCmdMsg(id, CommandCode::updateUi, &test);
    if (!test.IsEnabled())
        return false;
    return OnCmdMsg(id, CommandCode::command, nullptr);
}

bool Dialog::PreTranslateKey(const KeyPress&) {
    return false;
}

int Dialog::KeyCommand(const KeyPress& key, const Control* focus) const {
    if (key.ctrl || key.alt)
        return 0;
    if (key.key == kKeyEscape)
        return kIdCancel;
    if (key.key != kKeyReturn)
        return 0;
    if (focus && focus->IsPushButton())
        return focus->GetId();
    int command = kIdOk;
    for (const auto& control : controls_)
        if (control->IsPushButton() && (control->GetStyle() & kDefaultButton) &&
            control->IsEnabled() && control->IsVisible())
            command = control->GetId();
    return command;
}

void Dialog::OnSysCommand(int id) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // the comparison.
    if ((id & 0xFFF0) == kScClose)
        OnClose();
}

void Dialog::OnListItemChanged(int, int, bool, bool) {}
void Dialog::OnListDoubleClick(int, int) {}
void Dialog::OnDropFiles(const std::vector<std::string>&) {}

void Dialog::OnInitMenuPopup(Menu& popup) {
    CommandState state = CommandState::ForMenu(popup, 0);
    for (state.index = 0; state.index < state.indexMax; ++state.index) {
        state.id = popup.GetItemId(state.index);
        if (state.id == 0)
            continue; // separator
        if (state.id == -1) {
            // A pop-up entry: the first item of its sub-menu is asked, which
            // changes nothing, since pop-up entries are left alone.
            Menu* sub = popup.GetSubMenu(state.index);
            if (!sub || sub->GetItemCount() == 0)
                continue;
            int first = sub->GetItemId(0);
            if (first == 0 || first == -1)
                continue;
            CommandState subState = CommandState::ForMenu(popup, state.index);
            subState.id = first;
            subState.subMenu = sub;
            subState.DoUpdate(*this, false);
        } else {
            state.subMenu = nullptr;
            // Ids from kFirstFrameworkCommand upwards are not disabled for want of a handler.
            state.DoUpdate(*this, state.id < kFirstFrameworkCommand);
        }
        // An update may have removed items (the recent-file entries): step
        // back by what was removed and skip what was already handled.
        int count = popup.GetItemCount();
        // With 10 items and index 5, an update that removes one leaves 9: index drops to 4, and
        // the outer loop's increment then asks item 5, formerly item 6. Storing the new count also
        // brings added items into the pass.
        if (count < state.indexMax) {
            state.index = std::max(state.index - (state.indexMax - count), 0);
            while (state.index < count && popup.GetItemId(state.index) == state.id)
                ++state.index;
        }
        state.indexMax = count;
    }
}

void Dialog::UpdateDialogControls(CommandTarget& target, bool disableIfNoHandler) {
    for (const auto& control : controls_) {
        int id = control->GetId();
        if (id == 0 || id == kNoControlId)
            continue;
        CommandState state = CommandState::ForControl(*this, *control);
        // Asks only the dialog's own table, bypassing any routing, so its entry wins over target.
        if (OnOwnCmdMsg(id, CommandCode::updateUi, &state))
            continue;
        // Only push buttons may be disabled for lack of a handler; a text field without a command
        // must stay usable.
        state.DoUpdate(target, disableIfNoHandler && control->IsPushButton());
    }
}

Control* Dialog::GetDlgItem(int id) const {
    for (const auto& c : controls_)
        if (c->GetId() == id)
            return c.get();
    return nullptr;
}

// Null for a control of another kind as well as for an unknown id, since the cast passes null
// through.
ListControl* Dialog::GetListControl(int id) const {
    return dynamic_cast<ListControl*>(GetDlgItem(id));
}

void Dialog::SetDlgItemText(int id, const std::string& text) {
    if (Control* c = GetDlgItem(id))
        c->SetText(text);
}

std::string Dialog::GetDlgItemText(int id) const {
    Control* c = GetDlgItem(id);
    return c ? c->GetText() : std::string();
}

void Dialog::SetWindowText(const std::string& text) {
    if (caption_ == text)
        return;
    caption_ = text;
    if (view_)
        view_->OnCaptionChanged(*this);
}

void Dialog::SetFocus(int id) {
    if (focusId_ == id)
        return;
    focusId_ = id;
    if (view_)
        view_->OnFocusChanged(*this);
}

void Dialog::NextDlgCtrl() {
    const size_t n = controls_.size();
    size_t start = n;
    for (size_t i = 0; i < n; ++i)
        if (controls_[i]->GetId() == focusId_)
            start = i;
    for (size_t step = 1; step <= n; ++step) {
        // With four controls and the focus at index 2, the search visits 3, 0, 1 and 2. When no
        // control has the focus, start equals n and the search begins at 0. If none qualifies, the
        // focus stays put.
        const Control& c = *controls_[(start == n ? step - 1 : start + step) % n];
        if (c.IsTabStop() && c.IsEnabled() && c.IsVisible() && c.GetId() != focusId_) {
            SetFocus(c.GetId());
            return;
        }
    }
}

void Dialog::ShowWindow(bool show) {
    if (visible_ == show)
        return;
    visible_ = show;
    if (view_)
        view_->OnVisibilityChanged(*this);
}

} // namespace frame
