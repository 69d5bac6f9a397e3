#pragma once
// The common file dialog whose caption is a string-table text given by number.

#include "frame/file_dialog.h"

class CFileDialogText : public frame::FileDialog {
public:
    using frame::FileDialog::FileDialog;

    // Must be called before the dialog is run.
    void SetCaptionId(int stringId) { captionId_ = stringId; }
    int GetCaptionId() const { return captionId_; }

    bool OnInitDialog() override;

private:
    int captionId_ = 0;
};
