/*
 * Turns New, Open and the file prompt into calls on document templates. An open by name first
 * normalises the path, then looks through all templates for a document already open under it, and
 * only then has the first template open the file. Saving and closing visit the templates in the
 * order they were added.
 */
#include "frame/doc_manager.h"

#include "base/path.h"
#include "frame/application.h"
#include "frame/file_dialog.h"
#include "frame/ids.h"

namespace frame {

// The manager takes ownership. Order matters: the first template added serves New, Open and
// prompts that name no template.
void DocManager::AddDocTemplate(std::unique_ptr<DocTemplate> docTemplate) {
    templates_.push_back(std::move(docTemplate));
}

DocTemplate* DocManager::GetFirstTemplate() const {
    return templates_.empty() ? nullptr : templates_.front().get();
}

bool DocManager::DoPromptFileName(std::string& fileName, int titleId, unsigned flags, bool open,
                                  DocTemplate* docTemplate) {
    Application* app = CurrentApplication();
    std::string filter;
    std::string defaultExtension;
    DocTemplate* t = docTemplate ? docTemplate : GetFirstTemplate();
    if (t) {
        std::string ext = t->GetDocString(DocTemplate::filterExt);
        std::string name = t->GetDocString(DocTemplate::filterName);
        if (!ext.empty() && !name.empty()) {
            // The name "Text (*.txt)" with extension ".txt" gives "Text (*.txt)|*.txt|" and, when
            // saving, the default extension "txt".
            filter += name + "|*" + ext + "|";
            if (!open)
                defaultExtension = ext.substr(1);
        }
    }
    filter += (app ? app->LoadString(kIdsAllFilter) : std::string("All Files (*.*)")) + "|*.*||";
    FileDialog dialog(open, defaultExtension, fileName, kHideReadOnly | kOverwritePrompt | flags,
                      filter);
    if (app)
        dialog.SetTitle(app->LoadString(titleId));
    // A cancelled prompt leaves fileName as it came in.
    if (dialog.DoModal() != kIdOk)
        return false;
    fileName = dialog.GetPathName();
    return true;
}

void DocManager::OnFileNew() {
    if (DocTemplate* t = GetFirstTemplate())
        t->OpenDocumentFile(std::nullopt, true);
}

void DocManager::OnFileOpen() {
    std::string fileName;
    if (!DoPromptFileName(fileName, kIdsOpenFile, kHideReadOnly | kFileMustExist, true, nullptr))
        return;
    if (Application* app = CurrentApplication())
        app->OpenDocumentFile(fileName);
    else
        OpenDocumentFile(fileName);
}

// A lone quote is first and last character at once; the length check sends it to the second
// branch, which leaves an empty string for MakeAbsolute.
std::string DocManager::NormalizeOpenPath(const std::string& path) {
    std::string p = path;
    // "path" as a shell passes it; a quote inside a name is part of the name.
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
        p = p.substr(1, p.size() - 2);
    else if (!p.empty() && p.front() == '"')
        p.erase(0, 1);
    return base::MakeAbsolute(p);
}

Document* DocManager::OpenDocumentFile(const std::string& path) {
    const std::string full = NormalizeOpenPath(path);
    // Paths are compared as exact strings, so the normalised form is needed here. Documents
    // without a path are passed over.
    for (const auto& t : templates_)
        for (Document* document : t->GetDocuments())
            if (!document->GetPathName().empty() && document->GetPathName() == full)
                return document;
    DocTemplate* t = GetFirstTemplate();
    if (!t)
        return nullptr;
    return t->OpenDocumentFile(full, true);
}

// Stops at the first template that returns false; later ones are not asked.
bool DocManager::SaveAllModified() {
    for (const auto& t : templates_)
        if (!t->SaveAllModified())
            return false;
    return true;
}

// Does not call SaveAllModified, so a caller that wants changes kept runs that first and stops
// when it returns false.
void DocManager::CloseAllDocuments() {
    for (const auto& t : templates_)
        t->CloseAllDocuments();
}

} // namespace frame
