#pragma once
// The document base: title, path name, modified mark, auto-delete, and the
// virtual operations that the document manager and template call.

#include <string>

#include "base/result.h"
#include "frame/command.h"
#include "frame/ports.h"

namespace frame {

class DocTemplate;

inline constexpr char kFailedToOpenText[] = "Failed to open document.";
inline constexpr char kFailedToSaveText[] = "Failed to save document.";

// A failure as the user is told of it: a headline such as "Failed to open
// document.", and the path and the cause where they are known.
struct DocumentError {
    std::string headline;
    std::string path;
    std::string cause;

    // The headline with the cause and path of a failed result; path names
    // the file when the result names none.
    static DocumentError Of(const std::string& headline, const base::Result& result,
                            const std::string& path = {});

    // The headline, then path and cause on lines of their own.
    std::string Text() const;
    // The same on one line, for a terminal.
    std::string OneLine() const;
};

// What a document needs of the application around it. The application installs
// one; tests install one that records what was asked of it.
class DocumentHost {
public:
    virtual ~DocumentHost() = default;
    // Tells the user of a failed open or save.
    virtual void ShowDocumentError(const DocumentError& error) = 0;
    virtual void AddToRecentFileList(const std::string& path) = 0;

    // The document's own questions and prompts. A host without a user answers
    // every question with cancel and every file prompt with no file.
    virtual MessageResult ShowDocumentMessage(const std::string& text, MessageIcon icon,
                                              MessageButtons buttons);
    // The Save As prompt; fileName comes in as the proposal and goes out as the choice.
    virtual bool PromptForSaveFileName(std::string& fileName);
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

// Shows the host's wait cursor for its lifetime.
class HostWaitCursor {
public:
    HostWaitCursor();
    ~HostWaitCursor();
    HostWaitCursor(const HostWaitCursor&) = delete;
    HostWaitCursor& operator=(const HostWaitCursor&) = delete;

private:
    DocumentHost* host_;
};

// The prompt before a changed document is replaced or closed; %1 stands for its name.
inline constexpr char kAskToSaveText[] = "Save changes to %1?";
inline constexpr char kUntitledText[] = "Untitled";

// Installs the host and returns the previous one (none is allowed: reports are then dropped).
DocumentHost* SetDocumentHost(DocumentHost* host);
DocumentHost* GetDocumentHost();

// The document is a command target too: Close, Save and Save As end the
// main window's command route.
class Document : public CommandTarget {
public:
    Document();
    ~Document() override = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    virtual const std::string& GetTitle() const { return title_; }
    virtual void SetTitle(const std::string& title) { title_ = title; }
    const std::string& GetPathName() const { return pathName_; }
    // Stores the absolute path, makes its file name the title and, when asked,
    // adds the path to the application's recent-file list.
    virtual void SetPathName(const std::string& path, bool addToRecentFiles = true);
    void ClearPathName() { pathName_.clear(); }

    virtual bool IsModified() const { return modified_; }
    virtual void SetModifiedFlag(bool modified = true) { modified_ = modified; }

    bool IsAutoDelete() const { return autoDelete_; }
    void SetAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

    DocTemplate* GetDocTemplate() const { return docTemplate_; }
    void SetDocTemplate(DocTemplate* docTemplate) { docTemplate_ = docTemplate; }

    virtual void DeleteContents() {}
    // Empties the document: no contents, no path, not modified.
    virtual bool OnNewDocument();
    virtual base::Result OnOpenDocument(const std::string& path) = 0;
    virtual base::Result OnSaveDocument(const std::string& path) = 0;
    // True while OnSaveDocument writes to a file the user chose in the Save As
    // dialog, which asked before replacing it: the save may replace the file
    // even when another program changed it since it was opened.
    bool IsReplaceConfirmed() const { return replaceConfirmed_; }
    // Empties the document. Destroying it, when it deletes itself, is its owner's part.
    virtual void OnCloseDocument();

    // The save prompt: true when the document may be replaced or closed
    // (not modified, saved, or the user chose not to save).
    virtual bool SaveModified();
    virtual bool CanCloseFrame() { return SaveModified(); }
    // Save: to the path name when it names a writable file, else as Save As.
    virtual bool DoFileSave();
    // Saves to path; with an empty path, asks for one first, proposing the path
    // name or a name made from the title. With replace, a successful save
    // makes the path the document's path name.
    virtual bool DoSave(const std::string& path, bool replace = true);
    // The name the save prompt shows: file name of the path name, else the title, else "Untitled".
    std::string GetPromptName() const;

    // Command handlers.
    void OnFileClose();
    void OnFileSave() { DoFileSave(); }
    void OnFileSaveAs() { DoSave(std::string()); }

    bool IsEmbedded() const { return embedded_; }
    void SetEmbedded(bool embedded) { embedded_ = embedded; }

private:
    std::string title_;
    std::string pathName_;
    bool modified_ = false;
    bool autoDelete_ = true;
    bool embedded_ = false;
    bool replaceConfirmed_ = false;
    DocTemplate* docTemplate_ = nullptr;
};

} // namespace frame
