/*
 * Describes the desktop program's user interface as constant data: texts, three dialogs, the main
 * menu and its shortcut keys. Each accessor builds its table in a function-local static on the
 * first call and then returns a reference to that same object, so callers may keep the reference
 * and static initialization order does not matter. Small helpers turn positions and texts into
 * control rows with the right kind and default style. The pieces are joined only by ids: a button,
 * a menu item and a shortcut that carry the same command id ask for the same command.
 */
#include "app/resources.h"

#include "frame/ids.h"

namespace res {

using frame::ControlKind;
using frame::ControlResource;
using frame::TextAlign;

namespace {

// Shared by captions, rules and the About icons, so several controls in one dialog carry it. A
// control that code must find or change needs an id of its own.
constexpr int kNone = frame::kNoControlId;
// Edits show values and are read-only unless a caller says otherwise. A style passed to Edit
// replaces this set and is not added to it, so a caller that wants one more flag must combine it
// with this constant, as IDC_PATH does with kHidden.
constexpr unsigned kEditStyle =
    frame::kReadOnly | frame::kBorder | frame::kAutoHScroll | frame::kTabStop;
// A caller that passes its own button style must repeat kTabStop, as the About dialog's OK button
// does, or the keyboard would skip the button.
constexpr unsigned kButtonStyle = frame::kTabStop;

// A rule takes no text, id or tab stop; callers pass a height of 1.
ControlResource Line(int x, int y, int w, int h) {
    return {kNone, ControlKind::etchedLine, "", x, y, w, h, 0, TextAlign::left, 0};
}
// The last field is the picture to draw, which the other helpers leave at 0. The id parameter
// names the control, not the picture.
ControlResource Icon(int id, int x, int y, int w, int h) {
    return {id, ControlKind::icon, "", x, y, w, h, 0, TextAlign::left, IDI_PICTURE};
}
// The style defaults to 0, so a label is no tab stop. With kNoPrefix an ampersand in the text is
// shown as it stands instead of marking a shortcut letter.
ControlResource Label(int id, const char* text, int x, int y, int w, int h,
                      TextAlign align = TextAlign::left, unsigned style = 0) {
    return {id, ControlKind::label, text, x, y, w, h, style, align, 0};
}
// The control starts empty; its text has to be set once the dialog exists.
ControlResource Edit(int id, int x, int y, int w, int h, unsigned style = kEditStyle) {
    return {id, ControlKind::edit, "", x, y, w, h, style, TextAlign::left, 0};
}
ControlResource Button(int id, const char* text, int x, int y, int w, int h,
                       unsigned style = kButtonStyle) {
    return {id, ControlKind::pushButton, text, x, y, w, h, style, TextAlign::center, 0};
}
// Only the report style is fixed here. The row describes no columns, so whoever fills the list
// must add them first.
ControlResource List(int id, int x, int y, int w, int h) {
    return {id,
            ControlKind::listView,
            "",
            x,
            y,
            w,
            h,
            frame::kReportView | frame::kBorder | frame::kTabStop,
            TextAlign::left,
            0};
}

} // namespace

// FileQuestion::captionId refers to captions in this table. The fields of IDS_DOC_STRINGS are told
// apart by position alone: split at the newlines, it gives two empty fields, then DocVie, the file
// filter, .fls and two document names. Dropping a leading newline would move the filter from
// fourth place to third.
const frame::StringTable& StringTable() {
    static const frame::StringTable table{
        {IDS_ABOUTBOX, "&About Nokia KEL Manager"},
        {IDS_APP_TITLE, "Nokia KEL Manager Beta 0.91"},
        {IDS_APP_DATE, "(April 4 2002]"},
        {IDS_DOC_STRINGS,
         "\n\nDocVie\nFlash file (*.fls)\n.fls\nDocView.Document\nDocVie Document"},
        {IDS_CAPTION_EXPLODE, "Select base part of filename to explode to ..."},
        {IDS_CAPTION_SAVE_MCU, "Save MCU as ..."},
        {IDS_CAPTION_SAVE_KEL, "Save KEL as ..."},
        {IDS_CAPTION_EXPORT_TONES, "Select basepart of filename for TONEs ..."},
        {IDS_CAPTION_IMPORT_TONES, "Select any file from exported TONE chunk ..."},
        {IDS_CAPTION_ADD_TONES, "Select files to import ..."},
        {IDS_CAPTION_EXPORT_PO, "Select the folder for the translation files ..."},
        {IDS_CAPTION_IMPORT_PO, "Select the translated files to import ..."},
        {IDS_CAPTION_EXPORT_CSV, "Save the translation table as ..."},
        {IDS_CAPTION_IMPORT_CSV, "Select the translation table to import ..."},
        {IDS_APP_NAME, "Nokia KEL Manager Beta 0.91"},
        {frame::kIdsOpenFile, "Open"},
        {frame::kIdsSaveFile, "Save As"},
        {frame::kIdsAllFilter, "All Files (*.*)"},
        {frame::kIdsUntitled, "Untitled"},
    };
    return table;
}

// Controls are placed inside the 258 by 185 area: OK starts at 104 and is 50 wide, so its middle
// is 129, half the width. The notes box spells out its style instead of extending kEditStyle,
// because kAutoHScroll would let long lines run sideways rather than wrap.
const frame::DialogResource& AboutDialog() {
    static const frame::DialogResource dialog{
        IDD_ABOUTBOX,
        258,
        185,
        "Nokia KEL Manager",
        "MS Sans Serif",
        8,
        frame::kPopup | frame::kCaption | frame::kSystemMenu | frame::kModalFrame,
        0,
        {
            Line(7, 7, 244, 1),
            Icon(kNone, 14, 25, 20, 20),
            Label(IDC_ABOUT_TITLE, "...", 40, 14, 177, 8, TextAlign::center, frame::kNoPrefix),
            Label(kNone, "Warning: This is a beta version. ", 52, 36, 154, 8, TextAlign::center),
            Label(kNone, "Tested on N6150 only!", 52, 47, 154, 8, TextAlign::center),
            Line(7, 62, 244, 1),
            Button(frame::kIdOk, "OK", 104, 165, 50, 14, frame::kTabStop | frame::kDefaultButton),
            Edit(IDC_ABOUT_NOTES, 7, 70, 244, 87,
                 frame::kReadOnly | frame::kBorder | frame::kMultiLine | frame::kVScroll |
                     frame::kTabStop),
            Icon(kNone, 216, 25, 20, 20),
        },
    };
    return dialog;
}

// The menu id here must stay equal to the id in MainMenu. Open, Save and Exit reuse the ids of the
// File menu items, while Details has no menu item and is reached by its button. The hidden
// IDC_PATH edit lies in the gap between Details, which ends at 126, and Exit, which starts at 248.
const frame::DialogResource& MainDialog() {
    static const frame::DialogResource dialog{
        IDD_KEL_DIALOG,
        288,
        217,
        "Nokia KEL Manager 0.1",
        "MS Sans Serif",
        8,
        frame::kCaption | frame::kSystemMenu | frame::kModalFrame | frame::kAppWindow |
            frame::kAcceptFiles,
        IDR_MENU,
        {
            Line(5, 5, 275, 1),
            Icon(IDC_PICTURE, 5, 13, 20, 20),
            Label(kNone, "Model:", 37, 9, 24, 8),
            Edit(IDC_MODEL, 37, 18, 66, 12),
            Label(kNone, "Version:", 107, 9, 30, 8),
            Edit(IDC_VERSION, 107, 18, 54, 12),
            Label(kNone, "Date:", 166, 9, 18, 8),
            Edit(IDC_DATE, 166, 18, 54, 12),
            Label(kNone, "KEL Package:", 224, 9, 54, 8),
            Edit(IDC_PACKAGE, 224, 18, 54, 12),
            Edit(IDC_PATH, 176, 198, 40, 12, kEditStyle | frame::kHidden),
            Label(kNone, "Chunks:", 5, 43, 52, 10),
            List(IDC_CHUNKS, 5, 53, 277, 114),
            Edit(IDC_STATUS, 5, 172, 277, 12),
            Line(5, 190, 278, 1),
            Button(frame::kIdFileOpen, "&Open", 5, 197, 34, 13),
            Button(frame::kIdFileSave, "&Save", 43, 197, 34, 13),
            Button(ID_DETAILS, "&Details", 92, 197, 34, 13),
            Button(frame::kIdAppExit, "&Exit", 248, 197, 34, 13),
            Line(5, 38, 277, 1),
        },
    };
    return dialog;
}

// The right edges line up at 248: the summary is 89 + 159, the list 5 + 243 and Cancel 214 + 34.
// Change one width and the others must follow. IDC_PICTURE is also used in the main dialog, so a
// lookup by that id must go to the right window.
const frame::DialogResource& DetailsDialog() {
    static const frame::DialogResource dialog{
        IDD_DETAILS,
        255,
        159,
        "Details ...",
        "MS Sans Serif",
        8,
        frame::kPopup | frame::kCaption | frame::kSystemMenu | frame::kModalFrame |
            frame::kAppWindow,
        0,
        {
            Label(kNone, "Sub-Chunks:", 5, 7, 65, 10),
            Label(IDC_DETAILS_SUMMARY, "...", 89, 7, 159, 8, TextAlign::right),
            List(IDC_DETAILS_LIST, 5, 17, 243, 109),
            Icon(IDC_PICTURE, 5, 132, 20, 20),
            Button(IDC_DETAILS_COPY, "&Copy to clipboard", 123, 139, 86, 13),
            Button(frame::kIdCancel, "Cancel", 214, 139, 34, 13),
        },
    };
    return dialog;
}

// An item holds its text, command, separator flag and children; a submenu has command 0 and a
// filled child list. The key name after a tab is only text: the key itself works through
// MainAccelerators, so change both together. Nothing here is derived from the DocumentOperation
// records, so a new desktop operation needs an item here with the same command id.
const frame::MenuResource& MainMenu() {
    using Item = frame::MenuItemResource;
    // Copied into each list that uses it. It must be declared before the menu, whose initializer
    // reads it.
    static const Item sep{"", 0, true, {}};
    static const frame::MenuResource menu{
        IDR_MENU,
        {
            Item{"&File",
                 0,
                 false,
                 {
                     Item{"&New...\tCtrl+N", frame::kIdFileNew, false, {}},
                     Item{"&Open Flash...\tCtrl+O", frame::kIdFileOpen, false, {}},
                     Item{"&Close", frame::kIdFileClose, false, {}},
                     sep,
                     Item{"&Save Flash\tCtrl+S", frame::kIdFileSave, false, {}},
                     Item{"Save Flash &As...", frame::kIdFileSaveAs, false, {}},
                     sep,
                     Item{"Recent File", frame::kIdFileMru1, false, {}},
                     sep,
                     Item{"E&xit", frame::kIdAppExit, false, {}},
                 }},
            Item{"&Tools",
                 0,
                 false,
                 {
                     Item{"&Explode Flash...", ID_EXPLODE_FLASH, false, {}},
                     sep,
                     Item{"Export &MCU...", ID_EXPORT_MCU, false, {}},
                     Item{"&Remove MCU", ID_REMOVE_MCU, false, {}},
                     sep,
                     Item{"Export &KEL...", ID_EXPORT_KEL, false, {}},
                     sep,
                     Item{"TEXT Chunk",
                          0,
                          false,
                          {
                              Item{"&Export as two text files...", ID_TEXT_EXPORT, false, {}},
                              Item{"&Import from text files...", ID_TEXT_IMPORT, false, {}},
                              sep,
                              Item{"&Edit texts...", ID_TEXT_EDIT, false, {}},
                              sep,
                              Item{"Export for &translation...", ID_TEXT_EXPORT_PO, false, {}},
                              Item{"Import t&ranslation...", ID_TEXT_IMPORT_PO, false, {}},
                              Item{"Export as CSV t&able...", ID_TEXT_EXPORT_CSV, false, {}},
                              Item{"Import CSV ta&ble...", ID_TEXT_IMPORT_CSV, false, {}},
                          }},
                     sep,
                     Item{"TONE Chunk",
                          0,
                          false,
                          {
                              Item{"Export to melody files...", ID_TONE_EXPORT, false, {}},
                              Item{"Import from melody files...", ID_TONE_IMPORT, false, {}},
                              sep,
                              Item{"Add one or more melody files...", ID_TONE_ADD, false, {}},
                          }},
                     sep,
                     Item{"&Update All KEL CRCs", ID_UPDATE_ALL_CRCS, false, {}},
                 }},
            Item{"&Help", 0, false, {Item{"&About", ID_ABOUT, false, {}}}},
        },
    };
    return menu;
}

// The first flag after the key is Ctrl, so N with only that flag set matches the Ctrl+N shown in
// the menu. Escape needs no modifier and gives the same command as Exit, although the menu text
// does not mention it.
const frame::AcceleratorTable& MainAccelerators() {
    static const frame::AcceleratorTable table{
        IDR_MAINFRAME,
        {
            {{'N', true, false, false}, frame::kIdFileNew},
            {{'O', true, false, false}, frame::kIdFileOpen},
            {{'S', true, false, false}, frame::kIdFileSave},
            {{frame::kKeyEscape, false, false, false}, frame::kIdAppExit},
        },
    };
    return table;
}

} // namespace res
