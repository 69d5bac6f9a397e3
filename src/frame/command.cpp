/*
 * Carries answers from update handlers to a menu item, a dialog control or a plain flag. The
 * caller builds the object with one of the For functions and passes it to a target directly or
 * through DoUpdate. A handler then calls Enable or SetText, and the form fixed at creation decides
 * where the answer lands.
 */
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
    // An index outside the menu gives id 0, so a pass may start at index 0 of an empty pop-up.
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
    // Set even when a menu item was left alone, so that DoUpdate does not override a handler's
    // answer.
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
    // Cleared for each query, because one object serves many menu items in turn.
    enableChanged_ = false;
    bool handled = target.OnCmdMsg(id, CommandCode::updateUi, this);
    if (!handled && disableIfNoHandler && !enableChanged_)
        Enable(target.OnCmdMsg(id, CommandCode::queryHandler, nullptr));
    return handled;
}

} // namespace frame
