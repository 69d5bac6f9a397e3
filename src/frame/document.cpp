/*
 * Takes a document through new, save and close, and words the questions and failures the user
 * sees. Saving ends in DoSave: SaveModified calls DoFileSave when the user answers yes, and
 * DoFileSave passes on either the current path or an empty one, which makes DoSave prompt.
 * Subclasses supply the reading and writing. Contact with the user goes through one installed
 * host, which may be null; questions then count as cancel.
 */
#include "frame/document.h"

#include "base/path.h"
#include "frame/doc_template.h"
#include "frame/ids.h"

namespace frame {

namespace {
// Not owned: whoever installs a host keeps it alive until it is replaced and no HostWaitCursor
// still holds it.
DocumentHost* g_host = nullptr;
}

DocumentHost* SetDocumentHost(DocumentHost* host) {
    DocumentHost* previous = g_host;
    g_host = host;
    return previous;
}

DocumentHost* GetDocumentHost() {
    return g_host;
}

MessageResult DocumentHost::ShowDocumentMessage(const std::string&, MessageIcon, MessageButtons) {
    return MessageResult::cancel;
}

bool DocumentHost::PromptForSaveFileName(std::string&) {
    return false;
}

// The host is remembered so that begin and end reach the same one, even when SetDocumentHost is
// called in between.
HostWaitCursor::HostWaitCursor() : host_(g_host) {
    if (host_)
        host_->BeginWaitCursor();
}

HostWaitCursor::~HostWaitCursor() {
    if (host_)
        host_->EndWaitCursor();
}

Document::Document() {
    AddCommand(kIdFileClose, [this] { OnFileClose(); });
    AddCommand(kIdFileSave, [this] { OnFileSave(); });
    AddCommand(kIdFileSaveAs, [this] { OnFileSaveAs(); });
}

DocumentError DocumentError::Of(const std::string& headline, const base::Result& result,
                                const std::string& path) {
    return {headline, result.Path().empty() ? path : result.Path(), result.Cause()};
}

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
    // With both parts known the line reads "headline path: cause"; without a path it reads
    // "headline cause".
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
    // The contents go first, so a DeleteContents that sets the modified mark does not leave the
    // new document modified. The title is not reset here; SingleDocTemplate sets it before this
    // call.
    DeleteContents();
    pathName_.clear();
    SetModifiedFlag(false);
    return true;
}

void Document::OnCloseDocument() {
    DeleteContents();
}

std::string Document::GetPromptName() const {
    if (!pathName_.empty())
        return base::FileNameOf(pathName_);
    if (!GetTitle().empty())
        return GetTitle();
    return kUntitledText;
}

bool Document::SaveModified() {
    if (!IsModified())
        return true;
    std::string prompt = kAskToSaveText;
    // The prompt text must contain %1, since replace throws when find returns npos. Only the first
    // one is filled in.
    prompt.replace(prompt.find("%1"), 2, GetPromptName());
    MessageResult answer = g_host ? g_host->ShowDocumentMessage(prompt, MessageIcon::warning,
                                                                MessageButtons::yesNoCancel)
                                  : MessageResult::cancel;
    switch (answer) {
    case MessageResult::yes:
        // A failed save or a cancelled file prompt gives false, so the close or open that asked
        // stops and the changes stay in memory.
        return DoFileSave();
    case MessageResult::no:
        return true;
    default:
        return false;
    }
}

bool Document::DoFileSave() {
    // A path whose file has vanished also goes to the prompt, with the old path as the proposal,
    // instead of being written again unasked.
    if (!pathName_.empty() && base::FileExists(pathName_) && !base::IsReadOnly(pathName_))
        return DoSave(pathName_);
    return DoSave(std::string());
}

bool Document::DoSave(const std::string& path, bool replace) {
    std::string target = path;
    bool chosen = false;
    if (target.empty()) {
        target = pathName_;
        if (replace && target.empty()) {
            // A name made from the title: cut before the first character that
            // cannot stand in a file name, then the template's extension.
            target = GetTitle();
            // For example, "Plan#2" is cut at index 4 and becomes "Plan"; a title that starts with
            // such a character leaves nothing before the extension.
            size_t cut = target.find_first_of(" #%;/\\");
            if (cut != std::string::npos)
                target.resize(cut);
            if (docTemplate_)
                target += docTemplate_->GetDocString(DocTemplate::filterExt);
        }
        if (!g_host || !g_host->PromptForSaveFileName(target))
            return false;
        chosen = true;
    }
    base::Result saved;
    {
        HostWaitCursor wait;
        // The Save As dialog asks before it names an existing file.
        replaceConfirmed_ = chosen;
        // Clears the flag on every way out, an exception from OnSaveDocument included, so a later
        // plain save does not count as confirmed.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{replaceConfirmed_};
        saved = OnSaveDocument(target);
    }
    // The wait cursor is gone before the message shows.
    if (!saved) {
        if (g_host)
            g_host->ShowDocumentError(DocumentError::Of(kFailedToSaveText, saved, target));
        return false;
    }
    // Reached only after a successful save, so a failed one keeps the old path name and title.
    if (replace)
        SetPathName(target);
    return true;
}

void Document::OnFileClose() {
    if (!SaveModified())
        return;
    DocTemplate* owner = docTemplate_;
    OnCloseDocument();
    // Destroys this document when it deletes itself; nothing of it is touched afterwards.
    if (owner && autoDelete_)
        owner->RemoveDocument(this);
}

} // namespace frame
