#pragma once
// The document base: title, path name, modified mark, auto-delete, and the
// virtual operations that the document manager and template call.

#include <string>

#include "base/stream.h"

namespace frame {

class DocTemplate;

// A failed load or save as the user is told of it: a headline such as
// "Failed to open document.", and the path and the cause where they are known.
struct DocumentError {
    std::string headline;
    std::string path;
    std::string cause;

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
    virtual void ReportDocumentError(const DocumentError& error) = 0;
    virtual void AddToRecentFileList(const std::string& path) = 0;
};

// Installs the host and returns the previous one (none is allowed: reports are then dropped).
DocumentHost* SetDocumentHost(DocumentHost* host);
DocumentHost* GetDocumentHost();

class Document {
public:
    Document() = default;
    virtual ~Document() = default;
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
    virtual bool OnOpenDocument(const std::string& path) = 0;
    virtual bool OnSaveDocument(const std::string& path) = 0;
    // Empties the document. Destroying it, when it deletes itself, is its owner's part.
    virtual void OnCloseDocument();

    // Tells the user of a failed load or save: worded after the file error when
    // there is one, otherwise defaultText alone.
    void ReportSaveLoadException(const std::string& path, const base::FileException* error,
                                 bool saving, const std::string& defaultText) const;

private:
    std::string title_;
    std::string pathName_;
    bool modified_ = false;
    bool autoDelete_ = true;
    DocTemplate* docTemplate_ = nullptr;
};

} // namespace frame
