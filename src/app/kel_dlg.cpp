#include "app/kel_dlg.h"

#include <cerrno>
#include <new>

#include "app/about_dlg.h"
#include "app/details_dlg.h"
#include "app/details_table.h"
#include "app/file_dialog_text.h"
#include "app/kel_app.h"
#include "app/operations.h"
#include "app/resources.h"
#include "app/string_editor.h"
#include "app/window_texts.h"
#include "base/path.h"
#include "base/write_policy.h"
#include "frame/ids.h"
#include "image/flash.h"

namespace {

// The caption is built in a buffer of this many characters.
constexpr size_t kCaptionBuffer = 516;

} // namespace

CKELDlg::CKELDlg(CKELApp& app, frame::Dialog* parent)
    : frame::Dialog(res::MainDialog(), parent), app_(app), accelerators_(&res::MainAccelerators()) {
    SetMenu(std::make_unique<frame::Menu>(res::MainMenu().items));
    SetIcon(res::IDR_MAINFRAME);

    // The handlers keep references to the records, which stay valid because DocumentOperations
    // returns one static vector that is not changed once built. A record with command 0 has no
    // place in this window and gets no handler.
    for (const DocumentOperation& operation : DocumentOperations()) {
        if (operation.desktop.command == 0)
            continue;
        AddUpdate(operation.desktop.command, [this, &operation](frame::CommandState& s) {
            s.Enable(IsEnabled(operation.needs));
        });
        AddCommand(operation.desktop.command,
                   [this, &operation] { OnDocumentOperation(operation); });
    }
    AddUpdate(res::ID_DETAILS, [this](frame::CommandState& s) { OnUpdateDetails(s); });
    AddCommand(res::ID_ABOUT, [this] { OnAbout(); });
    AddCommand(res::ID_DETAILS, [this] { OnDetails(); });
}

bool CKELDlg::OnCmdMsg(int id, frame::CommandCode code, frame::CommandState* state) {
    if (frame::Dialog::OnCmdMsg(id, code, state))
        return true;
    if (app_.OnCmdMsg(id, code, state))
        return true;
    if (CkelNokiaFlash* document = GetDocument())
        return document->OnCmdMsg(id, code, state);
    return false;
}

void CKELDlg::DoDataExchange() {
    // The pointer is null until this exchange has run, which is why the methods that use the list
    // test it first.
    list_ = GetListControl(res::IDC_CHUNKS);
}

bool CKELDlg::PreTranslateKey(const frame::KeyPress& key) {
    // Zero means that the key is no accelerator; it is then left to the normal handling. A
    // translated key takes the same path as a menu choice.
    int command = accelerators_ ? accelerators_->Translate(key) : 0;
    if (command == 0)
        return false;
    OnMenuCommand(command);
    return true;
}

bool CKELDlg::OnInitDialog() {
    frame::Dialog::OnInitDialog();

    const std::string aboutItem = app_.LoadString(res::IDS_ABOUTBOX);
    // Without a system menu or without a text for the entry, the separator is left out too.
    if (frame::Menu* systemMenu = GetSystemMenu(); systemMenu && !aboutItem.empty()) {
        systemMenu->AppendSeparator();
        systemMenu->AppendItem(aboutItem, res::IDM_ABOUTBOX);
    }
    SetIcon(res::IDR_MAINFRAME);
    baseTitle_ = app_.LoadString(res::IDS_APP_TITLE);
    if (list_) {
        list_->InsertColumn(0, "Chunk", frame::TextAlign::left, 90);
        list_->InsertColumn(1, "Version", frame::TextAlign::right, 100);
        list_->InsertColumn(2, "CRC", frame::TextAlign::right, 100);
        list_->InsertColumn(3, "Length", frame::TextAlign::right, 110);
    }
    SetWindowText(baseTitle_);
    SetFocus(res::IDC_CHUNKS);
    // The focus was set by hand just above; by the Windows convention, false keeps the dialog from
    // giving it to another control.
    return false;
}

void CKELDlg::OnCancel() {
    if (CanCloseMainWindow())
        EndDialog(frame::kIdCancel);
}

CkelNokiaFlash* CKELDlg::GetDocument() const {
    return app_.GetDocument();
}

void CKELDlg::RefreshFromDocument() {
    if (!list_)
        return;
    // The texts are computed afresh from whatever document is open now, so this can be called
    // after any change and does not depend on what the window showed before.
    const WindowTexts texts = ComputeWindowTexts(GetDocument());
    if (!texts.loaded) {
        if (list_->GetItemCount() > 0) {
            for (int id : {res::IDC_PATH, res::IDC_MODEL, res::IDC_DATE, res::IDC_VERSION,
                           res::IDC_PACKAGE, res::IDC_STATUS})
                SetDlgItemText(id, "");
            list_->DeleteAllItems();
        }
        return;
    }
    SetDlgItemText(res::IDC_PATH, texts.pathName);
    SetDlgItemText(res::IDC_VERSION, texts.version);
    SetDlgItemText(res::IDC_MODEL, texts.model);
    SetDlgItemText(res::IDC_DATE, texts.date);
    SetDlgItemText(res::IDC_PACKAGE, texts.package);
    list_->DeleteAllItems();
    for (const WindowListRow& row : texts.rows) {
        // Each row is added at the end, and the other cells are set at the index the control gives
        // back. The item data is what GetChunkAtRow later uses to find the chunk. Cell 0 is the
        // chunk column; cells 1 to 3 fill version, CRC and length.
        int index = list_->InsertItem(list_->GetItemCount(), row.cells[0], row.itemData);
        for (int c = 1; c < 4; ++c)
            list_->SetItemText(index, c, row.cells[static_cast<size_t>(c)]);
        if (row.stale) {
            list_->SetItemWarning(index, true);
            list_->SetItemToolTip(index, row.toolTip);
        }
    }
}

void CKELDlg::UpdateWindowTitle(bool withDocument) {
    std::string caption = baseTitle_;
    CkelNokiaFlash* document = withDocument ? GetDocument() : nullptr;
    if (document)
        caption += " - [" + document->GetTitle() + "]";
    // One place is left for the closing zero, so the longest caption is 515 bytes and a longer one
    // loses its tail. The cut comes before the comparison below: otherwise a long caption would
    // differ from the window's text at each idle pass and be set again every time.
    if (caption.size() > kCaptionBuffer - 1)
        caption.resize(kCaptionBuffer - 1);
    if (caption != GetWindowText())
        SetWindowText(caption);
}

int CKELDlg::GetFirstSelectedRow() const {
    return list_ ? list_->GetFirstSelected() : -1;
}

// Turns a list row into a chunk of the current document. Row -1, the answer for no selection,
// gives null, and so does an index the document no longer has: with 5 chunks, 0 to 4 are accepted
// and 5 is not. The check matters because rows can outlast the document they were made from until
// the next refresh.
CkelNokiaFlash_Chunk* CKELDlg::GetChunkAtRow(int row) const {
    if (!list_ || row < 0)
        return nullptr;
    long data = list_->GetItemData(row);
    CkelNokiaFlash* document = GetDocument();
    if (data < 0 || !document || static_cast<size_t>(data) >= document->GetChunkCount())
        return nullptr;
    return document->GetChunk(static_cast<size_t>(data));
}

CkelNokiaFlash_Chunk* CKELDlg::GetSelectedChunk() const {
    return GetChunkAtRow(GetFirstSelectedRow());
}

// Every refusal comes before the first step that cannot be taken back, so a close that is turned
// down leaves the window visible and the documents open. With a document, its own check decides;
// SaveAllModified is asked when there is none. Hiding and closing happen when this is the
// application's main window, not when the dialog is used otherwise.
bool CKELDlg::CanCloseMainWindow() {
    CkelNokiaFlash* document = GetDocument();
    if (document && !document->CanCloseFrame())
        return false;
    if (app_.GetMainWnd() == this) {
        if (!document && !app_.SaveAllModified())
            return false;
        ShowWindow(false);
        app_.CloseAllDocuments();
    }
    return true;
}

void CKELDlg::OnSysCommand(int id) {
    // Windows uses the low four bits of a system command for itself, so they are masked off before
    // the comparison.
    if ((id & 0xFFF0) == res::IDM_ABOUTBOX)
        OnAbout();
    else
        frame::Dialog::OnSysCommand(id);
}

bool CKELDlg::OnKickIdle() {
    app_.OnIdle(0);
    UpdateWindowTitle(true);
    // The pending flag is cleared by the same call whose answer decides on the refresh, so one
    // request leads to one reload. Without a document there is no flag to ask: rows still in the
    // list show that the window has to be emptied, and once they are gone this branch does
    // nothing.
    if (CkelNokiaFlash* document = GetDocument()) {
        if (document->SetRefreshPending(false))
            RefreshFromDocument();
    } else if (list_ && list_->GetItemCount() > 0) {
        RefreshFromDocument();
    }
    return false;
}

void CKELDlg::OnListItemChanged(int listId, int row, bool, bool selected) {
    // A change of selection can report both the row that lost it and the row that gained it. The
    // first kind is ignored, so the status field keeps the last chosen version.
    if (listId != res::IDC_CHUNKS || !selected)
        return;
    CkelNokiaFlash_Chunk* chunk = GetChunkAtRow(row);
    SetDlgItemText(res::IDC_STATUS, chunk ? chunk->GetVersion() : std::string());
}

void CKELDlg::OnListDoubleClick(int listId, int) {
    if (listId == res::IDC_CHUNKS)
        OnDetails();
}

void CKELDlg::OnDropFiles(const std::vector<std::string>& paths) {
    // Only the first file is opened; the refresh comes from the idle pass.
    if (!paths.empty() && !paths.front().empty())
        app_.OpenDocumentFile(paths.front());
}

bool CKELDlg::IsEnabled(OperationNeeds needs) const {
    return CheckNeeds(needs, GetDocument()).Ok();
}

void CKELDlg::OnUpdateNeedsChunks(frame::CommandState& state) {
    state.Enable(IsEnabled(OperationNeeds::chunks));
}

void CKELDlg::OnUpdateDetails(frame::CommandState& state) {
    CkelNokiaFlash* document = GetDocument();
    CkelNokiaFlash_Chunk* chunk = document && document->HasChunks() ? GetSelectedChunk() : nullptr;
    // The kind is not used here; what counts is whether the chunk's name code has a details dialog
    // at all. OnDetails makes the same test before it opens one.
    DetailsKind kind;
    state.Enable(chunk && DetailsKindForName(chunk->GetNameCode(), kind));
}

// Asks, runs, reports and refreshes, in that order. A cancelled question returns before anything
// has run, with no message and no refresh. An allocation failure while asking becomes a failed
// result: both run branches below are then skipped, and it is told to the user in the same way as
// a failure of the call.
void CKELDlg::OnDocumentOperation(const DocumentOperation& operation) {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    OperationArgs args;
    std::vector<std::string> notes;
    args.notes = &notes;
    base::Result result;
    try {
        if (!AskForArguments(operation, *document, args))
            return;
    } catch (const std::bad_alloc&) {
        // The questions' own allocations (the string editor's table, say).
        result = base::Result::OutOfMemory();
    }
    // A call that asks and tells what it needs itself shows its own wait cursor.
    if (result && operation.asks == OperationAsks::nothing) {
        result = RunOperation(operation, *document, args);
    } else if (result) {
        // The cursor belongs to this block, so it is gone before a message box opens.
        frame::HostWaitCursor wait;
        result = RunOperation(operation, *document, args);
    }
    // Successful exports of translation files set the folder. A folder export was given the folder
    // itself; a CSV export was given a file, and the folder it lies in is kept.
    if (result && operation.desktop.translationFiles && !operation.changesDocument &&
        !args.paths.empty())
        translationFolder_ = operation.asks == OperationAsks::folder
                                 ? args.paths.front()
                                 : base::FolderOf(args.paths.front());
    // Each outcome is told when the record has a text for it. Save and Save As have neither text,
    // so they end here in silence.
    if (result && operation.success) {
        // What the call tells of its work follows the success text.
        std::string text = operation.success;
        for (size_t i = 0; i < notes.size(); ++i)
            text += (i == 0 ? "\n\n" : "\n") + notes[i];
        app_.MessageBox(text, operation.desktop.successIcon, frame::MessageButtons::ok);
    } else if (!result && operation.failure)
        app_.MessageBox(FailureText(operation, result), frame::MessageIcon::warning,
                        frame::MessageButtons::ok);
    // Reached after a failure too, so the window shows the document as the call left it.
    if (operation.desktop.refreshAfter)
        RefreshFromDocument();
}

bool CKELDlg::AskForArguments(const DocumentOperation& operation, CkelNokiaFlash& document,
                              OperationArgs& args) {
    switch (operation.asks) {
    case OperationAsks::nothing:
        return true;
    case OperationAsks::confirmation:
        return app_.MessageBox(operation.desktop.question, frame::MessageIcon::question,
                               frame::MessageButtons::yesNoCancel) == frame::MessageResult::yes;
    case OperationAsks::textTable:
        return EditTexts(document, args);
    case OperationAsks::openFile:
    case OperationAsks::openFiles:
    case OperationAsks::saveFile:
    case OperationAsks::folder:
        break;
    }
    const bool open =
        operation.asks == OperationAsks::openFile || operation.asks == OperationAsks::openFiles;
    const FileQuestion& q = operation.desktop.dialog;
    // The TEXT commands use the plain common dialog, the others one with
    // a caption of their own.
    // A translation import starts where the last export wrote its files.
    std::string start;
    if (open && operation.desktop.translationFiles && !translationFolder_.empty())
        start = base::FileNameOf(translationFolder_).empty() ? translationFolder_
                                                             : translationFolder_ + "/";
    std::unique_ptr<frame::FileDialog> dialog;
    if (q.captionId != 0) {
        auto captioned = std::make_unique<CFileDialogText>(open, q.defaultExtension, start, q.flags,
                                                           q.filter, this);
        captioned->SetCaptionId(q.captionId);
        dialog = std::move(captioned);
    } else {
        dialog = std::make_unique<frame::FileDialog>(open, q.defaultExtension, start, q.flags,
                                                     q.filter, this);
    }
    if (dialog->DoModal() != frame::kIdOk)
        return false;
    // Links are resolved where a path enters the program.
    for (const std::string& path : dialog->GetPathNames())
        args.paths.push_back(base::ResolveLinks(path));
    // The dialog asked before a file was replaced, or this question does
    // for the files of a set.
    args.force = !operation.changesDocument;
    // A folder that is not there yet is made, once the user agrees.
    int missing = 0;
    if (operation.asks == OperationAsks::folder && !args.paths.empty() &&
        base::KindOf(args.paths.front(), &missing) == base::PathKind::none && missing == ENOENT &&
        app_.MessageBox(args.paths.front() + " does not exist.\nDo you want to make the folder?",
                        frame::MessageIcon::question,
                        frame::MessageButtons::yesNo) != frame::MessageResult::yes)
        return false;
    // A set of files is named by a base or a folder, not by the files it
    // replaces: those that exist are asked about here. The dialog itself
    // asks about the one file of a single-file export.
    const WritePlan plan = operation.PlanFor(document, args);
    if (plan.how == OperationWrites::fileSet) {
        std::vector<std::string> existing;
        for (const std::string& target : plan.targets)
            if (base::FileExists(target))
                existing.push_back(target);
        if (!existing.empty() &&
            app_.MessageBox(ReplaceQuestion(existing), frame::MessageIcon::warning,
                            frame::MessageButtons::yesNo) != frame::MessageResult::yes)
            return false;
    }
    if (operation.findings) {
        FilesLook look = operation.findings(args.paths);
        std::string question = FindingsQuestion(look.findings);
        if (!question.empty() &&
            app_.MessageBox(question, frame::MessageIcon::warning, frame::MessageButtons::yesNo) !=
                frame::MessageResult::yes)
            return false;
        // Yes takes the files as they are, what they were found to hold
        // included: as the look read them, not read once more.
        args.force = args.force || !question.empty();
        args.read = std::move(look.read);
    }
    return true;
}

void CKELDlg::OnAbout() {
    CAboutDlg dialog(this);
    dialog.DoModal();
}

void CKELDlg::OnDetails() {
    CkelNokiaFlash_Chunk* chunk = GetSelectedChunk();
    DetailsKind kind;
    if (!chunk || !DetailsKindForName(chunk->GetNameCode(), kind))
        return;
    std::unique_ptr<CkelDetails> dialog;
    // The default label stands between the cases, which has no effect on the choice: it is taken
    // when no case matches, and then the kind is passed on to the shared dialog class.
    switch (kind) {
    case DetailsKind::tone:
        dialog = std::make_unique<CkelDetails>(this);
        break;
    default:
        dialog = std::make_unique<CkelDetails>(this, kind);
        break;
    case DetailsKind::text:
        dialog = std::make_unique<CkelDetailsTEXT>(this);
        break;
    case DetailsKind::ldb:
        dialog = std::make_unique<CkelDetailsLDB>(this);
        break;
    case DetailsKind::plmn:
        dialog = std::make_unique<CkelDetailsPLMN>(this);
        break;
    }
    dialog->SetDocument(GetDocument());
    dialog->DoModal();
}

// Hands over the edited languages without touching the image. The chunk is replaced later, when
// RunOperation calls ReplaceTextLanguages with them, so a false return here leaves the document as
// it was.
bool CKELDlg::EditTexts(CkelNokiaFlash& document, OperationArgs& args) {
    CkelNokiaFlash_Chunk_Text* chunk = document.GetTextChunk();
    if (!chunk)
        return false;
    // Nothing is applied when the user cancels or changed nothing.
    StringEditorModel editor(*chunk);
    if (!app_.GetPorts().EditTexts(editor) || !editor.HasChanges())
        return false;
    args.languages = editor.EditedLanguages();
    return true;
}
