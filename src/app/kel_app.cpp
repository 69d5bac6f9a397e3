#include "app/kel_app.h"

#include "app/file_dialog_text.h"
#include "app/kel_dlg.h"
#include "app/resources.h"
#include "frame/ids.h"
#include "image/flash.h"

bool CkelNormalDocManager::DoPromptFileName(std::string& fileName, int titleId, unsigned flags,
                                            bool open, frame::DocTemplate*) {
    frame::Application* app = frame::CurrentApplication();
    auto load = [app](int id) { return app ? app->LoadString(id) : std::string(); };
    // Labels and patterns alternate between bars and a double bar closes the list, so both forms
    // end on a single bar and leave the closing pair to the all-files entry.
    std::string filter = open ? "Flash / Exploded file (*.fls; *.Exploded)|*.fls;*.Exploded|"
                              : "Flash file (*.fls)|*.fls|";
    filter += load(frame::kIdsAllFilter) + "|*.*||";
    frame::FileDialog dialog(open, open ? "" : "FLS", fileName,
                             frame::kHideReadOnly | frame::kOverwritePrompt | flags, filter);
    dialog.SetTitle(load(titleId));
    if (dialog.DoModal() != frame::kIdOk)
        return false;
    fileName = dialog.GetPathName();
    return true;
}

frame::Document* CkelSingleDocTemplate::OpenDocumentFile(const std::optional<std::string>& path,
                                                         bool makeVisible) {
    return frame::SingleDocTemplate::OpenDocumentFile(path, makeVisible);
}

void CkelSingleDocTemplate::SetDefaultTitle(frame::Document& document) {
    std::string name = GetDocString(docName);
    // An empty name falls back to the untitled text of the string table, then to the built-in
    // constant, so a title is set even without an application object.
    if (name.empty()) {
        frame::Application* app = frame::CurrentApplication();
        name = app ? app->LoadString(frame::kIdsUntitled) : std::string();
        if (name.empty())
            name = frame::kUntitledText;
    }
    document.SetTitle(name);
}

CKELApp::CKELApp(frame::Ports& ports)
    : frame::Application(ports, res::StringTable().Load(res::IDS_APP_NAME)) {
    Strings().Merge(res::StringTable());
}

bool CKELApp::InitInstance() {
    LoadStdProfileSettings(recentFileCount_);
    SetDocManager(std::make_unique<CkelNormalDocManager>());
    AddDocTemplate(std::make_unique<CkelSingleDocTemplate>(
        res::IDR_MAINFRAME, LoadString(res::IDS_DOC_STRINGS),
        [] { return std::make_unique<CkelNokiaFlash>(); }));

    frame::CommandLineInfo info = frame::ParseCommandLine(GetArgs());
    if (info.shellCommand == frame::CommandLineInfo::ShellCommand::fileNew)
        OnFileNew();
    else
        OpenDocumentFile(info.fileName);

    CKELDlg dialog(*this);
    SetMainWnd(&dialog);
    dialog.DoModal();
    SetMainWnd(nullptr);
    return false;
}

bool CKELApp::OnIdle(long count) {
    if (frame::Dialog* main = GetMainWnd())
        main->UpdateDialogControls(*main, true);
    return frame::Application::OnIdle(count);
}

CkelNokiaFlash* CKELApp::GetDocument() const {
    frame::DocManager* manager = GetDocManager();
    frame::DocTemplate* docTemplate = manager ? manager->GetFirstTemplate() : nullptr;
    if (!docTemplate)
        return nullptr;
    return dynamic_cast<CkelNokiaFlash*>(docTemplate->GetFirstDocument());
}

CKELDlg* CKELApp::GetMainDialog() const {
    return dynamic_cast<CKELDlg*>(GetMainWnd());
}

void CKELApp::OnFileNew() {
    frame::Application::OnFileNew();
    if (CKELDlg* dialog = GetMainDialog())
        dialog->RefreshFromDocument();
}

void CKELApp::OnFileOpen() {
    std::string fileName;
    frame::DocManager* manager = GetDocManager();
    // Cancelling the prompt opens nothing, but the refresh below still runs.
    if (manager &&
        manager->DoPromptFileName(fileName, frame::kIdsOpenFile,
                                  frame::kHideReadOnly | frame::kFileMustExist, true, nullptr))
        OpenDocumentFile(fileName);
    if (CKELDlg* dialog = GetMainDialog())
        dialog->RefreshFromDocument();
}
