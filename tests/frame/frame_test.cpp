// The framework pieces on their own: recent files, filters, command line,
// the template's failures, the Save As proposal and the focus rule.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "frame/application.h"
#include "frame/dialog.h"
#include "frame/doc_template.h"
#include "frame/file_dialog.h"
#include "frame/ids.h"
#include "frame/menu.h"
#include "frame/recent_files.h"
#include "support/fake_ports.h"
#include "support/test_files.h"

namespace {

TEST(RecentFileListTest, AddsToTheFrontMovesDuplicatesAndKeepsItsSize) {
    KEL_SKIP_ON_WINDOWS("POSIX path spellings (\"/a/5\"), made absolute with a drive there");
    // The last argument is the capacity. After /a/1, /a/2 and /a/3 the list reads 3, 2, 1; adding
    // /a/2 again gives 2, 3, 1; /a/4 pushes out 1, and /a/./5 is stored as /a/5 and pushes out 3.
    frame::RecentFileList list(frame::kIdFileMru1, "Recent File List", "File%d", 3);
    for (const char* p : {"/a/1", "/a/2", "/a/3", "/a/2", "/a/4", "/a/./5"})
        list.Add(p);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/a/5", "/a/4", "/a/2"}));
    list.Add("/a/4"); // byte for byte: "/A/4" would be another file
    list.Add("/A/4");
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/A/4", "/a/4", "/a/5"}));
}

TEST(RecentFileListTest, DisplayNamesAreShortenedToCharactersInEachPathStyle) {
    using frame::PathStyle;
    using L = frame::RecentFileList;
    // A list holding these paths as stored, not made absolute on this system.
    auto listOf = [](const std::string& path) {
        // ReadList finds the path under File1, the "File%d" pattern filled with 1, and makes it
        // entry 0. Going through Add would make it absolute by the rules of the running system and
        // spoil the rows of the other style.
        test::FakeSettings store;
        store.WriteString("s", "File1", path);
        L list(frame::kIdFileMru1, "s", "File%d", 8);
        list.ReadList(store);
        return list;
    };
    struct Case {
        PathStyle style;
        std::string path;
        std::string currentFolder;
        std::string shown;
    };
    // 25 characters in 30 bytes.
    const std::string tail = "m\xc3\xa9lodie/\xc3\xa9t\xc3\xa9/t\xc3\xa9l\xc3\xa9phone.fls";
    // This path has 29 characters in 34 bytes and must come back uncut. The row with "/aaaaaa/"
    // has 33 characters and is cut to "/.../" plus the tail, 30 characters in 35 bytes. A limit of
    // 30 counted in bytes would fail both rows.
    const std::string accents = "/aa/" + tail;
    for (const Case& c : std::vector<Case>{
             {PathStyle::posix, "/short/name.fls", "/elsewhere", "/short/name.fls"},
             {PathStyle::posix, "/home/someone/images/phones/n6150/name.fls", "/home",
              "/.../phones/n6150/name.fls"},
             {PathStyle::posix, "/home/a-very-long-file-name-that-never-fits.fls", "/",
              "a-very-long-file-name-that-never-fits.fls"},
             {PathStyle::posix, "/work/dir/x.fls", "/work/dir", "x.fls"},
             {PathStyle::posix, "/work/dir/x.fls", "/work/dir/", "x.fls"},
             {PathStyle::posix, "/work/dir/x.fls", "/work", "/work/dir/x.fls"},
             {PathStyle::posix, "/Work/dir/x.fls", "/work/dir", "/Work/dir/x.fls"},
             {PathStyle::posix, accents, "/", accents},
             {PathStyle::posix, "/aaaaaa/" + tail, "/", "/.../" + tail},
             {PathStyle::posix, "C:\\Phones\\demo.fls", "C:\\Phones", "C:\\Phones\\demo.fls"},
             // Windows: a drive, both separators, names without regard to case.
             {PathStyle::windows, "C:\\Phones\\demo.fls", "C:\\Phones", "demo.fls"},
             {PathStyle::windows, "C:\\Phones\\demo.fls", "c:/phones/", "demo.fls"},
             {PathStyle::windows, "C:\\demo.fls", "C:\\", "demo.fls"},
             {PathStyle::windows, "C:\\Phones\\demo.fls", "C:\\", "C:\\Phones\\demo.fls"},
             {PathStyle::windows, "C:\\Phones\\Old\\demo.fls", "C:\\Phones",
              "C:\\Phones\\Old\\demo.fls"},
             {PathStyle::windows, "C:\\Users\\someone\\Documents\\Phones\\n6150\\name.fls", "D:\\",
              "C:\\...\\Phones\\n6150\\name.fls"},
             {PathStyle::windows, "\\\\server\\share\\images\\phones\\n6150\\name.fls", "C:\\",
              "\\\\server\\share\\...\\name.fls"},
             {PathStyle::windows, "C:\\" + tail, "D:\\", "C:\\" + tail},
         }) {
        EXPECT_EQ(listOf(c.path).GetDisplayName(0, c.currentFolder, c.style), c.shown)
            << c.path << " in " << c.currentFolder;
    }
}

TEST(RecentFileListTest, TheMenuShowsAFileOfTheCurrentFolderByItsNameAlone) {
    // The system's own spelling of the current folder and of the entries
    // (on Windows a drive and '\\', names in any case).
    test::TempDir dir;
    // The current folder belongs to the whole process. It is kept here and put back before the
    // first ASSERT, which could leave the test early, and before dir is destroyed.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    frame::RecentFileList list(frame::kIdFileMru1, "s", "File%d", 8);
    // A bare name is made absolute against the current folder, so the change of folder has to come
    // first. The ampersand is there for the menu text, where it is doubled so that it does not
    // mark an access key.
    list.Add("t\xc3\xa9l\xc3\xa9 & co.fls");
    list.Add(dir.File("other/x.fls"));
    if (test::kWindows) {
        // Windows names the same file in any case: it moves, and stays one.
        list.Add(base::MakeAbsolute("T\xc3\xa9L\xc3\xa9 & CO.fls"));
        list.Add(dir.File("OTHER/X.FLS"));
    }
    frame::Menu menu;
    // This item is the placeholder that UpdateMenu replaces by the entries: one item before the
    // call, two after it.
    menu.AppendItem("Recent File", frame::kIdFileMru1);
    frame::CommandState state = frame::CommandState::ForMenu(menu, 0);
    list.UpdateMenu(state);
    std::filesystem::current_path(before);
    ASSERT_EQ(menu.GetItemCount(), 2);
    // The file of another folder shows with its folder.
    EXPECT_EQ(menu.ItemAt(0).text, "&1 " + frame::RecentFileList::AbbreviatePath(list[0], 30));
    EXPECT_NE(base::FolderOf(list[0]), "");
    EXPECT_EQ(menu.ItemAt(1).text, test::kWindows ? "&2 T\xc3\xa9L\xc3\xa9 && CO.fls"
                                                  : "&2 t\xc3\xa9l\xc3\xa9 && co.fls");
}

TEST(RecentFileListTest, AListOfNoEntriesKeepsNoneAndShowsItsPlaceholderOnceDisabled) {
    frame::RecentFileList list(frame::kIdFileMru1, "s", "File%d", 0);
    list.Add("/x/a.fls");
    EXPECT_EQ(list.GetCount(), 0);
    frame::Menu menu;
    menu.AppendItem("Recent File", frame::kIdFileMru1);
    // A neighbour behind the placeholder shows whether a pass removes or adds one item too many,
    // since the count has to stay 2.
    menu.AppendItem("Exit", frame::kIdAppExit);
    // Each pass of the enabling rule takes the placeholder out before it puts it back.
    for (int pass = 0; pass < 2; ++pass) {
        frame::CommandState state = frame::CommandState::ForMenu(menu, 0);
        list.UpdateMenu(state);
        ASSERT_EQ(menu.GetItemCount(), 2);
        EXPECT_EQ(menu.ItemAt(0).text, "Recent File");
        EXPECT_FALSE(menu.ItemAt(0).enabled);
    }
}

TEST(FilterTextTest, SplitsPairsUpToTheClosingBars) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A text is a run of label|pattern| pairs, and a semicolon does not split a pattern. In the
    // third text the bars after "*.fls" give an empty label and an empty pattern, which end the
    // list before Left. In the fourth, Half has no pattern and is dropped.
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"Flash files (*.fls)|*.fls|All files (*.*)|*.*||",
         {{"Flash files (*.fls)", "*.fls"}, {"All files (*.*)", "*.*"}}},
        {"Text (*.txt)|*.txt|PO (*.po;*.pot)|*.po;*.pot|All|*||",
         {{"Text (*.txt)", "*.txt"}, {"PO (*.po;*.pot)", "*.po;*.pot"}, {"All", "*"}}},
        // An empty pair closes the list; without one, the last whole pair
        // is the last filter.
        {"Flash|*.fls|||Left|*.over||", {{"Flash", "*.fls"}}},
        {"Flash|*.fls|Half", {{"Flash", "*.fls"}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Pairs got;
        for (const frame::FileFilter& filter : frame::ParseFilterText(text))
            got.emplace_back(filter.label, filter.pattern);
        EXPECT_EQ(got, expected);
    }
}

TEST(CommandLineTest, SwitchesBeginWithADashAndSlashBeginsAPath) {
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    // The first argument that is no switch becomes the file, so "second" has no effect. "--" ends
    // the switches and lets "-dash.fls" through as a name, while a lone "-" is skipped like a
    // switch.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"-v", "/abs/p.fls", "second"}, "/abs/p.fls"},
        {{"--", "-dash.fls"}, "-dash.fls"},
        {{"-", "rel.fls"}, "rel.fls"},
    };
    for (const Case& c : cases) {
        frame::CommandLineInfo info = frame::ParseCommandLine(c.args);
        EXPECT_EQ(info.fileName, c.file);
        EXPECT_EQ(info.shellCommand == frame::CommandLineInfo::ShellCommand::fileOpen,
                  !c.file.empty());
    }
}

TEST(OpenPathTest, QuotesAroundAPathAreDropped) {
    KEL_SKIP_ON_WINDOWS("POSIX path spellings");
    EXPECT_EQ(frame::DocManager::NormalizeOpenPath("\"/a/b c.fls\""), "/a/b c.fls");
    EXPECT_EQ(frame::DocManager::NormalizeOpenPath("/a/it\"s.fls"), "/a/it\"s.fls");
}

// Opening fails and saving succeeds without touching the disk, so the template and DoSave can be
// tested without real files.
class NullDocument : public frame::Document {
public:
    base::Result OnOpenDocument(const std::string&) override {
        return base::Result::Failure("not an image");
    }
    base::Result OnSaveDocument(const std::string& path) override {
        saved = path;
        return {};
    }
    std::string saved;
};

TEST(TemplateTest, ADocumentThatCannotBeCreatedIsReported) {
    test::FakePorts fake;
    frame::Application app(fake, "App");
    // The factory returns an empty pointer, so OpenDocumentFile has to check it before using the
    // document.
    frame::SingleDocTemplate t(128, "\n\nx\nF (*.f)\n.f",
                               [] { return std::unique_ptr<frame::Document>(); });
    fake.ExpectMessage("Failed to create empty document.", frame::MessageIcon::warning,
                       frame::MessageButtons::ok);
    EXPECT_EQ(t.OpenDocumentFile(std::nullopt), nullptr);
}

TEST(TemplateTest, SaveAsProposesTheTitleCutBeforeTheFirstOddCharacter) {
    test::FakePorts fake;
    frame::Application app(fake, "App");
    app.AddDocTemplate(std::make_unique<frame::SingleDocTemplate>(
        128, "\n\nx\nF (*.f)\n.f", [] { return std::make_unique<NullDocument>(); }));
    // NullDocument refuses to open any path, so a non-null result also shows that nullopt makes a
    // new document without going through OnOpenDocument.
    frame::Document* doc = app.GetDocManager()->GetFirstTemplate()->OpenDocumentFile(std::nullopt);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    // The space is the first odd character, so the proposal keeps "my" and adds the template's
    // ".f"; the "#" no longer matters.
    doc->SetTitle("my image#2");
    fake.ExpectFileDialog("/tmp/chosen.f");
    // An empty path makes DoSave ask through the file dialog, whose answer has to be queued before
    // the call. After the save the title follows the chosen file name.
    EXPECT_TRUE(doc->DoSave(""));
    EXPECT_EQ(fake.fileDialogs.back().fileName, "my.f");
    EXPECT_EQ(fake.fileDialogs.back().defaultExtension, "f");
    EXPECT_EQ(static_cast<NullDocument*>(doc)->saved, "/tmp/chosen.f");
    EXPECT_EQ(doc->GetTitle(), "chosen.f");
}

TEST(CommandStateTest, DisablingTheFocusedControlMovesTheFocusOnFirst) {
    // The next focus is looked for in the order of this list. After 10 come a label without a tab
    // stop and an edit field that has one but is hidden, so button 13 is the first that can take
    // the focus.
    frame::DialogResource r{
        1,
        100,
        100,
        "",
        "",
        8,
        0,
        0,
        {{10, frame::ControlKind::edit, "", 0, 0, 1, 1, frame::kTabStop},
         {11, frame::ControlKind::label, "", 0, 0, 1, 1, 0},
         {12, frame::ControlKind::edit, "", 0, 0, 1, 1, frame::kTabStop | frame::kHidden},
         {13, frame::ControlKind::pushButton, "", 0, 0, 1, 1, frame::kTabStop}}};
    frame::Dialog d(r);
    d.SetFocus(10);
    frame::CommandState s = frame::CommandState::ForControl(d, *d.GetDlgItem(10));
    s.Enable(false);
    EXPECT_EQ(d.GetFocusId(), 13); // the label and the hidden field are passed over
    EXPECT_FALSE(d.GetDlgItem(10)->IsEnabled());
    // A state made by ForTest is given no menu or control; it keeps what Enable was told and
    // whether it was called, for the caller to read back.
    frame::CommandState test = frame::CommandState::ForTest(5);
    test.Enable(false);
    EXPECT_FALSE(test.IsEnabled());
    EXPECT_TRUE(test.IsEnableChanged());
}

// Enter and Esc as every face hands them to a dialog after its accelerators.
TEST(DialogKeysTest, EnterPressesTheFocusedOrDefaultButtonAndEscCancels) {
    // Button 21 is marked as the default and 20 is not, so the id that Enter returns tells whether
    // the focus or the default decided.
    frame::DialogResource r{
        1,
        100,
        100,
        "",
        "",
        8,
        0,
        0,
        {{10, frame::ControlKind::edit, "", 0, 0, 1, 1, frame::kTabStop},
         {20, frame::ControlKind::pushButton, "", 0, 0, 1, 1, frame::kTabStop},
         {21, frame::ControlKind::pushButton, "", 0, 0, 1, 1, frame::kDefaultButton}}};
    frame::Dialog d(r);
    const frame::Control* edit = d.GetDlgItem(10);
    const frame::Control* button = d.GetDlgItem(20);
    auto key = [](int code, bool ctrl = false, bool alt = false) {
        frame::KeyPress press;
        press.key = code;
        press.ctrl = ctrl;
        press.alt = alt;
        return press;
    };
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyReturn), button), 20);
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyReturn), edit), 21);
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyReturn), nullptr), 21);
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyEscape), button), frame::kIdCancel);
    // A result of 0 means that the key gives no command: Enter with Ctrl and Escape with Alt do
    // not count as the plain keys.
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyReturn, true), edit), 0);
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyEscape, false, true), edit), 0);
    EXPECT_EQ(d.KeyCommand(key('A'), edit), 0);
    // A default button that is disabled or hidden gives way to OK.
    d.GetDlgItem(21)->Enable(false);
    // The same call gave 21 above. Button 20 does not step in for the disabled default, because it
    // is neither focused nor marked.
    EXPECT_EQ(d.KeyCommand(key(frame::kKeyReturn), edit), frame::kIdOk);
}

} // namespace
