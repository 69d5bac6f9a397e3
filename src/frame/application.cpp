/*
 * Ties the parts of a running program together: it registers the File commands, passes document
 * work to the document manager and shows the documents' messages through the ports. Run stores the
 * arguments, calls InitInstance and then ExitInstance. The document manager and the recent-file
 * list are created on demand, so the methods that use them first test for null. g_app and the
 * document host are global and are swapped on construction and destruction.
 */
#include "frame/application.h"

#include "frame/dialog.h"
#include "frame/ids.h"

namespace frame {

namespace {
Application* g_app = nullptr;
}

Application* CurrentApplication() {
    return g_app;
}

CommandLineInfo ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineInfo info;
    bool switchesEnded = false;
    for (const auto& arg : args) {
        // With -v, --, -a.img the switches are just -v and the file is -a.img. A lone "-" counts
        // as a switch, and empty arguments and further file names are ignored.
        if (!switchesEnded && arg == "--") {
            switchesEnded = true;
        } else if (!switchesEnded && !arg.empty() && arg[0] == '-') {
            info.switches.push_back(arg);
        } else if (info.fileName.empty() && !arg.empty()) {
            info.fileName = arg;
            info.shellCommand = CommandLineInfo::ShellCommand::fileOpen;
        }
    }
    return info;
}

// The previous application and host are saved before being replaced and are put back by the
// destructor, so nested applications must be destroyed in reverse order of construction. The
// handlers call virtual methods, so a derived class's overrides take effect.
Application::Application(Ports& ports, const std::string& appName)
    : ports_(ports), appName_(appName), strings_({{kIdsOpenFile, "Open"},
                                                  {kIdsSaveFile, "Save As"},
                                                  {kIdsAllFilter, "All Files (*.*)"},
                                                  {kIdsUntitled, kUntitledText}}),
      previousApp_(g_app), previousHost_(SetDocumentHost(this)) {
    g_app = this;
    AddCommand(kIdFileNew, [this] { OnFileNew(); });
    AddCommand(kIdFileOpen, [this] { OnFileOpen(); });
    AddCommand(kIdAppExit, [this] { OnAppExit(); });
    AddCommandRange(kIdFileMru1, kIdFileMruLast, [this](int id) { OnOpenRecentFile(id); });
    AddUpdate(kIdFileMru1, [this](CommandState& state) { OnUpdateRecentFileMenu(state); });
}

Application::~Application() {
    // Documents go before the host they report to.
    docManager_.reset();
    // Without the explicit reset above, docManager_ would be destroyed only after this body, when
    // the host has already been switched back.
    SetDocumentHost(previousHost_);
    g_app = previousApp_;
}

int Application::Run(const std::vector<std::string>& args) {
    args_ = args;
    // The result is not used: ExitInstance runs either way, so the recent-file list is written
    // even when InitInstance returns false.
    InitInstance();
    return ExitInstance();
}

int Application::ExitInstance() {
    if (recentFiles_)
        recentFiles_->WriteList(ports_.Settings());
    return 0;
}

bool Application::OnIdle(long) {
    return false;
}

void Application::AddDocTemplate(std::unique_ptr<DocTemplate> docTemplate) {
    if (!docManager_)
        docManager_ = std::make_unique<DocManager>();
    docManager_->AddDocTemplate(std::move(docTemplate));
}

void Application::LoadStdProfileSettings(int maxEntries) {
    // Calling this again replaces the earlier list with what the settings hold.
    recentFiles_ =
        std::make_unique<RecentFileList>(kIdFileMru1, "Recent File List", "File%d", maxEntries);
    recentFiles_->ReadList(ports_.Settings());
}

Document* Application::OpenDocumentFile(const std::string& path) {
    return docManager_ ? docManager_->OpenDocumentFile(path) : nullptr;
}

bool Application::SaveAllModified() {
    // With no document manager there is nothing to save, which counts as success.
    return !docManager_ || docManager_->SaveAllModified();
}

void Application::CloseAllDocuments() {
    if (docManager_)
        docManager_->CloseAllDocuments();
}

MessageResult Application::MessageBox(const std::string& text, MessageIcon icon,
                                      MessageButtons buttons) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = appName_;
    request.icon = icon;
    request.buttons = buttons;
    // Null until SetMainWnd is called, so early messages have no owner.
    request.owner = mainWnd_;
    return ports_.ShowMessageBox(request);
}

void Application::OnFileNew() {
    if (docManager_)
        docManager_->OnFileNew();
}

void Application::OnFileOpen() {
    if (docManager_)
        docManager_->OnFileOpen();
}

void Application::OnAppExit() {
    // The close is posted to the main window; without a window the command does nothing.
    if (mainWnd_)
        ports_.PostClose(*mainWnd_);
}

void Application::OnOpenRecentFile(int id) {
    if (!recentFiles_)
        return;
    // The menu ids are consecutive, so the offset from the first is the list index. The id range
    // can be longer than the list, hence the bounds check.
    int index = id - kIdFileMru1;
    if (index < 0 || index >= recentFiles_->GetCount())
        return;
    // A copy, because opening a document can change the list through AddToRecentFileList and the
    // index may then point to another entry.
    const std::string path = (*recentFiles_)[index];
    if (!OpenDocumentFile(path)) {
        // The list may have changed meanwhile; remove the entry by its path.
        for (int i = 0; i < recentFiles_->GetCount(); ++i) {
            if ((*recentFiles_)[i] == path) {
                recentFiles_->Remove(i);
                break;
            }
        }
    }
}

void Application::OnUpdateRecentFileMenu(CommandState& state) {
    if (!recentFiles_) {
        state.Enable(false);
        return;
    }
    // With a menu the list updates the items itself; without one, the command is enabled only if
    // there are entries.
    if (state.menu)
        recentFiles_->UpdateMenu(state);
    else
        state.Enable(recentFiles_->GetCount() > 0);
}

void Application::ShowDocumentError(const DocumentError& error) {
    MessageBox(error.Text(), MessageIcon::warning, MessageButtons::ok);
}

void Application::AddToRecentFileList(const std::string& path) {
    if (recentFiles_)
        recentFiles_->Add(path);
}

MessageResult Application::ShowDocumentMessage(const std::string& text, MessageIcon icon,
                                               MessageButtons buttons) {
    return MessageBox(text, icon, buttons);
}

bool Application::PromptForSaveFileName(std::string& fileName) {
    // fileName stays unchanged here, and the caller sees the same false as for a prompt that gave
    // no name.
    if (!docManager_)
        return false;
    return docManager_->DoPromptFileName(fileName, kIdsSaveFile, kPathMustExist, false,
                                         docManager_->GetFirstTemplate());
}

} // namespace frame
