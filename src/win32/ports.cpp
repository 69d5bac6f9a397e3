/*
 * Carries out the shell's requests through Win32 and keeps loops_ as a stack of the modal loops
 * they start. RunModalDialog attaches a DialogWindow to the dialog as its view, pushes it and
 * pumps messages in RunLoop until the dialog is ended. Message boxes, file dialogs and the string
 * editor push a null entry, which stops the dialog below from making idle passes and which
 * TopWindow skips when it looks for an owner. File dialogs go through PrepareFileDialog before the
 * call and FileDialogPaths after it.
 */
#include "win32/ports.h"

#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>

#include <memory>

#include "frame/dialog.h"
#include "win32/dialog_window.h"
#include "win32/string_editor_window.h"
#include "win32/text.h"

namespace win32 {

// Counts a modal loop of the ports for as long as it runs.
class Win32Ports::LoopEntry {
public:
    LoopEntry(std::vector<DialogWindow*>& loops, DialogWindow* window) : loops_(loops) {
        loops_.push_back(window);
    }
    // Removes whatever entry is last, so entries must end in the reverse order of their creation;
    // as scoped locals they do, on early returns as well.
    ~LoopEntry() { loops_.pop_back(); }
    // A copy would pop a second entry that it never pushed.
    LoopEntry(const LoopEntry&) = delete;
    LoopEntry& operator=(const LoopEntry&) = delete;

private:
    std::vector<DialogWindow*>& loops_;
};

namespace {

// Buffers of the common dialog's names: a long path, or many names.
constexpr size_t kOneNameBuffer = 32768;
// Counted in characters, not bytes: 1 << 20 is 1,048,576 characters, or 2 MiB of wchar_t.
constexpr size_t kManyNamesBuffer = 1 << 20;

// Drops a carriage return just where a line feed follows it: "a\r\nb" becomes "a\nb", while a lone
// one, or one that ends the text, stays.
std::string CrLfToLf(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    return out;
}

// Appends the chosen folder to paths and returns true, or leaves paths alone and returns false.
// COM must already be initialised on this thread.
bool RunFolderDialog(const frame::FileDialogRequest& request, HWND owner,
                     std::vector<std::string>& paths) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options rather than replacing them. FOS_FORCEFILESYSTEM limits
    // the choice to items that have a file system path, which SIGDN_FILESYSPATH asks for below.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    if (request.caption)
        dialog->SetTitle(Widen(*request.caption).c_str());
    // For a folder request fileName is the folder to start in; when the shell cannot parse it, the
    // dialog opens at its own default place.
    if (!request.fileName.empty()) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(::SHCreateItemFromParsingName(Widen(request.fileName).c_str(), nullptr,
                                                    IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
    }
    bool chosen = false;
    // Show returns a failure code when the user cancels, so cancelling and errors both end with
    // chosen false.
    if (SUCCEEDED(dialog->Show(owner))) {
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->GetResult(&result))) {
            // The shell allocates this string for the caller, who frees it once Narrow has made
            // its own text of it.
            wchar_t* path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                paths.push_back(Narrow(path));
                ::CoTaskMemFree(path);
                chosen = true;
            }
            result->Release();
        }
    }
    dialog->Release();
    return chosen;
}

} // namespace

DWORD OpenFileNameFlags(const frame::FileDialogRequest& request) {
    // Explorer-style, and the process' current folder stays as it was.
    DWORD flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (request.flags & frame::kHideReadOnly)
        flags |= OFN_HIDEREADONLY;
    if (request.flags & frame::kOverwritePrompt)
        flags |= OFN_OVERWRITEPROMPT;
    if (request.flags & frame::kFileMustExist)
        flags |= OFN_FILEMUSTEXIST;
    if (request.flags & frame::kPathMustExist)
        flags |= OFN_PATHMUSTEXIST;
    // FileDialogPaths looks at this flag again to know how the buffer is laid out.
    if (request.flags & frame::kAllowMultiSelect)
        flags |= OFN_ALLOWMULTISELECT;
    return flags;
}

// A label "Text" with pattern "*.txt" gives Text\0*.txt\0 and then the closing \0. The zeros are
// part of the string, so its length counts them.
std::wstring OpenFileNameFilter(const std::vector<frame::FileFilter>& filters) {
    std::wstring out;
    for (const frame::FileFilter& filter : filters) {
        out += Widen(filter.label);
        out.push_back(L'\0');
        out += Widen(filter.pattern.empty() ? std::string("*.*") : filter.pattern);
        out.push_back(L'\0');
    }
    // No filters leave the string empty, which PrepareFileDialog turns into a null pointer.
    if (!out.empty())
        out.push_back(L'\0');
    return out;
}

// Icon and buttons use separate bits of the MB_* value, so one of each can be combined; MB_OK is
// zero and stands for the plain button set.
UINT MessageBoxFlags(const frame::MessageBoxRequest& request) {
    UINT flags = 0;
    switch (request.icon) {
    case frame::MessageIcon::none:
        break;
    case frame::MessageIcon::information:
        flags |= MB_ICONINFORMATION;
        break;
    case frame::MessageIcon::warning:
        flags |= MB_ICONWARNING;
        break;
    case frame::MessageIcon::question:
        flags |= MB_ICONQUESTION;
        break;
    case frame::MessageIcon::error:
        flags |= MB_ICONERROR;
        break;
    }
    switch (request.buttons) {
    case frame::MessageButtons::ok:
        flags |= MB_OK;
        break;
    case frame::MessageButtons::okCancel:
        flags |= MB_OKCANCEL;
        break;
    case frame::MessageButtons::yesNo:
        flags |= MB_YESNO;
        break;
    case frame::MessageButtons::yesNoCancel:
        flags |= MB_YESNOCANCEL;
        break;
    }
    return flags;
}

// Fills call in place. The pointers in call.ofn lead into the strings and the buffer of the same
// object, so it must not be copied, moved or changed until the dialog has returned.
void PrepareFileDialog(const frame::FileDialogRequest& request, HWND owner, FileDialogCall& call) {
    call.filter = OpenFileNameFilter(request.filters);
    std::string extension = request.defaultExtension;
    // The common dialog expects the extension without its dot: ".txt" becomes "txt".
    while (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    call.defaultExtension = Widen(extension);
    if (request.caption)
        call.caption = Widen(*request.caption);
    // Filled with zeros before the name goes in. The copy stops one short of the size, at 32,767
    // characters in the smaller buffer, so a terminator always remains.
    call.buffer.assign(
        (request.flags & frame::kAllowMultiSelect) ? kManyNamesBuffer : kOneNameBuffer, L'\0');
    const std::wstring name = Widen(request.fileName);
    std::copy_n(name.c_str(), std::min(name.size(), call.buffer.size() - 1), call.buffer.data());

    call.ofn = OPENFILENAMEW{};
    call.ofn.lStructSize = sizeof(call.ofn);
    call.ofn.hwndOwner = owner;
    call.ofn.lpstrFilter = call.filter.empty() ? nullptr : call.filter.c_str();
    const int filters = static_cast<int>(request.filters.size());
    // The dialog counts filters from 1. With three filters, index 2 becomes 3, while -1 or 3 is
    // out of range and selects the first.
    call.ofn.nFilterIndex = static_cast<DWORD>(
        request.filterIndex >= 0 && request.filterIndex < filters ? request.filterIndex + 1 : 1);
    call.ofn.lpstrFile = call.buffer.data();
    call.ofn.nMaxFile = static_cast<DWORD>(call.buffer.size());
    // None: the system's own "Open" or "Save As".
    call.ofn.lpstrTitle = request.caption ? call.caption.c_str() : nullptr;
    call.ofn.lpstrDefExt = call.defaultExtension.empty() ? nullptr : call.defaultExtension.c_str();
    call.ofn.Flags = OpenFileNameFlags(request);
}

// For a multiple selection, C:\docs\0a.txt\0b.txt\0\0 gives C:\docs\a.txt and C:\docs\b.txt. An
// empty buffer gives no paths.
std::vector<std::string> FileDialogPaths(const FileDialogCall& call) {
    std::vector<std::string> paths;
    const wchar_t* at = call.buffer.data();
    const std::wstring first(at);
    if (first.empty())
        return paths;
    at += first.size() + 1;
    // Even with multiple selection allowed, a single chosen file arrives as one full path with a
    // second zero right behind it.
    if (!(call.ofn.Flags & OFN_ALLOWMULTISELECT) || *at == L'\0') {
        paths.push_back(Narrow(first));
        return paths;
    }
    // A folder, then the names chosen in it.
    std::wstring folder = first;
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder.push_back(L'\\');
    // An empty name, meaning two zeros in a row, ends the list.
    while (*at != L'\0') {
        const std::wstring name(at);
        paths.push_back(Narrow(folder + name));
        at += name.size() + 1;
    }
    return paths;
}

Win32Ports::Win32Ports(std::wstring settingsKey) : settings_(std::move(settingsKey)) {}

Win32Ports::~Win32Ports() = default;

// Gives null both for a dialog without a view and for one whose view is some other kind of
// DialogView.
DialogWindow* Win32Ports::WindowOf(const frame::Dialog& dialog) {
    return dynamic_cast<DialogWindow*>(dialog.GetView());
}

// With loops_ holding a dialog and then a null entry for a message box, this returns the dialog's
// window.
DialogWindow* Win32Ports::TopWindow() const {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

// Tries the given dialog's window, then the thread's active window, then the innermost running
// dialog. The result may be null, which makes the new window unowned.
HWND Win32Ports::OwnerWindow(const frame::Dialog* owner) const {
    if (owner)
        if (DialogWindow* window = WindowOf(*owner))
            if (window->Handle())
                return window->Handle();
    // A window of this thread that is enabled and shown is the one in front
    // (the string editor over the main window, say).
    HWND active = ::GetActiveWindow();
    if (active && ::IsWindowEnabled(active) && ::IsWindowVisible(active))
        return active;
    DialogWindow* top = TopWindow();
    return top ? top->Handle() : nullptr;
}

// The done() test comes before each message, so a dialog ended by one message handles no further
// ones here. A null dialog means no idle pass and no AfterEvent from this loop.
void Win32Ports::RunLoop(HWND window, DialogWindow* dialog, const std::function<bool()>& done,
                         const std::function<bool(const MSG&)>& preTranslate) {
    while (!done()) {
        MSG msg;
        // Peeking instead of blocking shows when the queue is empty, which is the moment for the
        // idle pass and for pending window updates.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // About to wait: only the loop of the innermost dialog runs its
            // idle pass; while a message box, file dialog or the string
            // editor runs above it, nothing does.
            if (dialog && !inIdle_ && !loops_.empty() && loops_.back() == dialog) {
                // Stays set while KickIdle runs, so a modal loop opened from inside an idle pass
                // does not start another one.
                inIdle_ = true;
                ++idlePasses_;
                dialog->KickIdle();
                inIdle_ = false;
            }
            // Outer dialogs are flushed too, since work in the inner one may have changed their
            // models.
            for (DialogWindow* running : loops_)
                if (running)
                    running->FlushPending();
            // The idle pass may have ended the dialog. Without this second test the loop would
            // sleep until some unrelated message arrived.
            if (done())
                break;
            ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        // Ends this loop even when done() is still false; posting the message again lets the
        // enclosing loops end in turn.
        if (msg.message == WM_QUIT) {
            // For the loop outside this one.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // A message consumed here skips dialog navigation, dispatch and AfterEvent.
        if (preTranslate && preTranslate(msg))
            continue;
        // IsDialogMessageW dispatches what it handles, so those messages must not be dispatched a
        // second time.
        if (!::IsDialogMessageW(window, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (dialog)
            dialog->AfterEvent();
    }
}

frame::MessageResult Win32Ports::ShowMessageBox(const frame::MessageBoxRequest& request) {
    const std::wstring text = Widen(CrLfToLf(request.text));
    const std::wstring caption = Widen(request.caption);
    int answer;
    {
        LoopEntry entry(loops_, nullptr);
        answer = ::MessageBoxW(OwnerWindow(request.owner), text.c_str(), caption.c_str(),
                               MessageBoxFlags(request));
    }
    switch (answer) {
    case IDYES:
        return frame::MessageResult::yes;
    case IDNO:
        return frame::MessageResult::no;
    case IDOK:
        return frame::MessageResult::ok;
    // Covers IDCANCEL as well as the zero that MessageBoxW returns when it fails.
    default:
        return frame::MessageResult::cancel;
    }
}

bool Win32Ports::RunFileDialog(const frame::FileDialogRequest& request,
                               std::vector<std::string>& paths) {
    paths.clear();
    HWND owner = OwnerWindow(request.owner);
    // Held until the function returns, so it covers both the folder dialog and the common file
    // dialogs.
    LoopEntry entry(loops_, nullptr);
    if (request.flags & frame::kChooseFolder)
        return RunFolderDialog(request, owner, paths);
    auto call = std::make_unique<FileDialogCall>();
    PrepareFileDialog(request, owner, *call);
    // Zero means cancelled or failed alike; paths was cleared above and stays empty.
    const BOOL ok = request.open ? ::GetOpenFileNameW(&call->ofn) : ::GetSaveFileNameW(&call->ofn);
    if (!ok)
        return false;
    paths = FileDialogPaths(*call);
    if (!(request.flags & frame::kAllowMultiSelect) && paths.size() > 1)
        paths.resize(1);
    return !paths.empty();
}

// Runs the dialog to its end and returns its result. A refused window ends the dialog with
// kIdCancel, and a dialog that ends itself during InitDialog is never shown.
int Win32Ports::RunModalDialog(frame::Dialog& dialog) {
    // Put back before the window is destroyed, so the dialog is not left pointing at a dead view.
    frame::DialogView* previousView = dialog.GetView();
    HWND owner = OwnerWindow(dialog.GetParent());
    auto window = std::make_unique<DialogWindow>(dialog, *this);
    if (!window->Create(owner)) {
        dialog.EndDialog(frame::kIdCancel);
        return dialog.GetResult();
    }
    // Set before InitDialog, so that changes made during initialisation are reported to this
    // window.
    dialog.SetView(window.get());
    dialog.InitDialog();
    if (!dialog.IsEnded()) {
        LoopEntry entry(loops_, window.get());
        // Fills the still hidden window from the models, so it appears with its contents in place.
        window->SyncAll();
        // Modal: the owner takes no input while the dialog runs.
        const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
        if (ownerWasEnabled)
            ::EnableWindow(owner, FALSE);
        ::ShowWindow(window->Handle(), SW_SHOW);
        ::SetForegroundWindow(window->Handle());
        window->ApplyFocus();
        if (onDialogShown)
            onDialogShown(*window);
        DialogWindow* running = window.get();
        RunLoop(
            window->Handle(), running, [&dialog] { return dialog.IsEnded(); },
            [running](const MSG& msg) { return running->PreTranslate(msg); });
        // The owner is enabled before the window goes, so that it becomes
        // the active window again.
        if (ownerWasEnabled)
            ::EnableWindow(owner, TRUE);
        ::ShowWindow(window->Handle(), SW_HIDE);
    }
    dialog.SetView(previousView);
    window.reset();
    return dialog.GetResult();
}

bool Win32Ports::SetClipboardText(const std::string& text) {
    const std::wstring wide = Widen(text);
    DialogWindow* top = TopWindow();
    if (!::OpenClipboard(top ? top->Handle() : nullptr))
        return false;
    bool done = false;
    if (::EmptyClipboard()) {
        // The clipboard requires movable memory. The extra character is the terminator: "abc"
        // takes 4 characters, or 8 bytes.
        HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
        if (memory) {
            if (void* bytes = ::GlobalLock(memory)) {
                std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(bytes));
                ::GlobalUnlock(memory);
                done = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            // The clipboard owns the memory once it took it.
            if (!done)
                ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
    return done;
}

// Calls nest: two begins raise waitDepth_ to 2, and the cursor saved by the first returns when the
// second end brings it to 0. Inner calls must not save, or the wait cursor itself would be
// restored.
void Win32Ports::BeginWaitCursor() {
    HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    if (waitDepth_++ == 0)
        restoreCursor_ = previous;
}

void Win32Ports::EndWaitCursor() {
    // An end without a begin is ignored, so the depth never goes negative.
    if (waitDepth_ == 0)
        return;
    if (--waitDepth_ == 0)
        ::SetCursor(restoreCursor_ ? restoreCursor_ : ::LoadCursorW(nullptr, IDC_ARROW));
}

// Posted rather than sent, so the caller finishes its own work before the window handles the
// request. A dialog without a window is passed over.
void Win32Ports::PostClose(frame::Dialog& dialog) {
    if (DialogWindow* window = WindowOf(dialog))
        if (window->Handle())
            ::PostMessageW(window->Handle(), DialogWindow::kPostedClose, 0, 0);
}

bool Win32Ports::EditTexts(frame::TextTable& table) {
    StringEditorWindow editor(table, *this);
    HWND owner = OwnerWindow(nullptr);
    if (!editor.Create(owner))
        return false;
    // Declared after the editor, so the entry is popped before the editor is destroyed.
    LoopEntry entry(loops_, nullptr);
    return editor.Run(owner);
}

} // namespace win32
