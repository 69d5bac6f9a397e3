#pragma once
// The About box.

#include "frame/dialog.h"

class CAboutDlg : public frame::Dialog {
public:
    explicit CAboutDlg(frame::Dialog* parent = nullptr);

    bool OnInitDialog() override;

    // The notes text, every line ending in CR LF.
    static std::string NotesText();
};
