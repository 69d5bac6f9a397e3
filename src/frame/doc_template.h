#pragma once
// Document templates: the document class, its document strings, and the
// documents made from it. The single-document template holds at most one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/document.h"

namespace frame {

class DocTemplate {
public:
    // The fields of the document strings, separated by newlines.
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName
    };
    using DocumentFactory = std::function<std::unique_ptr<Document>()>;

    DocTemplate(int resourceId, std::string docStrings, DocumentFactory factory);
    virtual ~DocTemplate() = default;
    DocTemplate(const DocTemplate&) = delete;
    DocTemplate& operator=(const DocTemplate&) = delete;

    int GetResourceId() const { return resourceId_; }
    std::string GetDocString(DocStringIndex index) const;

    virtual std::vector<Document*> GetDocuments() const = 0;
    Document* GetFirstDocument() const;

    // Opens path into a document, or makes a new one when there is no path.
    virtual Document* OpenDocumentFile(const std::optional<std::string>& path,
                                       bool makeVisible = true) = 0;
    // The title of a new document.
    virtual void SetDefaultTitle(Document& document) = 0;
    // Takes the document out of the template; the caller owns it (and usually drops it).
    virtual std::unique_ptr<Document> RemoveDocument(Document* document) = 0;

    // Asks every document save-modified; false as soon as one refuses.
    bool SaveAllModified();
    // Closes and destroys every document.
    void CloseAllDocuments();

protected:
    // A new document of the template's class, or none when it cannot be made.
    std::unique_ptr<Document> CreateNewDocument();

private:
    int resourceId_;
    std::string docStrings_;
    DocumentFactory factory_;
};

class SingleDocTemplate : public DocTemplate {
public:
    using DocTemplate::DocTemplate;

    std::vector<Document*> GetDocuments() const override;
    Document* OpenDocumentFile(const std::optional<std::string>& path,
                               bool makeVisible = true) override;
    // The template's document name, or "Untitled" when it has none.
    void SetDefaultTitle(Document& document) override;
    std::unique_ptr<Document> RemoveDocument(Document* document) override;

    Document* GetOnlyDocument() const { return onlyDocument_.get(); }

private:
    std::unique_ptr<Document> onlyDocument_;
};

} // namespace frame
