#include "app/kel_dlg.h"

#include <new>

#include "app/about_dlg.h"
#include "app/details_dlg.h"
#include "app/details_table.h"
#include "app/file_dialog_text.h"
#include "app/kel_app.h"
#include "app/resources.h"
#include "app/string_editor.h"
#include "app/window_texts.h"
#include "frame/ids.h"
#include "image/flash.h"

namespace {

const char kPartFilter[] = "Flash files (*.fls)|*.fls|All files (*.*)|*.*||";
const char kTextFilter[] = "Text files (*.txt)|*.txt|All files (*.*)|*.*||";
const char kToneFilter[] = "Tones (*.*)|*.*|All files (*.*)|*.*||";

// The caption is built in a buffer of this many characters.
constexpr size_t kCaptionBuffer = 516;

} // namespace

CKELDlg::CKELDlg(CKELApp& app, frame::Dialog* parent)
    : frame::Dialog(res::MainDialog(), parent), app_(app), accelerators_(&res::MainAccelerators()) {
    SetMenu(std::make_unique<frame::Menu>(res::MainMenu().items));
    SetIcon(res::IDR_MAINFRAME);

    for (int id :
         {frame::kIdFileSave, frame::kIdFileSaveAs, res::ID_TEXT_EXPORT, res::ID_TEXT_IMPORT,
          res::ID_EXPLODE_FLASH, res::ID_EXPORT_KEL, res::ID_TONE_EXPORT, res::ID_TONE_IMPORT,
          res::ID_UPDATE_ALL_CRCS, res::ID_TONE_ADD})
        AddUpdate(id, [this](frame::CommandState& s) { OnUpdateNeedsChunks(s); });
    for (int id : {res::ID_EXPORT_MCU, res::ID_REMOVE_MCU})
        AddUpdate(id, [this](frame::CommandState& s) { OnUpdateNeedsMcu(s); });
    AddUpdate(res::ID_DETAILS, [this](frame::CommandState& s) { OnUpdateDetails(s); });
    AddUpdate(res::ID_TEXT_EDIT, [this](frame::CommandState& s) {
        CkelNokiaFlash* document = GetDocument();
        s.Enable(document && FindTextChunk(*document));
    });

    AddCommand(res::ID_EXPLODE_FLASH, [this] { OnExplodeFlash(); });
    AddCommand(res::ID_EXPORT_MCU, [this] { OnExportMcu(); });
    AddCommand(res::ID_EXPORT_KEL, [this] { OnExportKel(); });
    AddCommand(res::ID_REMOVE_MCU, [this] { OnRemoveMcu(); });
    AddCommand(res::ID_UPDATE_ALL_CRCS, [this] { OnUpdateAllCrcs(); });
    AddCommand(res::ID_ABOUT, [this] { OnAbout(); });
    AddCommand(res::ID_DETAILS, [this] { OnDetails(); });
    AddCommand(res::ID_TEXT_EXPORT, [this] { OnExportText(); });
    AddCommand(res::ID_TEXT_IMPORT, [this] { OnImportText(); });
    AddCommand(res::ID_TEXT_EDIT, [this] { OnEditTexts(); });
    AddCommand(res::ID_TONE_EXPORT, [this] { OnExportTones(); });
    AddCommand(res::ID_TONE_IMPORT, [this] { OnImportTones(); });
    AddCommand(res::ID_TONE_ADD, [this] { OnAddTones(); });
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
    list_ = GetListControl(res::IDC_CHUNKS);
}

bool CKELDlg::PreTranslateKey(const frame::KeyPress& key) {
    int command = accelerators_ ? accelerators_->Translate(key) : 0;
    if (command == 0)
        return false;
    OnMenuCommand(command);
    return true;
}

bool CKELDlg::OnInitDialog() {
    frame::Dialog::OnInitDialog();

    const std::string aboutItem = app_.LoadString(res::IDS_ABOUTBOX);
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
        int index = list_->InsertItem(list_->GetItemCount(), row.cells[0], row.itemData);
        for (int c = 1; c < 4; ++c)
            list_->SetItemText(index, c, row.cells[static_cast<size_t>(c)]);
    }
}

void CKELDlg::UpdateWindowTitle(bool withDocument) {
    std::string caption = baseTitle_;
    CkelNokiaFlash* document = withDocument ? GetDocument() : nullptr;
    if (document)
        caption += " - [" + document->GetTitle() + "]";
    if (caption.size() > kCaptionBuffer - 1)
        caption.resize(kCaptionBuffer - 1);
    if (caption != GetWindowText())
        SetWindowText(caption);
}

int CKELDlg::GetFirstSelectedRow() const {
    return list_ ? list_->GetFirstSelected() : -1;
}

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
    if ((id & 0xFFF0) == res::IDM_ABOUTBOX)
        OnAbout();
    else
        frame::Dialog::OnSysCommand(id);
}

bool CKELDlg::OnKickIdle() {
    app_.OnIdle(0);
    UpdateWindowTitle(true);
    if (CkelNokiaFlash* document = GetDocument()) {
        if (document->SetRefreshPending(false))
            RefreshFromDocument();
    } else if (list_ && list_->GetItemCount() > 0) {
        RefreshFromDocument();
    }
    return false;
}

void CKELDlg::OnListItemChanged(int listId, int row, bool, bool selected) {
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

void CKELDlg::OnUpdateNeedsChunks(frame::CommandState& state) {
    CkelNokiaFlash* document = GetDocument();
    state.Enable(document && document->HasChunks());
}

void CKELDlg::OnUpdateNeedsMcu(frame::CommandState& state) {
    CkelNokiaFlash* document = GetDocument();
    state.Enable(document && document->HasMcu());
}

void CKELDlg::OnUpdateDetails(frame::CommandState& state) {
    CkelNokiaFlash* document = GetDocument();
    CkelNokiaFlash_Chunk* chunk = document && document->HasChunks() ? GetSelectedChunk() : nullptr;
    DetailsKind kind;
    state.Enable(chunk && DetailsKindForName(chunk->GetNameCode(), kind));
}

void CKELDlg::Message(const char* text, bool success) {
    app_.MessageBox(text, success ? frame::MessageIcon::information : frame::MessageIcon::warning,
                    frame::MessageButtons::ok);
}

void CKELDlg::OnExplodeFlash() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(false, "fls", "", frame::kHideReadOnly, kPartFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_EXPLODE);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    std::string description;
    bool ok = document->Explode(dialog.GetPathName(), description);
    // Both outcomes carry the warning icon.
    app_.MessageBox(ok ? "Flash was exploded successfully!" : "Flash explode was not successfull!",
                    frame::MessageIcon::warning, frame::MessageButtons::ok);
}

void CKELDlg::OnExportMcu() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(false, "fls", "", frame::kHideReadOnly, kPartFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_SAVE_MCU);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ExportMcu(dialog.GetPathName());
    Message(ok ? "MCU chunk was successfully exported!" : "MCU chunk was NOT exported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnExportKel() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(false, "fls", "", frame::kHideReadOnly, kPartFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_SAVE_KEL);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ExportKel(dialog.GetPathName());
    Message(ok ? "KEL chunk was successfully exported!" : "KEL chunk was NOT exported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnRemoveMcu() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    if (app_.MessageBox("Are you sure you want to remove MCU?", frame::MessageIcon::question,
                        frame::MessageButtons::yesNoCancel) != frame::MessageResult::yes)
        return;
    document->RemoveMcu();
    Message("MCU was removed ...", true);
}

void CKELDlg::OnUpdateAllCrcs() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    if (app_.MessageBox("Are you sure you want to update all CRC codes in the KEL section?",
                        frame::MessageIcon::question,
                        frame::MessageButtons::yesNoCancel) != frame::MessageResult::yes)
        return;
    document->UpdateAllChecksums();
    Message("All CRC codes in the KEL section were updated ...", true);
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
    switch (kind) {
    case DetailsKind::tone:
        dialog = std::make_unique<CkelDetails>(this);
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

void CKELDlg::OnExportText() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    frame::FileDialog dialog(false, "txt", "", frame::kHideReadOnly, kTextFilter, this);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ExportTextChunk(dialog.GetPathName());
    Message(ok ? "TEXT chunk was successfully exported!" : "TEXT chunk was NOT exported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnImportText() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    frame::FileDialog dialog(true, "", "", frame::kHideReadOnly, kTextFilter, this);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ImportTextChunk(dialog.GetPathName());
    Message(ok ? "TEXT chunk was successfully imported!" : "TEXT chunk was NOT imported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnEditTexts() {
    CkelNokiaFlash* document = GetDocument();
    CkelNokiaFlash_Chunk_Text* chunk = document ? FindTextChunk(*document) : nullptr;
    if (!chunk)
        return;
    // OK applies the edits as an import of the edited texts would; Cancel
    // leaves the image as it was.
    base::Result applied;
    try {
        StringEditorModel editor(*chunk);
        if (!app_.GetPorts().EditTexts(editor))
            return;
        applied = editor.ApplyTo(*document);
    } catch (const std::bad_alloc&) {
        applied = base::Result::OutOfMemory();
    }
    if (!applied)
        app_.MessageBox("TEXT chunk was NOT changed!\r\n" + applied.Cause(),
                        frame::MessageIcon::warning, frame::MessageButtons::ok);
    RefreshFromDocument();
}

void CKELDlg::OnExportTones() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(false, "", "", frame::kHideReadOnly, kToneFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_EXPORT_TONES);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ExportToneChunk(dialog.GetPathName());
    Message(ok ? "TONE chunk was successfully exported!" : "TONE chunk was NOT exported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnImportTones() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(true, "", "", frame::kHideReadOnly, kToneFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_IMPORT_TONES);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    bool ok = document->ImportToneChunk(dialog.GetPathName());
    Message(ok ? "TONE chunk was successfully imported!" : "TONE chunk was NOT imported!", ok);
    RefreshFromDocument();
}

void CKELDlg::OnAddTones() {
    CkelNokiaFlash* document = GetDocument();
    if (!document)
        return;
    CFileDialogText dialog(true, "", "", frame::kHideReadOnly | frame::kAllowMultiSelect,
                           kToneFilter, this);
    dialog.SetCaptionId(res::IDS_CAPTION_ADD_TONES);
    if (dialog.DoModal() != frame::kIdOk)
        return;
    // The chosen paths go over as a list, so that no character of a name can split it.
    bool ok = document->AddMelodyFiles(dialog.GetPathNames());
    Message(ok ? "Melody file(s) was successfully added!" : "Melody files was NOT added!", ok);
    RefreshFromDocument();
}
