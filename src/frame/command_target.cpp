// The command tables of command targets, apart from the command states, which
// reach into menus and dialogs: a target without a window (the document in
// kelman) takes in neither.

#include "frame/command.h"

namespace frame {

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
