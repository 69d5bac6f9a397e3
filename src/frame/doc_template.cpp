/*
 * Makes, opens and closes documents for a template, which owns them until RemoveDocument hands one
 * over. The shared operations reach the documents through GetDocuments, so a subclass decides how
 * they are stored. The single-document variant reuses its one document: opening another file first
 * asks SaveModified, then loads into the same object.
 */
#include "frame/doc_template.h"

#include <new>

#include "base/write_policy.h"

namespace frame {

namespace {
const char kFailedToCreateText[] = "Failed to create empty document.";
}

DocTemplate::DocTemplate(int resourceId, std::string docStrings, DocumentFactory factory)
    : resourceId_(resourceId), docStrings_(std::move(docStrings)), factory_(std::move(factory)) {}

Document* DocTemplate::GetFirstDocument() const {
    std::vector<Document*> documents = GetDocuments();
    return documents.empty() ? nullptr : documents.front();
}

bool DocTemplate::SaveAllModified() {
    for (Document* document : GetDocuments())
        if (!document->SaveModified())
            return false;
    return true;
}

void DocTemplate::CloseAllDocuments() {
    // GetDocuments returns a list of its own, so RemoveDocument can change the template's storage
    // during the loop. The pointer RemoveDocument returns is dropped at once, which destroys the
    // document; one without auto-delete is closed but stays in the template.
    for (Document* document : GetDocuments()) {
        document->OnCloseDocument();
        if (document->IsAutoDelete())
            RemoveDocument(document);
    }
}

std::unique_ptr<Document> DocTemplate::CreateNewDocument() {
    if (!factory_)
        return nullptr;
    // Running out of memory becomes a null result, like a factory that returns none; other
    // exceptions pass to the caller.
    try {
        std::unique_ptr<Document> document = factory_();
        if (document)
            document->SetDocTemplate(this);
        return document;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::vector<Document*> SingleDocTemplate::GetDocuments() const {
    if (!onlyDocument_)
        return {};
    return {onlyDocument_.get()};
}

std::unique_ptr<Document> SingleDocTemplate::RemoveDocument(Document* document) {
    if (!document || document != onlyDocument_.get())
        return nullptr;
    // Moving out leaves onlyDocument_ null, so the next OpenDocumentFile makes a fresh document.
    return std::move(onlyDocument_);
}

void SingleDocTemplate::SetDefaultTitle(Document& document) {
    std::string name = GetDocString(docName);
    document.SetTitle(name.empty() ? kUntitledText : name);
}

Document* SingleDocTemplate::OpenDocumentFile(const std::optional<std::string>& path,
                                              bool makeVisible) {
    Document* document = onlyDocument_.get();
    if (document) {
        // The current document stays as it is when the user keeps it.
        if (!document->SaveModified())
            return nullptr;
    } else {
        onlyDocument_ = CreateNewDocument();
        document = onlyDocument_.get();
    }
    if (!document) {
        if (DocumentHost* host = GetDocumentHost())
            host->ShowDocumentMessage(kFailedToCreateText, MessageIcon::warning,
                                      MessageButtons::ok);
        return nullptr;
    }

    if (!path) {
        SetDefaultTitle(*document);
        if (!makeVisible)
            document->SetEmbedded(true);
        return document->OnNewDocument() ? document : nullptr;
    }

    // The mark is cleared before the open so that afterwards it tells whether the open touched the
    // document. If it is still clear after a failure, the old contents are taken as intact and the
    // earlier mark returns, so changes the user chose not to save still count as unsaved.
    bool wasModified = document->IsModified();
    document->SetModifiedFlag(false);
    base::Result opened;
    {
        HostWaitCursor wait;
        opened = document->OnOpenDocument(*path);
    }
    if (!opened) {
        // Whatever the open left behind becomes an empty document that is not modified.
        if (!document->IsModified()) {
            document->SetModifiedFlag(wasModified);
        } else {
            SetDefaultTitle(*document);
            document->OnNewDocument();
        }
        if (DocumentHost* host = GetDocumentHost())
            host->ShowDocumentError(DocumentError::Of(kFailedToOpenText, opened, *path));
        return nullptr;
    }
    // The document bears the path of the file a link points to.
    if (!document->IsModified())
        document->SetPathName(base::ResolveLinks(*path));
    return document;
}

} // namespace frame
