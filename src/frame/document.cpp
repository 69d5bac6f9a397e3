#include "frame/document.h"

#include "base/path.h"

namespace frame {

namespace {
DocumentHost* g_host = nullptr;
}

DocumentHost* SetDocumentHost(DocumentHost* host) {
    DocumentHost* previous = g_host;
    g_host = host;
    return previous;
}

DocumentHost* GetDocumentHost() { return g_host; }

std::string DocumentError::Text() const {
    std::string text = headline;
    if (!path.empty())
        text += "\n" + path;
    if (!cause.empty())
        text += "\n" + cause;
    return text;
}

std::string DocumentError::OneLine() const {
    std::string text = headline;
    if (!path.empty())
        text += " " + path;
    if (!cause.empty())
        text += (path.empty() ? " " : ": ") + cause;
    return text;
}

void Document::SetPathName(const std::string& path, bool addToRecentFiles) {
    pathName_ = base::MakeAbsolute(path);
    SetTitle(base::FileNameOf(pathName_));
    if (addToRecentFiles && g_host)
        g_host->AddToRecentFileList(pathName_);
}

bool Document::OnNewDocument() {
    DeleteContents();
    pathName_.clear();
    SetModifiedFlag(false);
    return true;
}

void Document::OnCloseDocument() { DeleteContents(); }

void Document::ReportSaveLoadException(const std::string& path, const base::FileException* error,
                                       bool saving, const std::string& defaultText) const {
    DocumentError report;
    report.headline = defaultText;
    if (error) {
        // A file error names its own headline for saving and loading, and the cause.
        report.headline = saving ? "Failed to save document." : "Failed to open document.";
        report.path = path;
        report.cause = error->CauseText();
    }
    try {
        if (g_host)
            g_host->ReportDocumentError(report);
    } catch (...) {
        // A failure while reporting must not turn into a second failure.
    }
}

} // namespace frame
