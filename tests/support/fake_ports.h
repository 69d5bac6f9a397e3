#pragma once
// The scripted fake of the ports. Message boxes, file dialogs and modal
// dialogs answer from queues that a test fills beforehand; one that shows up
// unexpected, or differs from what was expected, fails the test. The controls
// of the dialogs are read back from their models. User actions go through
// helpers that do what the toolkit's loop would do afterwards: deliver posted
// closes, then run one idle pass.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/ports.h"

namespace test {

class FakeSettings : public frame::SettingsStore {
public:
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    void RemoveSection(const std::string& section) override;

    std::map<std::string, std::map<std::string, std::string>> sections;
};

class FakePorts : public frame::Ports, private frame::DialogView {
public:
    using Session = std::function<void(frame::Dialog&)>;
    // Acts as the user in the text editor; true for OK, false for Cancel.
    using TextSession = std::function<bool(frame::TextTable&)>;

    FakePorts() = default;
    // Fails the test for every expectation left unused.
    ~FakePorts() override;

    // Expectations, consumed in order.
    void ExpectMessage(const std::string& text, frame::MessageIcon icon,
                       frame::MessageButtons buttons,
                       frame::MessageResult answer = frame::MessageResult::ok);
    // A message with OK whose text begins with prefix and ends with suffix.
    void ExpectMessagePrefix(const std::string& prefix, const std::string& suffix,
                             frame::MessageIcon icon);
    // The buttons and the answer of the message expected last.
    void ExpectedMessageAnswer(frame::MessageResult answer, frame::MessageButtons buttons);
    void ExpectFileDialog(const std::vector<std::string>& paths);
    void ExpectFileDialog(const std::string& path) {
        ExpectFileDialog(std::vector<std::string>{path});
    }
    void ExpectFileDialogCancel() { ExpectFileDialog(std::vector<std::string>{}); }
    // The session acts as the user while the dialog runs; it must end the dialog.
    void ExpectDialog(int resourceId, Session session);
    void ExpectEditTexts(TextSession session);

    // What was shown.
    std::vector<frame::MessageBoxRequest> messages;
    std::vector<frame::FileDialogRequest> fileDialogs;
    std::vector<int> dialogsRun;
    int textEditorsRun = 0;
    // Every message box must carry this caption when it is not empty.
    std::string expectedCaption;
    // Acts as the world while a message box waits for the user, when set.
    std::function<void(const frame::MessageBoxRequest&)> whileShown;

    // The clipboard: busy makes it refuse to open.
    bool clipboardBusy = false;
    std::vector<std::string> clipboardWrites;

    FakeSettings settings;
    int waitCursorDepth = 0;
    int waitCursorShown = 0;
    // Caption and control changes the dialogs reported, per dialog resource.
    std::map<int, int> captionWrites;
    std::map<int, int> listChanges;

    // User actions.
    // A click on a button; a disabled, hidden or missing button fails the test.
    void Click(frame::Dialog& dialog, int id);
    // Opens the menu that holds the command (the update pass runs) and
    // chooses it; false, and nothing chosen, when the item is greyed.
    bool ChooseMenu(frame::Dialog& dialog, int id);
    // Opens the pop-up of the menu bar that holds the command and returns its
    // item states after the update pass, as "text=1" or "text=0" ("-" for separators).
    std::vector<std::string> OpenMenu(frame::Dialog& dialog, int id);
    // A key: accelerators first, then dialog navigation (Enter, Esc).
    void Key(frame::Dialog& dialog, const frame::KeyPress& key);
    // Makes exactly these rows selected, deselecting the others first.
    void SelectRows(frame::Dialog& dialog, int listId, const std::vector<int>& rows);
    void DoubleClick(frame::Dialog& dialog, int listId, int row);
    void Drop(frame::Dialog& dialog, const std::vector<std::string>& paths);
    void CloseBox(frame::Dialog& dialog);
    void SysCommand(frame::Dialog& dialog, int id);
    // One pass of the loop with an empty queue.
    void Idle(frame::Dialog& dialog);

    // Reading back.
    static std::string Text(const frame::Dialog& dialog, int id);
    static bool Enabled(const frame::Dialog& dialog, int id);
    // Rows of a list as "cell|cell|...|itemData".
    static std::vector<std::string> Rows(const frame::Dialog& dialog, int listId);
    // What a list's rows show besides their texts: "" for a plain row,
    // "warning: " and the tool tip for a row drawn as a warning, the tool tip
    // alone for one that only has that.
    static std::vector<std::string> RowMarks(const frame::Dialog& dialog, int listId);

    // Ports.
    frame::MessageResult ShowMessageBox(const frame::MessageBoxRequest& request) override;
    bool RunFileDialog(const frame::FileDialogRequest& request,
                       std::vector<std::string>& paths) override;
    int RunModalDialog(frame::Dialog& dialog) override;
    bool SetClipboardText(const std::string& text) override;
    frame::SettingsStore& Settings() override { return settings; }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void PostClose(frame::Dialog& dialog) override { posted_.push_back(&dialog); }
    bool EditTexts(frame::TextTable& table) override;

private:
    void Settle(frame::Dialog& dialog);

    void OnControlChanged(frame::Control& control) override;
    void OnCaptionChanged(frame::Dialog& dialog) override {
        ++captionWrites[dialog.GetResourceId()];
    }
    void OnFocusChanged(frame::Dialog&) override {}
    void OnVisibilityChanged(frame::Dialog&) override {}

    struct ExpectedMessage {
        std::string text;
        frame::MessageIcon icon;
        frame::MessageButtons buttons;
        frame::MessageResult answer;
        std::string suffix = {}; // with prefix, text is only the beginning
        bool prefix = false;
    };
    std::deque<ExpectedMessage> expectedMessages_;
    std::deque<std::vector<std::string>> expectedFiles_;
    std::deque<std::pair<int, Session>> expectedDialogs_;
    std::deque<TextSession> expectedTextEditors_;
    std::vector<frame::Dialog*> posted_;
};

const char* IconName(frame::MessageIcon icon);

} // namespace test
