/*
 * Turns a dialog resource into the run of 16-bit words that Windows reads as a dialog template.
 * The constructor writes the header, caption and font and then one record per control, while the
 * style functions translate the resource's flags into window styles. Fields are found only by
 * their position in the run, so each write must come in the exact order of the format. The order
 * of the controls matters too: the dialog window later pairs child windows with controls by it.
 */
#include "win32/dialog_template.h"

#include <commctrl.h>

#include "win32/text.h"

namespace win32 {

namespace {

// The predefined window classes by atom, as resource compilers write them.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// Template coordinates are signed 16-bit numbers, so larger values lose their high bits. A
// negative one survives the cast to WORD: -1 is written as 0xFFFF and read back as -1.
short Units(int value) {
    return static_cast<short>(value);
}

DWORD StaticAlign(frame::TextAlign align) {
    switch (align) {
    case frame::TextAlign::center:
        return SS_CENTER;
    case frame::TextAlign::right:
        return SS_RIGHT;
    case frame::TextAlign::left:
        break;
    }
    return SS_LEFT;
}

} // namespace

WindowStyles DialogStyles(const frame::DialogResource& r) {
    WindowStyles s;
    // Placed over the screen's middle; shown once the dialog is initialised.
    s.style = DS_SETFONT | DS_CENTER;
    if (r.style & frame::kPopup)
        s.style |= WS_POPUP;
    if (r.style & frame::kCaption)
        s.style |= WS_CAPTION;
    if (r.style & frame::kSystemMenu)
        s.style |= WS_SYSMENU;
    if (r.style & frame::kModalFrame)
        s.style |= DS_MODALFRAME;
    if (r.style & frame::kMinimizeBox)
        s.style |= WS_MINIMIZEBOX;
    if (r.style & frame::kMaximizeBox)
        s.style |= WS_MAXIMIZEBOX;
    if (r.style & frame::kAppWindow)
        s.exStyle |= WS_EX_APPWINDOW;
    if (r.style & frame::kAcceptFiles)
        s.exStyle |= WS_EX_ACCEPTFILES;
    return s;
}

WindowStyles ControlStyles(const frame::ControlResource& c) {
    WindowStyles s;
    s.style = WS_CHILD;
    if (!(c.style & frame::kHidden))
        s.style |= WS_VISIBLE;
    if (c.style & frame::kTabStop)
        s.style |= WS_TABSTOP;
    if (c.style & frame::kBorder)
        s.style |= WS_BORDER;
    switch (c.kind) {
    case frame::ControlKind::etchedLine:
        // The direction comes from the shape: 2 wide by 40 high is vertical, and a square counts
        // as horizontal.
        s.style |= c.height > c.width ? SS_ETCHEDVERT : SS_ETCHEDHORZ;
        break;
    case frame::ControlKind::icon:
        s.style |= SS_ICON;
        break;
    case frame::ControlKind::label:
        s.style |= StaticAlign(c.align);
        if (c.style & frame::kNoPrefix)
            s.style |= SS_NOPREFIX;
        break;
    case frame::ControlKind::edit:
        s.style |= ES_LEFT;
        if (c.style & frame::kReadOnly)
            s.style |= ES_READONLY;
        if (c.style & frame::kAutoHScroll)
            s.style |= ES_AUTOHSCROLL;
        if (c.style & frame::kMultiLine)
            s.style |= ES_MULTILINE | ES_AUTOVSCROLL;
        if (c.style & frame::kVScroll)
            s.style |= WS_VSCROLL;
        break;
    case frame::ControlKind::listView:
        s.style |= LVS_SHOWSELALWAYS;
        if (c.style & frame::kReportView)
            s.style |= LVS_REPORT;
        if (c.style & frame::kSingleSelection)
            s.style |= LVS_SINGLESEL;
        break;
    case frame::ControlKind::pushButton:
        // Button types are numbers in the low bits of the style, not separate flags, so exactly
        // one may be ORed in.
        s.style |= (c.style & frame::kDefaultButton) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        break;
    case frame::ControlKind::checkBox:
        s.style |= (c.style & frame::kAutoCheck) ? BS_AUTOCHECKBOX : BS_CHECKBOX;
        break;
    case frame::ControlKind::radioButton:
        s.style |= (c.style & frame::kAutoCheck) ? BS_AUTORADIOBUTTON : BS_RADIOBUTTON;
        break;
    case frame::ControlKind::groupBox:
        // The frame takes no input, so a tab stop set in the resource is taken out again.
        s.style = (s.style & ~static_cast<DWORD>(WS_TABSTOP)) | BS_GROUPBOX;
        break;
    }
    return s;
}

DialogTemplate::DialogTemplate(const frame::DialogResource& resource) {
    const WindowStyles dialog = DialogStyles(resource);
    DoubleWord(dialog.style);
    DoubleWord(dialog.exStyle);
    // Windows reads as many control records as this says, so it must match the loop below.
    Word(static_cast<WORD>(resource.controls.size()));
    Word(0); // x and y: DS_CENTER places it
    Word(0);
    Word(static_cast<WORD>(Units(resource.width)));
    Word(static_cast<WORD>(Units(resource.height)));
    Word(0); // no menu
    Word(0); // the dialog class
    Text(Widen(resource.caption));
    // The size and name may stand here only because DialogStyles sets DS_SETFONT; without that
    // flag Windows would read them as the first control.
    Word(static_cast<WORD>(resource.fontPoints > 0 ? resource.fontPoints : 8));
    Text(Widen(resource.fontName.empty() ? std::string("MS Shell Dlg") : resource.fontName));

    for (const frame::ControlResource& c : resource.controls) {
        // Each control record must start on a double word, and the texts before it can end on an
        // odd word.
        AlignToDoubleWord();
        const WindowStyles control = ControlStyles(c);
        DoubleWord(control.style);
        DoubleWord(control.exStyle);
        Word(static_cast<WORD>(Units(c.x)));
        Word(static_cast<WORD>(Units(c.y)));
        Word(static_cast<WORD>(Units(c.width)));
        Word(static_cast<WORD>(Units(c.height)));
        Word(static_cast<WORD>(c.id));
        switch (c.kind) {
        case frame::ControlKind::etchedLine:
        case frame::ControlKind::icon:
        case frame::ControlKind::label:
            // 0xFFFF announces a class atom in the next word; otherwise the class is a
            // zero-terminated name, as for the list view.
            Word(0xFFFF);
            Word(kStaticClass);
            break;
        case frame::ControlKind::edit:
            Word(0xFFFF);
            Word(kEditClass);
            break;
        case frame::ControlKind::listView:
            Text(WC_LISTVIEWW);
            break;
        case frame::ControlKind::pushButton:
        case frame::ControlKind::checkBox:
        case frame::ControlKind::radioButton:
        case frame::ControlKind::groupBox:
            Word(0xFFFF);
            Word(kButtonClass);
            break;
        }
        if (c.kind == frame::ControlKind::icon) {
            // The icon resource by number.
            Word(0xFFFF);
            Word(static_cast<WORD>(c.iconId));
        } else {
            Text(Widen(c.text));
        }
        Word(0); // no creation data
    }
}

// The low word goes first, as a DWORD lies in memory on Windows.
void DialogTemplate::DoubleWord(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
}

// An empty text still writes its terminator, a single zero word that the format reads as no text.
void DialogTemplate::Text(const std::wstring& text) {
    for (wchar_t c : text)
        Word(static_cast<WORD>(c));
    Word(0);
}

// Counts from the start of words_: 13 words get a fourteenth, 14 stay as they are.
void DialogTemplate::AlignToDoubleWord() {
    if (words_.size() % 2 != 0)
        Word(0);
}

} // namespace win32
