#pragma once
// The main window: fields and chunk list of the open image, the idle pass,
// the close check, and the handlers of its commands.

#include <string>

#include "frame/dialog.h"

struct DocumentOperation;
struct OperationArgs;
enum class OperationNeeds;
class CKELApp;
class CkelNokiaFlash;
class CkelNokiaFlash_Chunk;

class CKELDlg : public frame::Dialog {
public:
    explicit CKELDlg(CKELApp& app, frame::Dialog* parent = nullptr);

    // The route: this window, then the application, then the document.
    bool OnCmdMsg(int id, frame::CommandCode code, frame::CommandState* state) override;
    void DoDataExchange() override;
    bool PreTranslateKey(const frame::KeyPress& key) override;
    bool OnInitDialog() override;
    // Every way of closing the window ends here: the close check decides.
    void OnCancel() override;
    // Enter off a button reaches the window as its default command.
    void OnOK() override { OnCancel(); }

    CkelNokiaFlash* GetDocument() const;

    void RefreshFromDocument();
    void UpdateWindowTitle(bool withDocument);
    int GetFirstSelectedRow() const;
    CkelNokiaFlash_Chunk* GetChunkAtRow(int row) const;
    CkelNokiaFlash_Chunk* GetSelectedChunk() const;
    bool CanCloseMainWindow();

    // Events.
    void OnSysCommand(int id) override;
    bool OnKickIdle() override;
    void OnListItemChanged(int listId, int row, bool wasSelected, bool selected) override;
    void OnListDoubleClick(int listId, int row) override;
    void OnDropFiles(const std::vector<std::string>& paths) override;

    // Enabling handlers.
    void OnUpdateNeedsChunks(frame::CommandState& state);
    void OnUpdateDetails(frame::CommandState& state);

    // Commands. The document operations all go through one handler, made
    // from their records: Save, Save As and "Edit texts..." among them.
    void OnDocumentOperation(const DocumentOperation& operation);
    void OnAbout();
    void OnDetails();

    const std::string& GetBaseTitle() const { return baseTitle_; }

private:
    bool IsEnabled(OperationNeeds needs) const;
    // What the operation asks of the user, into args; false when the user
    // cancelled (or there is nothing to do).
    bool AskForArguments(const DocumentOperation& operation, CkelNokiaFlash& document,
                         OperationArgs& args);
    // The string editor on the TEXT chunk; OK with changes gives the edited
    // languages.
    bool EditTexts(CkelNokiaFlash& document, OperationArgs& args);

    CKELApp& app_;
    // Where the last export of translation files wrote, for the import's dialog.
    std::string translationFolder_;
    frame::ListControl* list_ = nullptr;
    const frame::AcceleratorTable* accelerators_;
    std::string baseTitle_;
};
