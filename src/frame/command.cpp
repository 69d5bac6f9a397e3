#include "frame/command.h"

#include "frame/control.h"
#include "frame/dialog.h"
#include "frame/menu.h"

namespace frame {

CommandState CommandState::ForMenu(Menu& menu, int index) {
    CommandState state(Form::menu);
    state.menu = &menu;
    state.index = index;
    state.indexMax = menu.GetItemCount();
    state.id = index >= 0 && index < state.indexMax ? menu.GetItemId(index) : 0;
    return state;
}

CommandState CommandState::ForControl(Dialog& dialog, Control& control) {
    CommandState state(Form::control);
    state.dialog_ = &dialog;
    state.control_ = &control;
    state.id = control.GetId();
    return state;
}

CommandState CommandState::ForTest(int id) {
    CommandState state(Form::test);
    state.id = id;
    return state;
}

void CommandState::Enable(bool on) {
    switch (form_) {
    case Form::menu:
        // A pop-up entry is never changed by a query.
        if (menu && !subMenu && index >= 0 && index < menu->GetItemCount())
            menu->ItemAt(index).enabled = on;
        break;
    case Form::control:
        // A control that loses its enabled state hands the focus on first.
        if (!on && dialog_->GetFocusId() == control_->GetId() && control_->GetId() != 0)
            dialog_->NextDlgCtrl();
        control_->Enable(on);
        break;
    case Form::test:
        enabled_ = on;
        break;
    }
    enableChanged_ = true;
}

void CommandState::SetText(const std::string& text) {
    switch (form_) {
    case Form::menu:
        if (menu && !subMenu && index >= 0 && index < menu->GetItemCount())
            menu->ItemAt(index).text = text;
        break;
    case Form::control:
        control_->SetText(text);
        break;
    case Form::test:
        break;
    }
}

bool CommandState::DoUpdate(CommandTarget& target, bool disableIfNoHandler) {
    enableChanged_ = false;
    bool handled = target.OnCmdMsg(id, CommandCode::updateUi, this);
    if (!handled && disableIfNoHandler && !enableChanged_)
        Enable(target.OnCmdMsg(id, CommandCode::queryHandler, nullptr));
    return handled;
}

bool CommandTarget::OnCmdMsg(int id, CommandCode code, CommandState* state) {
    return OnOwnCmdMsg(id, code, state);
}

bool CommandTarget::OnOwnCmdMsg(int id, CommandCode code, CommandState* state) {
    for (const Entry& e : entries_) {
        if (id < e.first || id > e.last)
            continue;
        switch (code) {
        case CommandCode::command:
            if (e.run) {
                // A copy, because the handler may destroy this target (closing a document).
                std::function<void(int)> run = e.run;
                run(id);
                return true;
            }
            break;
        case CommandCode::queryHandler:
            if (e.run)
                return true;
            break;
        case CommandCode::updateUi:
            if (e.update && state) {
                state->id = id;
                e.update(*state);
                return true;
            }
            break;
        }
    }
    return false;
}

void CommandTarget::AddCommand(int id, std::function<void()> handler) {
    entries_.push_back({id, id, [h = std::move(handler)](int) { h(); }, nullptr});
}

void CommandTarget::AddCommandRange(int first, int last, std::function<void(int)> handler) {
    entries_.push_back({first, last, std::move(handler), nullptr});
}

void CommandTarget::AddUpdate(int id, std::function<void(CommandState&)> handler) {
    entries_.push_back({id, id, nullptr, std::move(handler)});
}

void CommandTarget::AddUpdateRange(int first, int last,
                                   std::function<void(CommandState&)> handler) {
    entries_.push_back({first, last, nullptr, std::move(handler)});
}

} // namespace frame
