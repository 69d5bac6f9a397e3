// Tests of the Win32 binding under Wine with a virtual display: dialogs drawn
// from their resources, the whole program with the demo image, its menus,
// message boxes, file dialogs, the details dialog, the string editor, drops
// of files and shortcuts, the registry store. Screenshots of the windows go
// to the build folder's screenshots/.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/demo_image.h"
#include "app/kel_app.h"
#include "app/kel_dlg.h"
#include "app/operations.h"
#include "app/resources.h"
#include "app/window_texts.h"
#include "base/text.h"
#include "frame/dialog.h"
#include "frame/ids.h"
#include "image/flash.h"
#include "screenshot.h"
#include "support/image_builder.h"
#include "support/menu_states.h"
#include "support/test_files.h"
#include "win32/dialog_template.h"
#include "win32/dialog_window.h"
#include "win32/icons.h"
#include "win32/ports.h"
#include "win32/shortcut.h"
#include "win32/string_editor_window.h"
#include "win32/text.h"
#include "win32_fixture.h"

namespace {

using win32::Narrow;
using win32::Widen;
using win32_test::ClassOf;
using win32_test::FindTopWindow;
using win32_test::PostClick;
using win32_test::PostMenuCommand;
using win32_test::Script;
using win32_test::WindowText;

// ProgramTest deletes this whole tree under HKEY_CURRENT_USER before and after each of its tests,
// so the key must hold nothing that has to outlast a run.
constexpr wchar_t kTestKey[] = L"Software\\kelmanager-tests\\win32";
// The main window shows this caption alone while no image is open and puts the file's name after
// it otherwise, as in " - [demo.fls]". Message boxes and the About box carry it bare, which is how
// the steps below find them while an image is open.
const std::wstring kAppName = L"Nokia KEL Manager Beta 0.91";

// A screenshot that cannot be written fails the test without ending it: the step goes on and still
// dismisses the window it was looking at, which would otherwise keep the program running.
void Shot(HWND window, const std::string& name) {
    EXPECT_TRUE(win32_test::SaveWindowPng(window, win32_test::ScreenshotPath(name)))
        << "cannot write " << name;
}

// Builds the demo image, saves it at path and hands the path back, so that a test can name its
// file in one line. With stale set, the image is altered in memory between the build and the save.
std::string WriteDemo(const std::string& path, bool stale = false) {
    CkelNokiaFlash doc;
    EXPECT_TRUE(BuildDemoImage(doc));
    if (stale) {
        // One byte of a TEXT string changed, its checksum left as it was.
        CkelNokiaFlash_Chunk* chunk = doc.FindChunk("TEXT");
        const base::MemFile* bytes = chunk->GetSegment().GetMemFile();
        // The length is given, not found by a terminator, because the chunk's bytes may hold
        // zeros. The offset found in this copy is then the offset in the segment itself.
        const std::string text(reinterpret_cast<const char*>(bytes->Data()), bytes->GetLength());
        const size_t at = text.find("Messages");
        EXPECT_NE(at, std::string::npos);
        // "Messages" becomes "messages": one byte for one byte, so no length or offset in the
        // chunk moves and only the checksum disagrees with the content.
        const uint8_t lower = 'm';
        chunk->GetSegment().Write(&lower, static_cast<uint32_t>(at), 1);
    }
    EXPECT_TRUE(doc.OnSaveDocument(path));
    return path;
}

// A drop as Explorer makes it: a DROPFILES block of wide names.
void PostDrop(HWND window, const std::string& path) {
    // The first zero ends the name and the second, an empty name, ends the list. Both are counted
    // in names.size(): a path of 10 characters gives 12 wide characters, 24 bytes after the
    // header.
    const std::wstring names = Widen(path) + L'\0' + L'\0';
    // GHND gives a movable block filled with zeros, so the fields not set below are zero. The
    // block is not freed here: the message is only posted, so the memory must outlive this
    // function, and it passes to the window that receives the drop.
    HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    // An offset in bytes from the start of the block, which is why the copy below steps over the
    // header through a char pointer before it writes wide characters.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(names.begin(), names.end(),
              reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
    ::GlobalUnlock(memory);
    ::PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// The text of a message box.
std::wstring BoxText(HWND box) {
    // Walks the box's direct children and takes the first static control with a text that is not
    // the icon's. The icon is a Static too, so its class alone would not tell it from the message.
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == L"Static" &&
            (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON &&
            !WindowText(child).empty())
            return WindowText(child);
    // With no such child the text is empty, which a caller's comparison with the expected question
    // then reports.
    return {};
}

// The program's icon in a window's title bar.
void ExpectProgramIcon(HWND window, const char* what) {
    // Checked first because a window without an icon answers WM_GETICON with null, and two nulls
    // would pass the comparisons below.
    EXPECT_NE(win32::ProgramIcon(true), nullptr);
    // The handles themselves are compared, so this holds only when the window was given the very
    // handle that ProgramIcon returns, not a second load or a copy of the same picture.
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0)),
              win32::ProgramIcon(true))
        << what;
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)),
              win32::ProgramIcon(false))
        << what;
}

// The rectangle of a child window in its dialog's client coordinates.
RECT ClientRectOf(HWND child) {
    // GetWindowRect answers in screen coordinates. The null source window below stands for the
    // screen, and the count of 2 treats the rectangle as its two corner points.
    RECT rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Push buttons, check boxes, radio buttons and group boxes are all windows of class Button, told
// apart only by their style. Kinds without a case of their own, icons and etched lines among them,
// are expected as Static.
std::wstring ExpectedClass(frame::ControlKind kind) {
    switch (kind) {
    case frame::ControlKind::edit:
        return L"Edit";
    case frame::ControlKind::listView:
        return WC_LISTVIEWW;
    case frame::ControlKind::pushButton:
    case frame::ControlKind::checkBox:
    case frame::ControlKind::radioButton:
    case frame::ControlKind::groupBox:
        return L"Button";
    default:
        return L"Static";
    }
}

// Gives one string for each row with a bar after every cell, so cells "a" and "b" become "a|b|".
// The main window's test builds its expected rows in the same form, and others search the strings
// for a chunk's name.
std::vector<std::wstring> ListRows(HWND list) {
    std::vector<std::wstring> rows;
    // The number of columns is asked of the list's header control, which holds one item for each
    // column.
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < count; ++r) {
        std::wstring line;
        for (int c = 0; c < columns; ++c) {
            wchar_t text[512] = {};
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = text;
            // The size counts the terminating zero, so a cell's text is read up to 511 characters.
            item.cchTextMax = 512;
            ::SendMessageW(list, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
            line += std::wstring(text) + L"|";
        }
        rows.push_back(line);
    }
    return rows;
}

// Every control of a running dialog where and as its resource says.
void ExpectDrawnFromResource(win32::DialogWindow& window) {
    // Compares a live dialog with the resource it was made from, so it has to be called while the
    // dialog runs, from the onDialogShown hook. Sizes in the resource are dialog units, and
    // Windows itself converts them here for the font the dialog really has.
    const frame::DialogResource& resource = window.GetDialog().GetResource();
    HWND dialog = window.Handle();
    EXPECT_EQ(WindowText(dialog), Widen(window.GetDialog().GetWindowText()));
    RECT client;
    ::GetClientRect(dialog, &client);
    // With its left and top at zero, the mapped rectangle's right and bottom are the width and
    // height in pixels. They are compared with the client area because a dialog resource's size
    // leaves out the frame and the caption.
    RECT size{0, 0, resource.width, resource.height};
    ::MapDialogRect(dialog, &size);
    EXPECT_EQ(client.right, size.right) << "dialog " << resource.id;
    EXPECT_EQ(client.bottom, size.bottom) << "dialog " << resource.id;
    // The dialog font of the resource.
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    // WM_GETFONT answers null for a window that uses the system font, so a font lost on the way
    // stops the check here. The ASSERT leaves only this function, and the hook that called it goes
    // on to close the dialog.
    ASSERT_TRUE(font && ::GetObjectW(font, sizeof(logFont), &logFont));
    EXPECT_EQ(std::wstring(logFont.lfFaceName), Widen(resource.fontName));
    HDC screen = ::GetDC(nullptr);
    // A negative lfHeight is the character height without internal leading, at points times dots
    // per inch over 72. For example, 8 points at 96 dpi is 10.67, which MulDiv rounds to 11, so
    // lfHeight is -11.
    EXPECT_EQ(-logFont.lfHeight,
              ::MulDiv(resource.fontPoints, ::GetDeviceCaps(screen, LOGPIXELSY), 72));
    ::ReleaseDC(nullptr, screen);

    for (const auto& control : window.GetDialog().GetControls()) {
        const frame::ControlResource& r = control->GetResource();
        HWND child = window.ControlWindow(*control);
        // Every check below needs the window, so a missing control ends the comparison of this
        // dialog.
        ASSERT_NE(child, nullptr) << "control " << r.id << " of dialog " << resource.id;
        EXPECT_EQ(ClassOf(child), ExpectedClass(r.kind)) << "control " << r.id;
        // Controls that the resource leaves unnumbered have no id of their own to compare.
        if (r.id != frame::kNoControlId) {
            EXPECT_EQ(::GetDlgCtrlID(child), r.id);
        }
        // Place and size are mapped each on its own, as the dialog manager does.
        RECT expected{r.x, r.y, r.width, r.height};
        ::MapDialogRect(dialog, &expected);
        // After the mapping, right and bottom still hold a width and a height. Mapping the far
        // edge in one go could round differently: with a base unit of 6 pixels, x 3 and width 3
        // give 5 + 5 = 10, while 6 units give 9.
        expected.right += expected.left;
        expected.bottom += expected.top;
        const RECT shown = ClientRectOf(child);
        EXPECT_EQ(shown.left, expected.left) << "control " << r.id << " " << r.text;
        EXPECT_EQ(shown.top, expected.top) << "control " << r.id << " " << r.text;
        // A static icon takes the icon's own size, an etched line the
        // thickness of its edge.
        if (r.kind != frame::ControlKind::icon && r.kind != frame::ControlKind::etchedLine) {
            EXPECT_EQ(shown.right, expected.right) << "control " << r.id << " " << r.text;
            EXPECT_EQ(shown.bottom, expected.bottom) << "control " << r.id << " " << r.text;
        }
        const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
        EXPECT_EQ((style & WS_TABSTOP) != 0, (r.style & frame::kTabStop) != 0) << r.id;
        // IsWindowVisible is true only when the parents are visible as well, so the dialog must
        // already be on the screen when this runs.
        EXPECT_EQ(::IsWindowVisible(child) != FALSE, control->IsVisible()) << r.id;
        if (r.kind == frame::ControlKind::edit) {
            EXPECT_EQ((style & ES_READONLY) != 0, (r.style & frame::kReadOnly) != 0) << r.id;
            EXPECT_EQ((style & ES_MULTILINE) != 0, (r.style & frame::kMultiLine) != 0) << r.id;
        }
        if (r.kind == frame::ControlKind::pushButton) {
            // The low four bits of a button's style are a number for its type, not separate flags.
            // BS_AUTOCHECKBOX, 3, also contains the bit of BS_DEFPUSHBUTTON, 1, so the whole field
            // is compared.
            EXPECT_EQ((style & 0xF) == BS_DEFPUSHBUTTON, (r.style & frame::kDefaultButton) != 0)
                << r.id;
            EXPECT_EQ(WindowText(child), Widen(control->GetText()));
        }
        if (r.kind == frame::ControlKind::listView) {
            // The view is a number in a masked field as well: LVS_LIST, 3, contains the bit of
            // LVS_REPORT, 1.
            EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT) << r.id;
        }
        if (r.kind == frame::ControlKind::icon) {
            // The icon resource of the program's own resources.
            EXPECT_NE(::SendMessageW(child, STM_GETICON, 0, 0), 0) << "icon " << r.iconId;
        }
    }
}

// Each resource runs under a plain frame::Dialog, without the program's own dialog classes, so
// what is compared comes from the resource and the binding alone.
TEST(Win32DialogTest, EachDialogIsDrawnFromItsResourceWithEveryControlInPlace) {
    win32::Win32Ports ports(kTestKey);
    for (const frame::DialogResource* resource :
         {&res::AboutDialog(), &res::MainDialog(), &res::DetailsDialog()}) {
        frame::Dialog dialog(*resource);
        bool shown = false;
        // Runs inside RunModalDialog. Its last act posts the OK command instead of sending it, so
        // the dialog closes from its own message loop after the checks, and RunModalDialog returns
        // kIdOk below.
        ports.onDialogShown = [&](win32::DialogWindow& window) {
            shown = true;
            ExpectDrawnFromResource(window);
            // The menu bar is the window's own: the template names none.
            EXPECT_EQ(::GetMenu(window.Handle()), nullptr);
            // Each style of the resource is the window's, as Windows names it.
            const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window.Handle(), GWL_STYLE));
            const auto exStyle =
                static_cast<DWORD>(::GetWindowLongPtrW(window.Handle(), GWL_EXSTYLE));
            // Each entry is the resource's flag, the window style and the extended style. A zero
            // says that the flag has no counterpart in that word, and the check for that word is
            // skipped.
            const std::vector<std::tuple<unsigned, DWORD, DWORD>> styles = {
                {frame::kPopup, WS_POPUP, 0},
                {frame::kCaption, WS_CAPTION, 0},
                {frame::kSystemMenu, WS_SYSMENU, 0},
                {frame::kMinimizeBox, WS_MINIMIZEBOX, 0},
                {frame::kMaximizeBox, WS_MAXIMIZEBOX, 0},
                {frame::kAppWindow, 0, WS_EX_APPWINDOW},
                {frame::kAcceptFiles, 0, WS_EX_ACCEPTFILES},
            };
            for (const auto& [flag, windowStyle, windowExStyle] : styles) {
                SCOPED_TRACE(testing::Message() << "dialog " << resource->id << " style " << flag);
                const bool wanted = (resource->style & flag) != 0;
                if (windowStyle) {
                    // The whole mask has to be there because WS_CAPTION is two bits, WS_BORDER and
                    // WS_DLGFRAME. A test for any bit would take a window with only a border for
                    // one with a caption.
                    EXPECT_EQ((style & windowStyle) == windowStyle, wanted);
                }
                if (windowExStyle) {
                    EXPECT_EQ((exStyle & windowExStyle) != 0, wanted);
                }
            }
            ::PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
        EXPECT_EQ(ports.RunModalDialog(dialog), frame::kIdOk);
        EXPECT_TRUE(shown) << "dialog " << resource->id;
    }
}

// Checks how requests are turned into the flags and structures of Windows without showing a box or
// a dialog, so nothing here needs an answer.
TEST(Win32DialogTest, MessageBoxFlagsAndFileDialogsCarryTheRecordsOptions) {
    // The icons and buttons of the shell's message boxes.
    struct BoxCase {
        frame::MessageIcon icon;
        frame::MessageButtons buttons;
        UINT flags;
    };
    for (const BoxCase& c :
         {BoxCase{frame::MessageIcon::warning, frame::MessageButtons::ok, MB_ICONWARNING | MB_OK},
          BoxCase{frame::MessageIcon::question, frame::MessageButtons::yesNoCancel,
                  MB_ICONQUESTION | MB_YESNOCANCEL},
          BoxCase{frame::MessageIcon::information, frame::MessageButtons::okCancel,
                  MB_ICONINFORMATION | MB_OKCANCEL},
          BoxCase{frame::MessageIcon::error, frame::MessageButtons::yesNo, MB_ICONERROR | MB_YESNO},
          BoxCase{frame::MessageIcon::none, frame::MessageButtons::ok, MB_OK}}) {
        frame::MessageBoxRequest request;
        request.icon = c.icon;
        request.buttons = c.buttons;
        EXPECT_EQ(win32::MessageBoxFlags(request), c.flags);
    }

    // Every record with a file dialog: its caption, filter, extension and flags.
    int checked = 0;
    for (const DocumentOperation& operation : DocumentOperations()) {
        const FileQuestion& q = operation.desktop.dialog;
        // Leaves out operations without a desktop command, those that choose a folder, which go
        // through the shell's folder dialog, and records whose filter, caption and flags are all
        // empty.
        if (operation.desktop.command == 0 || (q.flags & frame::kChooseFolder) ||
            (std::string(q.filter).empty() && q.captionId == 0 && q.flags == 0))
            continue;
        frame::FileDialogRequest request;
        // Only the two kinds that ask for existing files give an open dialog; any other operation
        // that reaches this line is prepared as a save dialog.
        request.open =
            operation.asks == OperationAsks::openFile || operation.asks == OperationAsks::openFiles;
        // Without a caption id the optional caption stays unset. The title pointer is then
        // expected to be null, which makes Windows use its own caption, such as "Open".
        if (q.captionId != 0)
            request.caption = res::StringTable().Load(q.captionId);
        request.filter = q.filter;
        request.filters = frame::ParseFilterText(q.filter);
        request.defaultExtension = q.defaultExtension;
        request.flags = q.flags;
        // Made anew for each record, so no flag, title or filter of the record before can make a
        // check pass.
        win32::FileDialogCall call;
        win32::PrepareFileDialog(request, nullptr, call);
        const DWORD flags = call.ofn.Flags;
        EXPECT_TRUE(flags & OFN_EXPLORER);
        // Each flag is compared both ways: one that the record lacks must not be set, just as one
        // that it has must be.
        EXPECT_EQ((flags & OFN_HIDEREADONLY) != 0, (q.flags & frame::kHideReadOnly) != 0);
        EXPECT_EQ((flags & OFN_OVERWRITEPROMPT) != 0, (q.flags & frame::kOverwritePrompt) != 0);
        EXPECT_EQ((flags & OFN_FILEMUSTEXIST) != 0, (q.flags & frame::kFileMustExist) != 0);
        EXPECT_EQ((flags & OFN_PATHMUSTEXIST) != 0, (q.flags & frame::kPathMustExist) != 0);
        EXPECT_EQ((flags & OFN_ALLOWMULTISELECT) != 0, (q.flags & frame::kAllowMultiSelect) != 0);
        if (request.caption)
            EXPECT_EQ(std::wstring(call.ofn.lpstrTitle), Widen(*request.caption));
        else
            EXPECT_EQ(call.ofn.lpstrTitle, nullptr);
        if (!std::string(q.defaultExtension).empty())
            EXPECT_EQ(std::wstring(call.ofn.lpstrDefExt), Widen(q.defaultExtension));
        else
            EXPECT_EQ(call.ofn.lpstrDefExt, nullptr);
        // The filter as label and pattern pairs, each ending in a zero.
        std::wstring expected;
        // One filter with label "Images" and pattern "*.fls" gives Images, zero, *.fls, zero, and
        // the closing zero added below. Without filters the string stays empty and gets no closing
        // zero.
        for (const frame::FileFilter& f : request.filters)
            expected += Widen(f.label) + L'\0' + Widen(f.pattern) + L'\0';
        if (!expected.empty())
            expected += L'\0';
        // Both sides are std::wstring, so the comparison runs over the zeros inside them and
        // covers every pair, not just the first label.
        EXPECT_EQ(call.filter, expected);
        // Windows counts filters from 1; 0 would select the custom filter.
        EXPECT_EQ(call.ofn.nFilterIndex, 1u);
        ++checked;
    }
    // The loop skips records, so without this count it could pass having compared nothing. At
    // least six file dialogs must have been checked.
    EXPECT_GT(checked, 5);

    // A multiple selection comes back as a folder and its names.
    frame::FileDialogRequest many;
    // No dialog runs for this part: the buffer is filled by hand as the explorer-style dialog
    // leaves it, and only the reading of it is tested.
    many.flags = frame::kAllowMultiSelect;
    win32::FileDialogCall call;
    win32::PrepareFileDialog(many, nullptr, call);
    // The folder comes first, then each name without a path, each ended by a zero, and one more
    // zero ends the list. FileDialogPaths has to join the folder to every name and give UTF-8, so
    // the accented e becomes the bytes C3 A9.
    const std::wstring chosen = std::wstring(L"C:\\tones") + L'\0' + L"a.ott" + L'\0' +
                                L"\u00e9t\u00e9.ott" + L'\0' + L'\0';
    std::copy(chosen.begin(), chosen.end(), call.buffer.begin());
    EXPECT_EQ(win32::FileDialogPaths(call),
              (std::vector<std::string>{"C:\\tones\\a.ott", "C:\\tones\\\xc3\xa9t\xc3\xa9.ott"}));
}

TEST(Win32SettingsTest, TheRecentListLivesInTheRegistryUnderItsSection) {
    win32::RegistrySettingsStore store(kTestKey);
    // A run that was cut short may have left the section behind, and the next check needs it gone
    // to get the default back.
    store.RemoveSection("Recent File List");
    EXPECT_EQ(store.GetString("Recent File List", "File1", "none"), "none");
    store.WriteSection("Recent File List", {{"File1", "C:\\a\\\xc3\xa9t\xc3\xa9.fls"},
                                            {"File2", "C:\\b.fls"},
                                            {"File3", "C:\\c.fls"}});
    // Two entries written over three: the section is replaced as a whole, so File3 must not
    // survive from the first write. A merge would leave "C:\c.fls" twice in the recent list.
    store.WriteSection("Recent File List", {{"File1", "C:\\b.fls"}, {"File2", "C:\\c.fls"}});
    EXPECT_EQ(store.GetString("Recent File List", "File1"), "C:\\b.fls");
    EXPECT_EQ(store.GetString("Recent File List", "File2"), "C:\\c.fls");
    EXPECT_EQ(store.GetString("Recent File List", "File3", "gone"), "gone");
    // As Windows itself reads it: a text value under the section's key.
    wchar_t value[64] = {};
    // Both the size given and the size returned are in bytes, not characters. RRF_RT_REG_SZ makes
    // the call fail for a value stored as any other type.
    DWORD bytes = sizeof(value);
    const std::wstring key = std::wstring(kTestKey) + L"\\Recent File List";
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"File2", RRF_RT_REG_SZ, nullptr,
                             value, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), L"C:\\c.fls");
    store.RemoveSection("Recent File List");
    EXPECT_EQ(store.GetString("Recent File List", "File1", "none"), "none");
}

TEST(Win32PortsTest, TheWaitCursorShowsUntilTheLastEndAndThenGoesBack) {
    win32::Win32Ports ports(kTestKey);
    // The system's cursors are shared, so each load gives the same handle and the checks below can
    // compare handles.
    HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
    ::SetCursor(arrow);
    // Waits nest. With two begins the first end leaves one wait open and the hourglass stays; the
    // second end closes it and brings back the cursor that was set before the first begin.
    ports.BeginWaitCursor();
    ports.BeginWaitCursor();
    EXPECT_EQ(::GetCursor(), wait);
    ports.EndWaitCursor();
    EXPECT_TRUE(ports.WaitCursorShown());
    ports.EndWaitCursor();
    EXPECT_FALSE(ports.WaitCursorShown());
    EXPECT_EQ(::GetCursor(), arrow);
    // One end too many changes nothing.
    ports.EndWaitCursor();
    EXPECT_FALSE(ports.WaitCursorShown());
}

// The whole program with the Win32 ports.
class ProgramTest : public ::testing::Test {
protected:
    // Starts each test from an empty registry tree, so no recent file of an earlier test shows up
    // in this one.
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
        // The hook runs for other dialogs too, such as the details dialog. Only the main dialog's
        // resource id sets main, so it keeps pointing at the main window while others open above
        // it.
        ports.onDialogShown = [this](win32::DialogWindow& window) {
            if (window.GetDialog().GetResourceId() == res::IDD_KEL_DIALOG)
                main = &window;
        };
    }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }

    // Runs the program until its main window closes. All steps have to be queued before this call,
    // since they run while app.Run is busy, and what they collected in local variables is compared
    // after it returns.
    void Run(const std::vector<std::string>& args) {
        CKELApp app(ports);
        script.Start();
        app.Run(args);
        script.Stop();
        // Catches a program that ended early: steps still waiting would otherwise be dropped
        // together with the checks inside them.
        EXPECT_TRUE(script.Finished());
        MSG quit;
        // A WM_QUIT left in this thread's queue would end the message loop of the next test's
        // program at once, so any that remain are taken out.
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        // The window ended with the run, so the pointer must not be used again.
        main = nullptr;
    }
    // Waits for the main window, then runs action on it.
    void OnMain(std::function<void(HWND)> action) {
        // A step that returns false is tried again later, and one that returns true is done.
        // Nothing may block inside a step, because the program's own messages have to be handled
        // between two tries.
        script.Then([this, action] {
            // Shown, and its list filled by the idle pass when an image is open.
            if (!main || !::IsWindowVisible(main->Handle()) || !::IsWindowEnabled(main->Handle()))
                return false;
            // The cast holds because the hook stores a window in main only when its resource id is
            // that of the main dialog.
            auto& dialog = static_cast<CKELDlg&>(main->GetDialog());
            if (dialog.GetDocument() && dialog.GetDocument()->HasChunks() &&
                ::SendMessageW(::GetDlgItem(main->Handle(), res::IDC_CHUNKS), LVM_GETITEMCOUNT, 0,
                               0) == 0)
                return false;
            // An ASSERT that fails inside action returns only from action. The step still counts
            // as done, and the steps after it go on to close the program.
            action(main->Handle());
            return true;
        });
    }
    // Waits for a top-level window with this caption, then runs action on it.
    void OnWindow(const std::wstring& caption, std::function<void(HWND)> action) {
        // The caption and the action are captured by value, since the step runs long after this
        // call has returned.
        script.Then([caption, action] {
            HWND window = FindTopWindow(caption);
            if (!window)
                return false;
            action(window);
            return true;
        });
    }
    // Queued last by tests that leave the program in no other way; app.Run returns only once the
    // main window has closed.
    void Exit() {
        OnMain([](HWND window) { PostClick(window, frame::kIdAppExit); });
    }

    win32_test::TempFolder folder;
    win32::Win32Ports ports{kTestKey};
    Script script;
    // Null until the main dialog is shown and again after Run, so steps may use it only once an
    // OnMain step has seen the window.
    win32::DialogWindow* main = nullptr;
};

TEST_F(ProgramTest,
       TheMainWindowShowsTheImageItsMenuGreysByTheRulesAndCommandsReachTheirOperations) {
    const std::string path = WriteDemo(folder.File("demo.fls"));
    // Filled by the first step while the menu exists, and compared after Run with what the rules
    // give for a fresh demo image.
    std::vector<std::wstring> toolsStates;
    OnMain([&](HWND window) {
        // The idle pass has run: the caption names the image, Details waits
        // for a row with a details table.
        EXPECT_EQ(WindowText(window), kAppName + L" - [demo.fls]");
        EXPECT_GT(ports.IdlePasses(), 0);
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(window, res::ID_DETAILS)));
        HWND list = ::GetDlgItem(window, res::IDC_CHUNKS);
        // The expected rows are computed from the document that the window itself holds, so this
        // checks how the list is filled and not what the demo image contains.
        const WindowTexts texts =
            ComputeWindowTexts(main->GetDialog().GetResource().id == res::IDD_KEL_DIALOG
                                   ? static_cast<CKELDlg&>(main->GetDialog()).GetDocument()
                                   : nullptr);
        std::vector<std::wstring> expected;
        for (const WindowListRow& row : texts.rows) {
            std::wstring line;
            for (const std::string& cell : row.cells)
                line += Widen(cell) + L"|";
            expected.push_back(line);
        }
        EXPECT_EQ(ListRows(list), expected);
        EXPECT_EQ(WindowText(::GetDlgItem(window, res::IDC_MODEL)), Widen(texts.model));

        // The menu bar from the menu resource; the Tools pop-up is refilled
        // after the update pass as it opens.
        HMENU bar = ::GetMenu(window);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(::GetMenuItemCount(bar), 3);
        // The message that follows is sent, not posted: its handler has finished when the call
        // returns, so the loop reads the items as they stand after the refill.
        HMENU tools = ::GetSubMenu(bar, 1);
        ::SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(tools), 1);
        for (int i = 0; i < ::GetMenuItemCount(tools); ++i) {
            wchar_t text[128] = {};
            ::GetMenuStringW(tools, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            // The item's type and state as such: GetMenuState puts a pop-up's
            // item count in its high byte, where a separator's flag lies.
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_STATE;
            ASSERT_TRUE(::GetMenuItemInfoW(tools, static_cast<UINT>(i), TRUE, &info));
            // An item is written as its text with "=1" when enabled or "=0" when greyed, and a
            // separator as "-", the form in which the expected states are compared after the run.
            if (info.fType & MFT_SEPARATOR)
                toolsStates.push_back(L"-");
            else
                toolsStates.push_back(std::wstring(text) +
                                      ((info.fState & MFS_GRAYED) ? L"=0" : L"=1"));
        }
        Shot(window, "win32_main_window.png");
        // A menu command reaches its operation: Remove MCU asks first.
        PostMenuCommand(window, res::ID_REMOVE_MCU);
    });
    OnWindow(kAppName, [&](HWND box) {
        // The class Windows gives its own dialogs, message boxes included.
        EXPECT_EQ(ClassOf(box), L"#32770");
        // The question's text and icon, and its three buttons.
        std::wstring text;
        HICON icon = nullptr;
        for (HWND child = ::GetWindow(box, GW_CHILD); child;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
            if (ClassOf(child) == L"Static" && (style & SS_TYPEMASK) == SS_ICON)
                icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
            else if (ClassOf(child) == L"Static" && !WindowText(child).empty())
                text = WindowText(child);
        }
        const DocumentOperation* remove = FindOperation(res::ID_REMOVE_MCU);
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(text, Widen(remove->desktop.question));
        // LoadIconW gives the system's shared question icon, so the same handle must be in the
        // box.
        EXPECT_EQ(icon, ::LoadIconW(nullptr, IDI_QUESTION));
        EXPECT_NE(::GetDlgItem(box, IDYES), nullptr);
        EXPECT_NE(::GetDlgItem(box, IDNO), nullptr);
        EXPECT_NE(::GetDlgItem(box, IDCANCEL), nullptr);
        // No idle pass while the box runs.
        const long passes = ports.IdlePasses();
        ::Sleep(50);
        EXPECT_EQ(ports.IdlePasses(), passes);
        ExpectProgramIcon(box, "message box");
        Shot(box, "win32_message_box.png");
        PostClick(box, IDNO);
    });
    OnMain([&](HWND window) {
        // No: the MCU is still there. Export KEL opens its save dialog.
        EXPECT_EQ(
            ListRows(::GetDlgItem(window, res::IDC_CHUNKS)).size(),
            ComputeWindowTexts(static_cast<CKELDlg&>(main->GetDialog()).GetDocument()).rows.size());
        PostMenuCommand(window, res::ID_EXPORT_KEL);
    });
    OnWindow(Widen(res::StringTable().Load(res::IDS_CAPTION_SAVE_KEL)), [&](HWND dialog) {
        ExpectProgramIcon(dialog, "save dialog");
        Shot(dialog, "win32_save_dialog.png");
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    // A folder is chosen in the shell's folder dialog, with the record's caption.
    OnMain([](HWND window) { PostMenuCommand(window, res::ID_TEXT_EXPORT_PO); });
    OnWindow(Widen(res::StringTable().Load(res::IDS_CAPTION_EXPORT_PO)), [&](HWND dialog) {
        Shot(dialog, "win32_folder_dialog.png");
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    Exit();
    Run({path});
    // As the menu resource lists the items, each enabled by its operation's
    // rule on the image shown.
    CkelNokiaFlash shown;
    // The program and its document are gone by now, so the rules are applied to a second build of
    // the same image.
    ASSERT_TRUE(BuildDemoImage(shown));
    std::vector<std::wstring> expectedTools;
    for (const std::string& state : test::ExpectedMenuStates(res::ID_EXPLODE_FLASH, &shown))
        expectedTools.push_back(Widen(state));
    EXPECT_EQ(toolsStates, expectedTools);
}

TEST_F(ProgramTest, TheDetailsDialogShowsItsTableAndCopiesItAsUnicodeText) {
    const std::string path = WriteDemo(folder.File("demo.fls"));
    // Emptied first, so that text found on the clipboard later can only have been put there after
    // this point.
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    OnMain([&](HWND window) {
        HWND list = ::GetDlgItem(window, res::IDC_CHUNKS);
        // The TONE row, selected as the user clicks it.
        const auto rows = ListRows(list);
        // Stays -1 when no row names the chunk, and the ASSERT below then leaves this action
        // before an invalid row is selected.
        int tone = -1;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].find(L"TONE") != std::wstring::npos)
                tone = static_cast<int>(r);
        ASSERT_GE(tone, 0);
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list, LVM_SETITEMSTATE, tone, reinterpret_cast<LPARAM>(&state));
    });
    // Not an OnMain step, because the main window is ready before the button is. The click waits
    // until the selection has been seen and Details enabled.
    script.Then([this] {
        // The idle pass enables Details for the selected row.
        if (!::IsWindowEnabled(::GetDlgItem(main->Handle(), res::ID_DETAILS)))
            return false;
        PostClick(main->Handle(), res::ID_DETAILS);
        return true;
    });
    std::wstring copied;
    OnWindow(Widen(res::DetailsDialog().caption), [&](HWND dialog) {
        HWND list = ::GetDlgItem(dialog, res::IDC_DETAILS_LIST);
        EXPECT_FALSE(ListRows(list).empty());
        EXPECT_NE(WindowText(::GetDlgItem(dialog, res::IDC_DETAILS_SUMMARY)), L"...");
        ExpectProgramIcon(dialog, "details dialog");
        Shot(dialog, "win32_details_dialog.png");
        PostClick(dialog, res::IDC_DETAILS_COPY);
    });
    script.Then([&] {
        // The Copy click was only posted, so this step is tried again until a Unicode text is
        // there, and only then reads it and closes the dialog.
        HWND dialog = FindTopWindow(Widen(res::DetailsDialog().caption));
        if (!dialog || !::IsClipboardFormatAvailable(CF_UNICODETEXT))
            return false;
        if (::OpenClipboard(nullptr)) {
            if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                // The handle belongs to the clipboard: the text is copied out while the block is
                // locked, and the block is unlocked but not freed.
                copied = static_cast<const wchar_t*>(::GlobalLock(data));
                ::GlobalUnlock(data);
            }
            ::CloseClipboard();
        }
        PostClick(dialog, IDCANCEL);
        return true;
    });
    Exit();
    Run({path});
    // A tab parts the cells and CR LF ends the lines, so that a spreadsheet or a plain Windows
    // editor takes the text as a table.
    EXPECT_NE(copied.find(L"\t"), std::wstring::npos);
    EXPECT_NE(copied.find(L"\r\n"), std::wstring::npos);
}

TEST_F(ProgramTest, StaleRowsAreTintedAndMarkedAndTheAboutBoxIsInTheSystemMenu) {
    const std::string path = WriteDemo(folder.File("stale.fls"), true);
    OnMain([&](HWND window) {
        HWND list = ::GetDlgItem(window, res::IDC_CHUNKS);
        const WindowTexts texts =
            ComputeWindowTexts(static_cast<CKELDlg&>(main->GetDialog()).GetDocument());
        bool anyStale = false;
        for (size_t r = 0; r < texts.rows.size(); ++r) {
            LVITEMW item{};
            item.mask = LVIF_IMAGE;
            item.iItem = static_cast<int>(r);
            ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            // Image 1 of the small image list marks a stale row. The check works both ways, so a
            // row in order must not carry the mark either.
            EXPECT_EQ(item.iImage == 1, texts.rows[r].stale) << "row " << r;
            // The tip the list asks for over the row.
            wchar_t tip[512] = {};
            // The test plays the list's part: it fills the notification that a list sends when the
            // mouse rests on a row and sends it to the dialog, whose handler writes the tip into
            // the buffer given here.
            NMLVGETINFOTIPW ask{};
            ask.hdr.hwndFrom = list;
            ask.hdr.idFrom = res::IDC_CHUNKS;
            ask.hdr.code = LVN_GETINFOTIPW;
            ask.pszText = tip;
            ask.cchTextMax = 512;
            ask.iItem = static_cast<int>(r);
            ::SendMessageW(window, WM_NOTIFY, res::IDC_CHUNKS, reinterpret_cast<LPARAM>(&ask));
            EXPECT_EQ(std::wstring(tip), Widen(texts.rows[r].toolTip)) << "row " << r;
            anyStale = anyStale || texts.rows[r].stale;
        }
        // Without a stale row the loop would agree on every row and prove nothing about the mark.
        EXPECT_TRUE(anyStale);
        EXPECT_NE(::SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
        Shot(window, "win32_main_window_stale.png");
        // The system menu holds the About item after Windows' own.
        HMENU system = ::GetSystemMenu(window, FALSE);
        const int count = ::GetMenuItemCount(system);
        ASSERT_GT(count, 1);
        // GetMenuState answers -1 for a command that the menu does not hold.
        EXPECT_NE(::GetMenuState(system, res::IDM_ABOUTBOX, MF_BYCOMMAND), static_cast<UINT>(-1));
        ::PostMessageW(window, WM_SYSCOMMAND, res::IDM_ABOUTBOX, 0);
    });
    // The About box takes the program's title as its caption.
    OnWindow(kAppName, [&](HWND about) {
        EXPECT_NE(WindowText(::GetDlgItem(about, res::IDC_ABOUT_NOTES)).find(L"\r\n"),
                  std::wstring::npos);
        ExpectProgramIcon(about, "about box");
        Shot(about, "win32_about_box.png");
        PostClick(about, IDOK);
    });
    // Esc on the list is the accelerator of Exit, before dialog navigation.
    OnMain([](HWND window) {
        ::PostMessageW(::GetDlgItem(window, res::IDC_CHUNKS), WM_KEYDOWN, VK_ESCAPE, 1);
    });
    // No Exit step is queued: the Escape posted above has to end the program by itself, or this
    // call would not return.
    Run({path});
}

TEST_F(ProgramTest, TheStringEditorEditsInPlaceRefusesFiltersAndUndoes) {
    const std::string path = WriteDemo(folder.File("demo.fls"));
    OnMain([](HWND window) { PostMenuCommand(window, res::ID_TEXT_EDIT); });
    // Set by the hook below when the editor opens. The first step that uses it waits until it is
    // no longer null.
    win32::StringEditorWindow* editor = nullptr;
    ports.onTextEditorShown = [&](win32::StringEditorWindow& window) { editor = &window; };
    std::wstring edited;
    script.Then([&] {
        if (!editor)
            return false;
        EXPECT_EQ(WindowText(editor->Handle()), L"Edit texts");
        ExpectProgramIcon(editor->Handle(), "string editor");
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(editor->Handle(), editor->kUndo)));
        Shot(editor->Handle(), "win32_string_editor.png");
        // A text of more than 255 bytes is refused at its cell and not taken.
        editor->SetCurrent(1, 0);
        // 300 characters of one byte each, against the limit of 255.
        const std::wstring tooLong(300, L'x');
        EXPECT_TRUE(editor->BeginEdit(&tooLong));
        // A refused commit returns false and leaves the cell's editor open with its text, which
        // the next lines rely on when they paste into it.
        EXPECT_FALSE(editor->CommitEdit());
        EXPECT_TRUE(::IsWindowVisible(editor->Refusal()));
        EXPECT_NE(WindowText(editor->Refusal()).find(L"Refused: "), std::wstring::npos);
        Shot(editor->Handle(), "win32_string_editor_refused.png");
        // A paste, however long, is taken whole: the refusal gives its size.
        const std::wstring pasted(100000, L'x');
        ::SendMessageW(editor->CellEditor(), EM_SETSEL, 0, -1);
        ::SendMessageW(editor->CellEditor(), EM_REPLACESEL, TRUE,
                       reinterpret_cast<LPARAM>(pasted.c_str()));
        // Read without another commit: the refusal has to follow the text as it changes in the
        // cell's editor.
        EXPECT_EQ(WindowText(editor->Refusal()), L"Refused: text of 100000 bytes, at most 255");
        // A good one is taken, and undone.
        ::SetWindowTextW(editor->CellEditor(), L"Hello");
        EXPECT_TRUE(editor->CommitEdit());
        EXPECT_FALSE(::IsWindowVisible(editor->Refusal()));
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(editor->Handle(), editor->kUndo)));
        // Undo and then Redo bring "Hello" back into row 1. The filter below depends on it, since
        // that row must be the only one to match.
        editor->Undo();
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(editor->Handle(), editor->kRedo)));
        editor->Redo();
        // The filter leaves the rows holding its text.
        ::SetDlgItemTextW(editor->Handle(), editor->kFilter, L"Hello");
        EXPECT_EQ(editor->ShownRows(), (std::vector<int>{1}));
        EXPECT_EQ(WindowText(::GetDlgItem(editor->Handle(), editor->kCount)).find(L"1 of "), 0u);
        Shot(editor->Handle(), "win32_string_editor_filter.png");
        ::SetDlgItemTextW(editor->Handle(), editor->kFilter, L"");
        EXPECT_EQ(editor->ShownRows().size(), 33u);
        // Typing on a cell opens its editor with what was typed.
        editor->SetCurrent(2, 1);
        ::SetFocus(editor->List());
        ::PostMessageW(editor->List(), WM_CHAR, L'Q', 1);
        return true;
    });
    script.Then([&] {
        // The character was posted, so the cell's editor opens only after the step before has
        // returned.
        if (!editor->CellEditor())
            return false;
        // The typed letter replaces the cell's text; it is not added to it.
        EXPECT_EQ(WindowText(editor->CellEditor()), L"Q");
        // Esc leaves the cell as it was, and the window open.
        ::PostMessageW(editor->CellEditor(), WM_KEYDOWN, VK_ESCAPE, 1);
        return true;
    });
    script.Then([&] {
        if (editor->CellEditor())
            return false;
        EXPECT_TRUE(::IsWindowVisible(editor->Handle()));
        PostClick(editor->Handle(), IDOK);
        return true;
    });
    OnMain([&](HWND window) {
        // The edit took: the image is changed, its caption says so.
        edited = WindowText(window);
        EXPECT_TRUE(static_cast<CKELDlg&>(main->GetDialog()).GetDocument()->IsModified());
        PostClick(window, frame::kIdAppExit);
    });
    // Leaving asks about the change: No leaves the file as it was.
    OnWindow(kAppName, [](HWND box) { PostClick(box, IDNO); });
    Run({path});
}

TEST_F(ProgramTest, ADroppedShortcutOpensTheImageItNamesAndTheRecentListKeepsIt) {
    const std::string path = WriteDemo(folder.File("dropped.fls"));
    const std::string link = folder.File("dropped image.lnk");
    {
        IShellLinkW* shellLink = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shellLink))));
        shellLink->SetPath(Widen(path).c_str());
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(
            shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        EXPECT_TRUE(SUCCEEDED(file->Save(Widen(link).c_str(), TRUE)));
        file->Release();
        shellLink->Release();
    }
    // The link's own file name differs from its target's, so the target's path can come only from
    // reading the link.
    EXPECT_EQ(win32::ResolveShortcut(link), path);
    // A path that is no shortcut comes back as it was, so a caller may pass every dropped file
    // through this.
    EXPECT_EQ(win32::ResolveShortcut(path), path);

    OnMain([&](HWND window) {
        EXPECT_EQ(WindowText(window), kAppName);
        PostDrop(window, link);
    });
    // Written while the steps are still being queued, before Run, so the file is there when a
    // later step names it in the open dialog.
    const std::string other = WriteDemo(folder.File("opened.fls"));
    script.Then([&] {
        // The caption tells that the posted drop was handled, and with the target's name instead
        // of the link's.
        if (WindowText(main->Handle()) != kAppName + L" - [dropped.fls]")
            return false;
        // The Open button runs the common open dialog with the system's caption.
        PostClick(main->Handle(), frame::kIdFileOpen);
        return true;
    });
    OnWindow(L"Open", [&](HWND dialog) {
        // The file name box of the explorer-style dialog.
        constexpr int kFileNameBox = 0x47C;
        ::SetDlgItemTextW(dialog, kFileNameBox, Widen(other).c_str());
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    script.Then([&] {
        if (WindowText(main->Handle()) != kAppName + L" - [opened.fls]")
            return false;
        PostClick(main->Handle(), frame::kIdAppExit);
        return true;
    });
    Run({});
    // The list went to the registry on the way out, most recent first.
    win32::RegistrySettingsStore store(kTestKey);
    // The image opened last comes first, and the dropped one is listed by the path of the image,
    // not of the shortcut.
    EXPECT_EQ(store.GetString("Recent File List", "File1"), other);
    EXPECT_EQ(store.GetString("Recent File List", "File2"), path);
}

// Whether the list shows a scroll bar of this kind.
bool HasScrollBar(HWND list, LONG_PTR bar) {
    // The window style bits WS_HSCROLL and WS_VSCROLL are set only while the list really has that
    // bar, so they tell its present state.
    return (::GetWindowLongPtrW(list, GWL_STYLE) & bar) != 0;
}

TEST_F(ProgramTest, TheListFitsItsColumnsShowsItsSelectionAndTheFocusIsWhereTheDialogPutsIt) {
    // An image of many chunks, then the demo's few.
    test::ImageBuilder many;
    many.Mcu(65536);
    // Forty chunks named C000 to C039. With three further rows they make the 43 that the first
    // step counts, more than the list can show at once.
    for (int i = 0; i < 40; ++i)
        many.Chunk(base::Format("C%03d", i), "1.0", test::Bytes(16, static_cast<uint8_t>(i)));
    const std::string longImage = folder.File("long.fls");
    test::WriteFile(longImage, many.End().WithValidImageChecksum().Build());
    const std::string shortImage = WriteDemo(folder.File("demo.fls"));
    // Looked up at each call, because main is still null while the steps are being queued.
    auto list = [this] { return ::GetDlgItem(main->Handle(), res::IDC_CHUNKS); };
    // The native focus is the control the dialog names.
    auto expectFocus = [this](int id, const char* when) {
        // The frame keeps its own note of the focus, and Windows another; both must name the same
        // control. GetFocus sees only the calling thread's windows, so this works only in steps,
        // on the program's thread.
        EXPECT_EQ(main->GetDialog().GetFocusId(), id) << when;
        EXPECT_EQ(::GetDlgCtrlID(::GetFocus()), id) << when;
    };

    OnMain([&](HWND window) {
        EXPECT_EQ(ListRows(list()).size(), 43u);
        EXPECT_TRUE(HasScrollBar(list(), WS_VSCROLL));
        EXPECT_FALSE(HasScrollBar(list(), WS_HSCROLL));
        expectFocus(res::IDC_CHUNKS, "after the start with an image");
        Shot(window, "win32_main_window_long.png");
        PostDrop(window, shortImage);
    });
    script.Then([&] {
        // The row count is awaited as well as the caption, because the caption may already name
        // the new image while the list still shows the 43 rows of the old one.
        if (WindowText(main->Handle()) != kAppName + L" - [demo.fls]" ||
            ListRows(list()).size() > 10)
            return false;
        // Every row in sight, and no bar at all.
        const int rows = static_cast<int>(ListRows(list()).size());
        EXPECT_FALSE(HasScrollBar(list(), WS_HSCROLL));
        EXPECT_FALSE(HasScrollBar(list(), WS_VSCROLL));
        EXPECT_GE(::SendMessageW(list(), LVM_GETCOUNTPERPAGE, 0, 0), rows);
        // The TONE row selected, then the focus on the status line: the row
        // is drawn in the paler highlight.
        int tone = -1;
        const auto shown = ListRows(list());
        for (size_t r = 0; r < shown.size(); ++r)
            if (shown[r].find(L"TONE") != std::wstring::npos)
                tone = static_cast<int>(r);
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list(), LVM_SETITEMSTATE, tone, reinterpret_cast<LPARAM>(&state));
        ::SetFocus(::GetDlgItem(main->Handle(), res::IDC_STATUS));
        // A draw request as the list would send it for a selected row, made by hand so that the
        // colours chosen by the dialog can be read back instead of being picked from pixels.
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdr.hwndFrom = list();
        draw.nmcd.hdr.idFrom = res::IDC_CHUNKS;
        draw.nmcd.hdr.code = NM_CUSTOMDRAW;
        draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(tone);
        draw.nmcd.uItemState = CDIS_SELECTED;
        ::SendMessageW(main->Handle(), WM_NOTIFY, res::IDC_CHUNKS, reinterpret_cast<LPARAM>(&draw));
        EXPECT_EQ(draw.clrTextBk, win32::InactiveSelectionBackground(::GetSysColor(COLOR_HIGHLIGHT),
                                                                     ::GetSysColor(COLOR_WINDOW)));
        // The handler has to clear this bit: while it is set, the list paints its own selection
        // colours over those given.
        EXPECT_EQ(draw.nmcd.uItemState & CDIS_SELECTED, 0u);
        Shot(main->Handle(), "win32_main_window_short.png");
        return true;
    });
    script.Then([&] {
        // Details, once the idle pass enabled it, as clicked: the button
        // takes the focus.
        HWND details = ::GetDlgItem(main->Handle(), res::ID_DETAILS);
        if (!::IsWindowEnabled(details))
            return false;
        ::SetFocus(details);
        // PostClick does not stand for the mouse press that moves the focus, so the line above
        // sets it first, as a real click would.
        PostClick(main->Handle(), res::ID_DETAILS);
        return true;
    });
    OnWindow(Widen(res::DetailsDialog().caption), [](HWND dialog) { PostClick(dialog, IDCANCEL); });
    script.Then([&] {
        // Waits until the details dialog is gone, since the focus returns to the main window only
        // then.
        if (FindTopWindow(Widen(res::DetailsDialog().caption)))
            return false;
        expectFocus(res::ID_DETAILS, "after the details dialog");
        // Save from the menu (as Ctrl+S): the save's refresh leaves no row
        // selected, the enabling pass greys Details and hands its focus on
        // in tab order.
        PostMenuCommand(main->Handle(), frame::kIdFileSave);
        return true;
    });
    script.Then([&] {
        if (::IsWindowEnabled(::GetDlgItem(main->Handle(), res::ID_DETAILS)))
            return false;
        expectFocus(frame::kIdAppExit, "after the save greyed Details");
        // A click on Save keeps the focus on Save.
        ::SetFocus(::GetDlgItem(main->Handle(), frame::kIdFileSave));
        PostClick(main->Handle(), frame::kIdFileSave);
        return true;
    });
    int ticks = 0;
    script.Then([&] {
        // Save was already the focus, so there is no change to wait for. Four tries pass first,
        // giving the posted click and the refresh after it time to move the focus wrongly.
        if (++ticks < 5)
            return false;
        expectFocus(frame::kIdFileSave, "after Save");
        PostClick(main->Handle(), frame::kIdAppExit);
        return true;
    });
    Run({longImage});
}

TEST_F(ProgramTest, TheStringEditorAsksBeforeCancelEscOrTheCloseBoxThrowEditsAway) {
    const std::string path = WriteDemo(folder.File("demo.fls"));
    OnMain([](HWND window) { PostMenuCommand(window, res::ID_TEXT_EDIT); });
    win32::StringEditorWindow* editor = nullptr;
    ports.onTextEditorShown = [&](win32::StringEditorWindow& window) { editor = &window; };
    // The question's box: a window of the editor's caption that is not the editor.
    auto question = [&editor]() -> HWND {
        // The editor and its question share one caption, so a search by caption alone could find
        // the editor. The walk over the top-level windows therefore leaves out the editor's handle
        // and asks for the class of a message box.
        for (HWND box = ::GetTopWindow(nullptr); box; box = ::GetWindow(box, GW_HWNDNEXT))
            if (box != editor->Handle() && ::IsWindowVisible(box) &&
                WindowText(box) == L"Edit texts" && ClassOf(box) == L"#32770")
                return box;
        return nullptr;
    };
    std::vector<std::wstring> asked;
    // Each way of cancelling, answered No; the last, the close box, Yes.
    const std::vector<std::function<void()>> cancels = {
        [&] { PostClick(editor->Handle(), IDCANCEL); },
        [&] {
            ::SetFocus(editor->List());
            ::PostMessageW(editor->List(), WM_KEYDOWN, VK_ESCAPE, 1);
        },
        [&] { ::PostMessageW(editor->Handle(), WM_CLOSE, 0, 0); },
    };
    script.Then([&] {
        if (!editor)
            return false;
        editor->SetCurrent(1, 0);
        const std::wstring text = L"Hello";
        EXPECT_TRUE(editor->BeginEdit(&text));
        EXPECT_TRUE(editor->CommitEdit());
        cancels[0]();
        return true;
    });
    // Queues one round for each way of cancelling. Rounds 0 and 1 answer No, wait for the box to
    // close and start the next way; round 2 answers Yes and has no follow-up. That makes three
    // questions in all.
    for (size_t i = 0; i < cancels.size(); ++i) {
        // The index is captured by value because the steps run after this loop has ended.
        script.Then([&, i] {
            HWND box = question();
            if (!box)
                return false;
            asked.push_back(BoxText(box));
            ExpectProgramIcon(box, "the editor's question");
            if (i == 0)
                Shot(box, "win32_string_editor_discard.png");
            PostClick(box, i + 1 < cancels.size() ? IDNO : IDYES);
            return true;
        });
        if (i + 1 < cancels.size())
            script.Then([&, i] {
                // Without this wait the next round could find the box just answered and take it
                // for the new question.
                if (question())
                    return false;
                // No: the editor stays, with its edit.
                EXPECT_TRUE(::IsWindowVisible(editor->Handle()));
                cancels[i + 1]();
                return true;
            });
    }
    OnMain([&](HWND window) {
        // Yes: the edit is gone, the image as it was.
        EXPECT_FALSE(static_cast<CKELDlg&>(main->GetDialog()).GetDocument()->IsModified());
        // With the edit discarded the image is unmodified, so no step is queued for a question on
        // leaving.
        PostClick(window, frame::kIdAppExit);
    });
    Run({path});
    // Three questions with the same text: the edit was still counted as one change after each No.
    EXPECT_EQ(asked, std::vector<std::wstring>(3, L"Discard 1 change?"));
}

// A table of plain texts in one column that takes every edit.
class PlainColumn : public frame::TextTable {
public:
    explicit PlainColumn(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    int RowCount() const override { return static_cast<int>(texts_.size()); }
    int ColumnCount() const override { return 1; }
    std::string ColumnHeading(int) const override { return "Language 1"; }
    std::string RowHeading(int row) const override { return std::to_string(row); }
    bool HasCell(int, int) const override { return true; }
    std::string CellText(int row, int) const override { return texts_[static_cast<size_t>(row)]; }
    base::Result CheckCellText(int, int, const std::string&) const override { return {}; }
    base::Result SetCellText(int row, int, const std::string& text) override {
        texts_[static_cast<size_t>(row)] = text;
        return {};
    }
    // Every row matches any filter, so row numbers in the editor stay equal to indexes in texts_.
    bool RowMatches(int, const std::string&) const override { return true; }
    bool CanUndo() const override { return false; }
    bool CanRedo() const override { return false; }
    Cell Undo() override { return {}; }
    Cell Redo() override { return {}; }

private:
    std::vector<std::string> texts_;
};

TEST(Win32StringEditorTest, ColumnsFitTheLongestTextsAtOpeningAndWidenForRowsShown) {
    // Narrow texts of many bytes; one far down of fewer bytes but much wider,
    // found only once it shows; one long text far down that the opening fits.
    std::vector<std::string> texts(3000, std::string(26, 'i'));
    // 20 bytes against 26 in the plain rows, so choosing the longest text by its bytes passes this
    // row over although it is drawn much wider.
    texts[2500] = std::string(20, 'W');
    // 46 bytes, the longest text of all, so the width at opening has to allow for it although row
    // 2000 is far out of view.
    texts[2000] = std::string(40, 'i') + std::string(6, 'M');
    PlainColumn table(texts);
    win32::Win32Ports ports(kTestKey);
    win32::StringEditorWindow editor(table, ports);
    ASSERT_TRUE(editor.Create(nullptr));
    HWND list = editor.List();
    // Measures with the list's own font, since the width in any other would not be comparable. The
    // old font is selected back before the device context is released.
    auto widthOf = [list](const std::string& text) {
        HDC dc = ::GetDC(list);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        const std::wstring wide = Widen(text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(list, dc);
        return static_cast<int>(size.cx);
    };
    auto column = [list] {
        // Column 1 of the list is the table's column 0; the row headings take the place before it.
        return static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    };
    EXPECT_GE(column(), widthOf(texts[2000]));
    const int opened = column();
    // If the fixed texts already fitted, the last check would pass without any widening, so the
    // test stops here in that case.
    ASSERT_LT(opened, widthOf(texts[2500])) << "a fixture for the widening: it must not fit yet";
    // Making the cell current scrolls its row into view, and that is what has to measure the text
    // and widen the column.
    editor.SetCurrent(2500, 0);
    EXPECT_GE(column(), widthOf(texts[2500])) << "a row brought into view widens its column";
    ::DestroyWindow(editor.Handle());
}

} // namespace
