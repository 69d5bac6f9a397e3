#pragma once
// The application base: ports, string table, document manager, recent-file
// list, command line, the main window, the File commands it handles itself,
// and the document host through which documents report to the user.

#include <memory>
#include <string>
#include <vector>

#include "frame/command.h"
#include "frame/doc_manager.h"
#include "frame/document.h"
#include "frame/ports.h"
#include "frame/recent_files.h"
#include "frame/resource.h"

namespace frame {

class Dialog;

struct CommandLineInfo {
    enum class ShellCommand { fileNew, fileOpen };
    ShellCommand shellCommand = ShellCommand::fileNew;
    std::string fileName;
    std::vector<std::string> switches; // arguments that begin with "-"
};

// The first argument that is not a switch is the file; "--" ends the switches.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& args);

class Application : public CommandTarget, public DocumentHost {
public:
    // Becomes the current application and the document host for its lifetime.
    Application(Ports& ports, const std::string& appName);
    ~Application() override;

    Ports& GetPorts() const { return ports_; }
    const std::string& GetAppName() const { return appName_; }
    void SetAppName(const std::string& name) { appName_ = name; }
    StringTable& Strings() { return strings_; }
    std::string LoadString(int id) const { return strings_.Load(id); }

    // The program's life: InitInstance, then the exit step.
    int Run(const std::vector<std::string>& args);
    virtual bool InitInstance() { return false; }
    // Writes the recent-file list back; the exit code.
    virtual int ExitInstance();
    virtual bool OnIdle(long count);
    const std::vector<std::string>& GetArgs() const { return args_; }

    DocManager* GetDocManager() const { return docManager_.get(); }
    void SetDocManager(std::unique_ptr<DocManager> manager) { docManager_ = std::move(manager); }
    void AddDocTemplate(std::unique_ptr<DocTemplate> docTemplate);

    Dialog* GetMainWnd() const { return mainWnd_; }
    void SetMainWnd(Dialog* window) { mainWnd_ = window; }

    // Creates the recent-file list with that many entries and reads it.
    void LoadStdProfileSettings(int maxEntries);
    RecentFileList* GetRecentFileList() const { return recentFiles_.get(); }

    // Open by name, through the document manager.
    virtual Document* OpenDocumentFile(const std::string& path);
    bool SaveAllModified();
    void CloseAllDocuments();

    // A message box with the application name as caption and the main window as owner.
    MessageResult MessageBox(const std::string& text, MessageIcon icon, MessageButtons buttons);

    // Command handlers.
    virtual void OnFileNew();
    virtual void OnFileOpen();
    virtual void OnAppExit();
    void OnOpenRecentFile(int id);
    void OnUpdateRecentFileMenu(CommandState& state);

    // DocumentHost.
    void ShowDocumentError(const DocumentError& error) override;
    void AddToRecentFileList(const std::string& path) override;
    MessageResult ShowDocumentMessage(const std::string& text, MessageIcon icon,
                                      MessageButtons buttons) override;
    bool PromptForSaveFileName(std::string& fileName) override;
    void BeginWaitCursor() override { ports_.BeginWaitCursor(); }
    void EndWaitCursor() override { ports_.EndWaitCursor(); }

private:
    Ports& ports_;
    std::string appName_;
    StringTable strings_;
    std::vector<std::string> args_;
    std::unique_ptr<DocManager> docManager_;
    std::unique_ptr<RecentFileList> recentFiles_;
    Dialog* mainWnd_ = nullptr;
    Application* previousApp_;
    DocumentHost* previousHost_;
};

// The application that is running, or none.
Application* CurrentApplication();

} // namespace frame
