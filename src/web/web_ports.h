#pragma once
// The ports of the shell in the browser: each dialog, message box, file
// dialog and the string editor is a message to the page, which draws it in
// HTML; the page's events come back through one pump that runs each modal
// loop, nested as the modal calls nest.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/ports.h"
#include "frame/settings_file.h"
#include "web/file_exchange.h"
#include "web/page_bridge.h"

namespace web {

class WebPorts;

// One running dialog as the page shows it: the resource's controls, the menu
// bar, and the changes the dialog reports, sent as they are flushed.
class DialogView : public frame::DialogView {
public:
    DialogView(frame::Dialog& dialog, WebPorts& ports, int handle);
    ~DialogView() override;

    frame::Dialog& GetDialog() const { return dialog_; }
    int Handle() const { return handle_; }

    // The whole dialog, for the page to draw it; main for the program's main window.
    void Open(bool main);
    // Sends the controls reported changed, the caption and the focus.
    void Flush();
    // The idle notification of the dialog's own loop.
    void KickIdle();
    // Hands one page event to the dialog.
    void Dispatch(const Json& event);

    void OnControlChanged(frame::Control& control) override;
    void OnCaptionChanged(frame::Dialog& dialog) override;
    void OnFocusChanged(frame::Dialog& dialog) override;
    void OnVisibilityChanged(frame::Dialog& dialog) override;

private:
    Json ControlState(const frame::Control& control) const;
    Json MenuItems(frame::Menu& menu) const;
    frame::Menu* PopupAt(const Json& path) const;
    void OnKey(const Json& event);
    void OnSelect(const Json& event);

    frame::Dialog& dialog_;
    WebPorts& ports_;
    int handle_;
    std::set<const frame::Control*> pending_;
    bool captionChanged_ = false;
    bool focusChanged_ = false;
    bool visibilityChanged_ = false;
    bool applyingFocus_ = false;
};

// The settings of a visit: the same INI store as the desktop's, in the page's
// memory; nothing is kept after the page closes. The page keeps no recent
// files: the copy of an image closed is let go (its memory goes back).
class PageSettingsStore : public frame::IniSettingsStore {
public:
    PageSettingsStore();

protected:
    void ReportProblem(const base::Result&, bool) override {}
};

class WebPorts : public frame::Ports {
public:
    WebPorts();
    ~WebPorts() override;

    frame::MessageResult ShowMessageBox(const frame::MessageBoxRequest& request) override;
    // The same, with the button offered first (the default, for Enter) named.
    frame::MessageResult ShowMessageBox(const frame::MessageBoxRequest& request,
                                        std::optional<frame::MessageResult> first);
    bool RunFileDialog(const frame::FileDialogRequest& request,
                       std::vector<std::string>& paths) override;
    int RunModalDialog(frame::Dialog& dialog) override;
    bool SetClipboardText(const std::string& text) override;
    frame::SettingsStore& Settings() override { return settings_; }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void PostClose(frame::Dialog& dialog) override;
    bool EditTexts(frame::TextTable& table) override;

    // The path of the document now open, so that files picked for others
    // are let go once done with; empty for none.
    void SetOpenDocument(std::function<std::string()> path) { openDocument_ = std::move(path); }
    // The program's name, the caption of the messages of this binding.
    void SetAppName(std::function<std::string()> name) { appName_ = std::move(name); }

    // The next event for the loop of handle, the innermost: the idle pass
    // (a dialog's loop only), the changes of every dialog flushed, and what
    // an operation wrote handed to the user, before it waits.
    Json Wait(int handle);
    // The files a drop or a pick put into the page's staging folder, moved
    // into a folder of their own; empty when the event names none.
    std::vector<std::string> TakeFiles(const Json& event);
    // Whether the page could not read one of the files of an event: the
    // files it staged are removed and the user is told as of a failed open,
    // with the file's name and the browser's reason.
    bool ReportUnreadable(const Json& event);
    FileExchange& Files() { return files_; }
    // Runs open (the program's Open command) with the files of a dropped
    // folder as the answer of its file dialog, so that the one the Open
    // filters single out is opened, as when picked in the chooser.
    void OpenDroppedFolder(const Json& event, const std::function<void()>& open);

private:
    struct Loop {
        int handle;
        DialogView* view; // none for a message box, a file dialog, the editor
    };
    class LoopEntry;
    int NewHandle() { return ++lastHandle_; }
    int OwnerHandle(const frame::Dialog* owner) const;
    std::string AskSaveName(const frame::FileDialogRequest& request, int handle,
                            const std::string& caption);

    PageSettingsStore settings_;
    FileExchange files_;
    std::vector<Loop> loops_;
    std::vector<Json> deferred_; // posted events of loops below the innermost
    int lastHandle_ = 0;
    int waitCursor_ = 0;
    std::function<std::string()> openDocument_;
    std::function<std::string()> appName_;
    std::optional<Json> droppedFolder_;
};

// A field of an event, or the default when it is missing or of another type.
int IntField(const Json& event, const char* name, int otherwise = 0);
std::string TextField(const Json& event, const char* name);

} // namespace web
