#pragma once
// The application object, its document manager and its single-document template.

#include "frame/application.h"
#include "frame/doc_manager.h"
#include "frame/doc_template.h"

class CKELDlg;
class CkelNokiaFlash;

class CkelNormalDocManager : public frame::DocManager {
public:
    // The open form offers flash and "Exploded" files, the save form flash
    // files with the default extension "FLS"; both add "All Files (*.*)".
    bool DoPromptFileName(std::string& fileName, int titleId, unsigned flags, bool open,
                          frame::DocTemplate* docTemplate) override;
};

class CkelSingleDocTemplate : public frame::SingleDocTemplate {
public:
    using frame::SingleDocTemplate::SingleDocTemplate;

    frame::Document* OpenDocumentFile(const std::optional<std::string>& path,
                                      bool makeVisible = true) override;
    void SetDefaultTitle(frame::Document& document) override;
};

class CKELApp : public frame::Application {
public:
    explicit CKELApp(frame::Ports& ports);

    // The whole life of the program; always false.
    bool InitInstance() override;
    // How many recent files the File menu keeps (8 unless set before the
    // run); 0 for a face whose files do not outlive their use.
    void SetRecentFileCount(int count) { recentFileCount_ = count; }
    // The enabling pass over the main window's controls, then the base idle step.
    bool OnIdle(long count) override;

    // The only document, when it is a flash image.
    CkelNokiaFlash* GetDocument() const;
    // The main window while it runs.
    CKELDlg* GetMainDialog() const;

    void OnFileNew() override;
    void OnFileOpen() override;

private:
    int recentFileCount_ = 8;
};
