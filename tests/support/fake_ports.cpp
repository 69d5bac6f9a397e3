#include "support/fake_ports.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "frame/ids.h"

namespace test {

// Looks up with find, so reading never creates a section or key in the map that tests inspect. A
// key stored with an empty value returns that empty value, not the default.
std::string FakeSettings::GetString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) {
    auto s = sections.find(section);
    if (s == sections.end())
        return defaultValue;
    auto k = s->second.find(key);
    return k == s->second.end() ? defaultValue : k->second;
}

void FakeSettings::WriteString(const std::string& section, const std::string& key,
                               const std::string& value) {
    // Creates the section and the key when they are missing and overwrites an existing value.
    sections[section][key] = value;
}

void FakeSettings::RemoveSection(const std::string& section) {
    sections.erase(section);
}

// Names the icon for failure texts. The switch has no default, so a value outside the enumerators
// falls through to "?".
const char* IconName(frame::MessageIcon icon) {
    switch (icon) {
    case frame::MessageIcon::none:
        return "none";
    case frame::MessageIcon::information:
        return "information";
    case frame::MessageIcon::warning:
        return "warning";
    case frame::MessageIcon::question:
        return "question";
    case frame::MessageIcon::error:
        return "error";
    }
    return "?";
}

// Uses non-fatal failures, so all leftovers of every queue are reported together. The cursor check
// also catches a negative depth, not just a cursor left on.
FakePorts::~FakePorts() {
    for (const auto& m : expectedMessages_)
        ADD_FAILURE() << "expected message box never shown: " << m.text;
    if (!expectedFiles_.empty())
        ADD_FAILURE() << expectedFiles_.size() << " expected file dialog(s) never shown";
    for (const auto& d : expectedDialogs_)
        ADD_FAILURE() << "expected dialog " << d.first << " never run";
    if (!expectedTextEditors_.empty())
        ADD_FAILURE() << expectedTextEditors_.size() << " expected text editor(s) never run";
    EXPECT_EQ(waitCursorDepth, 0) << "wait cursor left on";
}

void FakePorts::ExpectMessage(const std::string& text, frame::MessageIcon icon,
                              frame::MessageButtons buttons, frame::MessageResult answer) {
    expectedMessages_.push_back({text, icon, buttons, answer});
}

void FakePorts::ExpectMessagePrefix(const std::string& prefix, const std::string& suffix,
                                    frame::MessageIcon icon) {
    // The text field holds the prefix here. Buttons and answer start as OK and can be changed
    // afterwards with ExpectedMessageAnswer.
    ExpectedMessage expected{prefix, icon, frame::MessageButtons::ok, frame::MessageResult::ok};
    expected.suffix = suffix;
    expected.prefix = true;
    expectedMessages_.push_back(expected);
}

void FakePorts::ExpectedMessageAnswer(frame::MessageResult answer, frame::MessageButtons buttons) {
    // Changes the entry at the back of the queue, so call it right after the expectation it
    // belongs to and before that message is shown. The fatal check keeps back() from being called
    // on an empty queue.
    ASSERT_FALSE(expectedMessages_.empty());
    expectedMessages_.back().answer = answer;
    expectedMessages_.back().buttons = buttons;
}

void FakePorts::ExpectFileDialog(const std::vector<std::string>& paths) {
    // An empty list stands for Cancel, because RunFileDialog returns false for it.
    expectedFiles_.push_back(paths);
}

void FakePorts::ExpectDialog(int resourceId, Session session) {
    expectedDialogs_.emplace_back(resourceId, std::move(session));
}

void FakePorts::ExpectEditTexts(TextSession session) {
    expectedTextEditors_.push_back(std::move(session));
}

bool FakePorts::EditTexts(frame::TextTable& table) {
    ++textEditorsRun;
    if (expectedTextEditors_.empty()) {
        ADD_FAILURE() << "unexpected text editor";
        return false;
    }
    // The session is taken off the queue before it runs, so an editor opened from within it meets
    // the next entry and not its own. An empty session counts as Cancel; calling it would throw.
    TextSession session = std::move(expectedTextEditors_.front());
    expectedTextEditors_.pop_front();
    return session ? session(table) : false;
}

frame::MessageResult FakePorts::ShowMessageBox(const frame::MessageBoxRequest& request) {
    messages.push_back(request);
    if (whileShown)
        whileShown(request);
    EXPECT_EQ(waitCursorDepth, 0) << "message box under the wait cursor: " << request.text;
    if (!expectedCaption.empty()) {
        EXPECT_EQ(request.caption, expectedCaption) << "caption of message box: " << request.text;
    }
    if (expectedMessages_.empty()) {
        ADD_FAILURE() << "unexpected message box: " << request.text;
        return frame::MessageResult::cancel;
    }
    ExpectedMessage expected = expectedMessages_.front();
    expectedMessages_.pop_front();
    const bool textMatches =
        expected.prefix
            ? request.text.rfind(expected.text, 0) == 0 &&
                  request.text.size() >= expected.text.size() + expected.suffix.size() &&
                  request.text.compare(request.text.size() - expected.suffix.size(),
                                       expected.suffix.size(), expected.suffix) == 0
            : request.text == expected.text;
    if (!textMatches || request.icon != expected.icon || request.buttons != expected.buttons) {
        ADD_FAILURE() << "message box differs:\n  shown:    \"" << request.text << "\" "
                      << IconName(request.icon) << " buttons " << static_cast<int>(request.buttons)
                      << "\n  expected: \"" << expected.text << (expected.prefix ? "..." : "")
                      << expected.suffix << "\" " << IconName(expected.icon) << " buttons "
                      << static_cast<int>(expected.buttons);
        return frame::MessageResult::cancel;
    }
    return expected.answer;
}

bool FakePorts::RunFileDialog(const frame::FileDialogRequest& request,
                              std::vector<std::string>& paths) {
    fileDialogs.push_back(request);
    if (expectedFiles_.empty()) {
        ADD_FAILURE() << "unexpected file dialog: " << request.caption.value_or("(no caption)");
        return false;
    }
    // On a scripted Cancel the caller's paths are emptied; for an unexpected dialog they are left
    // as they were.
    paths = expectedFiles_.front();
    expectedFiles_.pop_front();
    return !paths.empty();
}

int FakePorts::RunModalDialog(frame::Dialog& dialog) {
    const int id = dialog.GetResourceId();
    // A dialog with another id leaves the front entry queued, so the destructor may report that
    // one as never run as well.
    if (expectedDialogs_.empty() || expectedDialogs_.front().first != id) {
        ADD_FAILURE() << "unexpected dialog " << id;
        return frame::kIdCancel;
    }
    // Moved out and popped before the session starts, because a nested dialog run from the session
    // looks at the front of the same queue.
    Session session = std::move(expectedDialogs_.front().second);
    expectedDialogs_.pop_front();
    dialogsRun.push_back(id);
    frame::DialogView* previous = dialog.GetView();
    // This object becomes the view before InitDialog, so it is already in place during
    // initialisation. The previous view is put back at the end.
    dialog.SetView(this);
    dialog.InitDialog();
    if (session)
        session(dialog);
    // There is no event loop to wait in, so a dialog still open now would never end. It is failed
    // and then cancelled. Without a session, the dialog has to end itself in InitDialog.
    if (!dialog.IsEnded()) {
        ADD_FAILURE() << "dialog " << id << " still open after its session";
        dialog.EndDialog(frame::kIdCancel);
    }
    dialog.SetView(previous);
    return dialog.GetResult();
}

bool FakePorts::SetClipboardText(const std::string& text) {
    // A busy clipboard records nothing, so clipboardWrites holds successful writes only.
    if (clipboardBusy)
        return false;
    clipboardWrites.push_back(text);
    return true;
}

void FakePorts::BeginWaitCursor() {
    // The depth follows nesting while the other counter only grows: two begins and one end leave a
    // depth of 1 and a count of 2.
    ++waitCursorDepth;
    ++waitCursorShown;
}

void FakePorts::EndWaitCursor() {
    EXPECT_GT(waitCursorDepth, 0) << "wait cursor ended more often than begun";
    // Decrements even after the failure above, so a surplus end leaves the depth negative.
    --waitCursorDepth;
}

void FakePorts::OnControlChanged(frame::Control& control) {
    // Counts list views only, under the resource id of the dialog that owns them.
    if (control.GetKind() == frame::ControlKind::listView)
        ++listChanges[control.GetOwner().GetResourceId()];
}

void FakePorts::Settle(frame::Dialog& dialog) {
    // The queue may hold dialogs other than the argument, and each must still exist when it is
    // reached here. An entry is removed before OnClose runs, since the handler may post again; the
    // loop goes on until the queue is empty. Dialogs that have ended are skipped, and the idle
    // pass is too if the argument has ended.
    while (!posted_.empty()) {
        frame::Dialog* target = posted_.front();
        posted_.erase(posted_.begin());
        if (!target->IsEnded())
            target->OnClose();
    }
    if (!dialog.IsEnded())
        dialog.OnKickIdle();
}

void FakePorts::Click(frame::Dialog& dialog, int id) {
    frame::Control* control = dialog.GetDlgItem(id);
    if (!control || control->GetKind() != frame::ControlKind::pushButton) {
        ADD_FAILURE() << "no button " << id;
        return;
    }
    // A real user could not press such a button, so the handler is not called and the test fails.
    if (!control->IsEnabled() || !control->IsVisible()) {
        ADD_FAILURE() << "button " << id << " (" << control->GetText() << ") cannot be clicked";
        return;
    }
    dialog.OnCommand(id);
    Settle(dialog);
}

std::vector<std::string> FakePorts::OpenMenu(frame::Dialog& dialog, int id) {
    std::vector<std::string> states;
    frame::Menu* menu = dialog.GetMenu();
    frame::Menu* popup = menu ? menu->FindPopupHolding(id) : nullptr;
    if (!popup) {
        ADD_FAILURE() << "no menu item " << id;
        return states;
    }
    // Lets the dialog update the items first; the states read below are then current. An enabled
    // item "Save" is returned as "Save=1".
    dialog.OnInitMenuPopup(*popup);
    for (int i = 0; i < popup->GetItemCount(); ++i) {
        const frame::MenuItem& item = popup->ItemAt(i);
        states.push_back(item.separator ? "-" : item.text + "=" + (item.enabled ? "1" : "0"));
    }
    return states;
}

bool FakePorts::ChooseMenu(frame::Dialog& dialog, int id) {
    // Called for its update pass, and its result is dropped. The item is looked up afterwards so
    // that the enabled flag is fresh. An unknown command fails the test in there and returns false
    // here.
    OpenMenu(dialog, id);
    frame::Menu* menu = dialog.GetMenu();
    frame::MenuItem* item = menu ? menu->FindCommand(id) : nullptr;
    if (!item || !item->enabled)
        return false;
    dialog.OnMenuCommand(id);
    Settle(dialog);
    return true;
}

void FakePorts::Key(frame::Dialog& dialog, const frame::KeyPress& key) {
    // A key the dialog consumes itself gets no default handling. Otherwise Enter without Ctrl or
    // Alt presses the focused push button, or OK when the focus is elsewhere; Escape sends Cancel,
    // and other keys do nothing more.
    if (!dialog.PreTranslateKey(key)) {
        frame::Control* focus = dialog.GetDlgItem(dialog.GetFocusId());
        if (key.key == frame::kKeyReturn && !key.ctrl && !key.alt) {
            if (focus && focus->IsPushButton())
                dialog.OnCommand(focus->GetId());
            else
                dialog.OnCommand(frame::kIdOk);
        } else if (key.key == frame::kKeyEscape) {
            dialog.OnCommand(frame::kIdCancel);
        }
    }
    Settle(dialog);
}

void FakePorts::SelectRows(frame::Dialog& dialog, int listId, const std::vector<int>& rows) {
    frame::ListControl* list = dialog.GetListControl(listId);
    if (!list) {
        ADD_FAILURE() << "no list " << listId;
        return;
    }
    if (!list->IsEnabled()) {
        ADD_FAILURE() << "list " << listId << " is disabled";
        return;
    }
    // With rows 0 and 2 of four, this clears 1 and 3 before 0 and 2 are set below. An empty vector
    // clears the whole selection.
    for (int r = 0; r < list->GetItemCount(); ++r)
        if (std::find(rows.begin(), rows.end(), r) == rows.end())
            list->SetSelected(r, false);
    for (int r : rows)
        list->SetSelected(r, true);
    Settle(dialog);
}

void FakePorts::DoubleClick(frame::Dialog& dialog, int listId, int row) {
    frame::ListControl* list = dialog.GetListControl(listId);
    if (!list) {
        ADD_FAILURE() << "no list " << listId;
        return;
    }
    // The row becomes the only selected one before the handler runs, so a handler that reads the
    // selection finds it.
    for (int r = 0; r < list->GetItemCount(); ++r)
        list->SetSelected(r, r == row);
    dialog.OnListDoubleClick(listId, row);
    Settle(dialog);
}

void FakePorts::Drop(frame::Dialog& dialog, const std::vector<std::string>& paths) {
    dialog.OnDropFiles(paths);
    Settle(dialog);
}

void FakePorts::CloseBox(frame::Dialog& dialog) {
    dialog.OnClose();
    Settle(dialog);
}

void FakePorts::SysCommand(frame::Dialog& dialog, int id) {
    dialog.OnSysCommand(id);
    Settle(dialog);
}

void FakePorts::Idle(frame::Dialog& dialog) {
    Settle(dialog);
}

std::string FakePorts::Text(const frame::Dialog& dialog, int id) {
    frame::Control* control = dialog.GetDlgItem(id);
    // The expectation is not fatal, so the null check below is still needed; a missing control
    // reads as an empty text.
    EXPECT_NE(control, nullptr) << "no control " << id;
    return control ? control->GetText() : std::string();
}

bool FakePorts::Enabled(const frame::Dialog& dialog, int id) {
    frame::Control* control = dialog.GetDlgItem(id);
    EXPECT_NE(control, nullptr) << "no control " << id;
    return control && control->IsEnabled();
}

std::vector<std::string> FakePorts::Rows(const frame::Dialog& dialog, int listId) {
    std::vector<std::string> rows;
    frame::ListControl* list = dialog.GetListControl(listId);
    if (!list)
        return rows;
    for (int r = 0; r < list->GetItemCount(); ++r) {
        std::string line;
        // A list that reports no columns is still read as one cell. Two cells "a" and "b" with
        // item data 7 give "a|b|7". A missing list gives no rows and no failure.
        for (int c = 0; c < std::max(list->GetColumnCount(), 1); ++c)
            line += list->GetItemText(r, c) + "|";
        rows.push_back(line + std::to_string(list->GetItemData(r)));
    }
    return rows;
}

std::vector<std::string> FakePorts::RowMarks(const frame::Dialog& dialog, int listId) {
    std::vector<std::string> marks;
    // One entry per row, in list order, so indexes match those of Rows. A warning without a tool
    // tip gives just "warning: ".
    if (frame::ListControl* list = dialog.GetListControl(listId))
        for (int r = 0; r < list->GetItemCount(); ++r)
            marks.push_back((list->IsItemWarning(r) ? "warning: " : "") + list->GetItemToolTip(r));
    return marks;
}

} // namespace test
