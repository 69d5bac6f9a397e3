#pragma once
// A dialog resource as an in-memory dialog template (DLGTEMPLATE followed by
// one DLGITEMTEMPLATE per control), in the resource's dialog units and with
// its dialog font (DS_SETFONT), for CreateDialogIndirectParamW. The menu is
// not part of the template: the window builds it from the live menu.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "frame/resource.h"

namespace win32 {

// The window styles of a control of a dialog resource: (style, extended style).
struct WindowStyles {
    DWORD style = 0;
    DWORD exStyle = 0;
};

WindowStyles DialogStyles(const frame::DialogResource& resource);
WindowStyles ControlStyles(const frame::ControlResource& control);

// The template's words, DWORD-aligned as the dialog manager wants them.
class DialogTemplate {
public:
    explicit DialogTemplate(const frame::DialogResource& resource);

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Word(WORD w) { words_.push_back(w); }
    void DoubleWord(DWORD d);
    void Text(const std::wstring& text);
    void AlignToDoubleWord();

    std::vector<WORD> words_;
};

} // namespace win32
