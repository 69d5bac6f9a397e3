#pragma once
// The ports of the shell implemented with the Win32 API: dialogs drawn from
// their resources and run in message loops of their own (the idle pass runs
// when the innermost dialog's own loop is about to wait), message boxes, the
// common file dialogs, the clipboard, the registry settings store, the wait
// cursor, posted closes and the string editor.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/ports.h"
#include "win32/icons.h"
#include "win32/settings.h"

namespace win32 {

class DialogWindow;
class StringEditorWindow;

// The OFN_* flags of a common file dialog for the shell's options.
DWORD OpenFileNameFlags(const frame::FileDialogRequest& request);
// The filter of a common file dialog: label and pattern pairs, each ending in
// a zero character, the whole in a second one.
std::wstring OpenFileNameFilter(const std::vector<frame::FileFilter>& filters);
// The MB_* flags of a message box.
UINT MessageBoxFlags(const frame::MessageBoxRequest& request);

// What a common file dialog is given, kept alive while it runs.
struct FileDialogCall {
    std::wstring caption;
    std::wstring filter;
    std::wstring defaultExtension;
    std::vector<wchar_t> buffer;
    OPENFILENAMEW ofn{};
};
void PrepareFileDialog(const frame::FileDialogRequest& request, HWND owner, FileDialogCall& call);
// The paths in the buffer of a dialog that returned OK: one path, or a folder
// and its file names for a multiple selection.
std::vector<std::string> FileDialogPaths(const FileDialogCall& call);

class Win32Ports : public frame::Ports {
public:
    explicit Win32Ports(std::wstring settingsKey = kDefaultSettingsKey);
    ~Win32Ports() override;
    Win32Ports(const Win32Ports&) = delete;
    Win32Ports& operator=(const Win32Ports&) = delete;

    frame::MessageResult ShowMessageBox(const frame::MessageBoxRequest& request) override;
    bool RunFileDialog(const frame::FileDialogRequest& request,
                       std::vector<std::string>& paths) override;
    int RunModalDialog(frame::Dialog& dialog) override;
    bool SetClipboardText(const std::string& text) override;
    frame::SettingsStore& Settings() override { return settings_; }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void PostClose(frame::Dialog& dialog) override;
    bool EditTexts(frame::TextTable& table) override;

    // The window of a running dialog, or none.
    static DialogWindow* WindowOf(const frame::Dialog& dialog);
    // The innermost running dialog's window, or none.
    DialogWindow* TopWindow() const;
    // The window a box or dialog of these ports belongs to.
    HWND OwnerWindow(const frame::Dialog* owner) const;
    // Nested modal loops of these ports now running (dialogs, message boxes,
    // file dialogs, the string editor).
    int ModalDepth() const { return static_cast<int>(loops_.size()); }
    long IdlePasses() const { return idlePasses_; }
    bool WaitCursorShown() const { return waitDepth_ > 0; }

    // Runs a window's messages until done() says so. A dialog's window runs
    // its idle pass when this loop is the innermost one and about to wait;
    // keys go to preTranslate first.
    void RunLoop(HWND window, DialogWindow* dialog, const std::function<bool()>& done,
                 const std::function<bool(const MSG&)>& preTranslate);

    // Told when a dialog's window is shown and about to run its loop, and
    // when the string editor is; for tests.
    std::function<void(DialogWindow&)> onDialogShown;
    std::function<void(StringEditorWindow&)> onTextEditorShown;

private:
    friend class DialogWindow;
    class LoopEntry;

    RegistrySettingsStore settings_;
    // The program's icon on the windows the system makes for these ports.
    ProgramIconHook iconHook_;
    // One entry per running modal loop, innermost last; none for a message
    // box, file dialog or the string editor, whose loops are not a dialog's own.
    std::vector<DialogWindow*> loops_;
    int waitDepth_ = 0;
    HCURSOR restoreCursor_ = nullptr;
    long idlePasses_ = 0;
    bool inIdle_ = false;
};

} // namespace win32
