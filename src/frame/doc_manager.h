#pragma once
// The document manager: the list of templates, the file prompt, New and Open,
// and the save-all and close-all steps.

#include <memory>
#include <string>
#include <vector>

#include "frame/doc_template.h"

namespace frame {

class DocManager {
public:
    DocManager() = default;
    virtual ~DocManager() = default;
    DocManager(const DocManager&) = delete;
    DocManager& operator=(const DocManager&) = delete;

    void AddDocTemplate(std::unique_ptr<DocTemplate> docTemplate);
    DocTemplate* GetFirstTemplate() const;
    size_t GetTemplateCount() const { return templates_.size(); }

    // Asks for a file name with a common dialog (open or save form) titled by
    // string titleId; fileName comes in as the first name and goes out as the choice.
    virtual bool DoPromptFileName(std::string& fileName, int titleId, unsigned flags, bool open,
                                  DocTemplate* docTemplate);

    virtual void OnFileNew();
    virtual void OnFileOpen();
    // Opens by name: a path in double quotes is taken without them, made
    // absolute, and an already open document of that path is returned as it is.
    virtual Document* OpenDocumentFile(const std::string& path);

    bool SaveAllModified();
    void CloseAllDocuments();

    // The path an open by name uses: quotes removed, made absolute.
    static std::string NormalizeOpenPath(const std::string& path);

private:
    std::vector<std::unique_ptr<DocTemplate>> templates_;
};

} // namespace frame
