// Start-up, document management, the main window's idle pass, enabling and closing.

#include "shell_fixture.h"

#include "app/window_texts.h"
#include "base/path.h"

namespace shell_test {
namespace {

using frame::KeyPress;

// Joins the four cells and the item data of a row with bars, in the same layout that the fake's
// Rows returns, so the two lists can be compared directly. The texts come from ComputeWindowTexts,
// so a match shows that the list control holds what was computed for this document; it says
// nothing about whether the computed texts are right.
std::vector<std::string> ExpectedRows(const CkelNokiaFlash* doc) {
    std::vector<std::string> rows;
    for (const auto& r : ComputeWindowTexts(doc).rows)
        rows.push_back(r.cells[0] + "|" + r.cells[1] + "|" + r.cells[2] + "|" + r.cells[3] + "|" +
                       std::to_string(r.itemData));
    return rows;
}

// The checks before fake.Idle and those after it look at two different moments: the window as it
// was created, and the window once the idle pass has looked at the document. Moving the Idle call
// up would make the first group fail.
TEST_F(ShellTest, StartWithoutArgumentGivesAnUntitledDocumentAndFocusOnOpen) {
    Run({}, [&](CKELDlg& d) {
        EXPECT_EQ(Caption(d), kAppName); // before the first idle pass
        // The focus starts on the chunk list and is moved to Open by the idle pass, because there
        // is no image to list.
        EXPECT_EQ(d.GetFocusId(), res::IDC_CHUNKS);
        ASSERT_NE(Doc(), nullptr);
        EXPECT_FALSE(Doc()->IsModified());
        fake.Idle(d);
        EXPECT_EQ(Caption(d), "Nokia KEL Manager Beta 0.91 - [Untitled]");
        EXPECT_EQ(d.GetFocusId(), frame::kIdFileOpen);
        EXPECT_TRUE(fake.Rows(d, res::IDC_CHUNKS).empty());
        Exit(d);
    });
    // Starting without a path must not be treated as a failed open, so no message may have
    // appeared during the whole run.
    EXPECT_TRUE(fake.messages.empty());
}

// The document is already loaded when the session starts, but the list is still empty: filling the
// controls is the work of the idle pass.
TEST_F(ShellTest, StartWithImageFillsTheWindowOnTheFirstIdlePass) {
    const std::string path = Typical();
    Run({path}, [&](CKELDlg& d) {
        EXPECT_TRUE(fake.Rows(d, res::IDC_CHUNKS).empty());
        fake.Idle(d);
        EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS), ExpectedRows(Doc()));
        EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS).size(), 5u); // MCU, KEL, TEXT, ABCD, end
        EXPECT_EQ(fake.Text(d, res::IDC_PATH), path);
        EXPECT_EQ(fake.Text(d, res::IDC_VERSION), Doc()->GetHeaderLine(0));
        EXPECT_EQ(fake.Text(d, res::IDC_PACKAGE), Doc()->GetPackage());
        // With an image loaded the focus stays on the list, whereas the untitled start moves it to
        // Open.
        EXPECT_EQ(d.GetFocusId(), res::IDC_CHUNKS);
        EXPECT_EQ(Caption(d), "Nokia KEL Manager Beta 0.91 - [p.fls]");
        frame::ListControl* list = d.GetListControl(res::IDC_CHUNKS);
        ASSERT_EQ(list->GetColumnCount(), 4);
        EXPECT_EQ(list->GetColumn(0).heading, "Chunk");
        EXPECT_EQ(list->GetColumn(0).align, frame::TextAlign::left);
        EXPECT_EQ(list->GetColumn(3).align, frame::TextAlign::right);
        EXPECT_EQ(list->GetColumn(3).width, 110);
        Exit(d);
    });
    // Read after Run has returned, because the exit step is what writes the recent list to the
    // settings.
    EXPECT_EQ(fake.settings.sections["Recent File List"]["File1"], path);
}

// The load happens during start-up, before the session runs, so its message has to be expected
// before Run is called. The failure does not end the program: the window still opens, on a
// document with no path.
TEST_F(ShellTest, StartWithAPathThatDoesNotLoadLeavesAnUnmodifiedUntitledDocument) {
    const std::string path = WriteImage("bad.fls", test::ToBytes("not an image at all"));
    // The message names the file and the reason.
    fake.ExpectMessage("Failed to open document.\n" + path +
                           "\nfile too short for a KEL header and tail",
                       MessageIcon::warning, MessageButtons::ok);
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        ASSERT_NE(Doc(), nullptr);
        EXPECT_FALSE(Doc()->IsModified());
        EXPECT_EQ(Doc()->GetTitle(), "Untitled");
        EXPECT_EQ(Doc()->GetPathName(), "");
        Exit(d); // asks nothing
    });
    // The index operator creates an empty section if there is none, so this passes both when no
    // section was written and when an empty one was.
    EXPECT_TRUE(fake.settings.sections["Recent File List"].empty());
}

// The file's own name begins with a dash, but the argument is the full path with the directory in
// front, so it does not look like a switch. Both dashed arguments are skipped, the path is taken,
// and the argument after it has no effect.
TEST_F(ShellTest, SwitchesAreNeverTakenAsTheFile) {
    const std::string path = Typical("-odd.fls");
    Run({"-x", "--", path, "ignored"}, [&](CKELDlg& d) {
        EXPECT_EQ(Doc()->GetPathName(), path);
        Exit(d);
    });
}

// The enabling rules over the states, for every menu command and every control.
TEST_F(ShellTest, EnablingRulesOverTheStates) {
    // The order here fixes the meaning of the expected strings: digit i of the first group belongs
    // to menuIds[i]. For example, the image without MCU has zeros at digits 8 and 9, which are
    // 32775 and 32779. Adding or moving an id means changing the strings of all the cases.
    const std::vector<int> menuIds = {57600, 57601, 57602, 57603, 57604, 57665, 1011,  32775, 32779,
                                      32776, 1009,  1010,  32777, 32778, 32781, 32780, 32772};
    // The second group of digits follows this list. 1001000 therefore means that 57601 and 57665
    // are enabled and the other five are not. The third digit, for 1013, is 0 in all the cases
    // because none of them selects a row.
    const std::vector<int> controlIds = {57601, 57603, 1013, 57665, 1010, 1009, 1011};
    // Builds one string of seventeen menu digits, a blank and seven control digits. Each command's
    // menu is opened before its flag is read, so the flag is the one a user would see at that
    // moment.
    auto states = [&](CKELDlg& d) {
        std::string s;
        for (int id : menuIds) {
            fake.OpenMenu(d, id);
            s += d.GetMenu()->FindCommand(id)->enabled ? '1' : '0';
        }
        s += ' ';
        for (int id : controlIds)
            s += fake.Enabled(d, id) ? '1' : '0';
        return s;
    };
    // The flag mcu matters only when image is true; without an image the program starts with no
    // argument. A null setup leaves the state as start-up made it.
    struct Case {
        const char* name;
        bool image;
        bool mcu;
        std::function<void(CKELDlg&)> setup;
        const char* expected;
    };
    // No document and empty document are different states: the first is reached by closing a
    // loaded image, the second by starting without a path. They differ in the third menu digit,
    // 57602, which has nothing to close in the first.
    const std::vector<Case> cases = {
        {"no document", true, true, [&](CKELDlg& d) { fake.ChooseMenu(d, frame::kIdFileClose); },
         "11000100000000001 1001000"},
        {"empty document", false, false, nullptr, "11100100000000001 1001000"},
        {"image with MCU", true, true, nullptr, "11111111111111111 1101111"},
        {"image without MCU", true, false, nullptr, "11111110011111111 1101111"},
        {"MCU but no chunks", true, true, [&](CKELDlg&) { Doc()->ClearChunks(); },
         "11100101100000001 1001000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        if (c.image) {
            test::ImageBuilder b = test::TypicalImage();
            // The typical image comes with an MCU part, so the case without one has to remove it
            // before the image is built.
            if (!c.mcu)
                b.Mcu(0);
            args.push_back(WriteImage(std::string(c.name) + ".fls", b.Build()));
        }
        Run(args, [&](CKELDlg& d) {
            // The first pass finishes start-up, so that setup acts on a settled window. The second
            // is needed because a setup such as ClearChunks changes the document directly, without
            // a command that would update the controls.
            fake.Idle(d);
            if (c.setup)
                c.setup(d);
            fake.Idle(d);
            EXPECT_EQ(states(d), c.expected);
            // The pop-up entries themselves stay enabled.
            frame::Menu* tools = d.GetMenu()->GetSubMenu(1);
            for (int i = 0; i < tools->GetItemCount(); ++i) {
                // GetSubMenu gives a menu only for pop-up entries; plain commands and separators
                // are passed over here.
                if (tools->GetSubMenu(i)) {
                    EXPECT_TRUE(tools->ItemAt(i).enabled);
                }
            }
            // Doc() is null in the case that closed the document. In the others the mark is
            // cleared so that Exit cannot meet a save prompt, for which no answer has been queued.
            if (Doc())
                Doc()->SetModifiedFlag(false);
            Exit(d);
        });
    }
}

// The last LDB chunk has a trailing blank in its name and must not count as LDB: the kinds are
// matched on the exact name.
TEST_F(ShellTest, DetailsIsEnabledOnlyForTheFourKindsByTheLowestSelectedRow) {
    const std::string path = WriteImage("k.fls", test::ImageBuilder()
                                                     .Mcu(65536)
                                                     .Chunk("TONE", "1", test::Bytes(8, 0))
                                                     .Chunk("TEXT", "1", test::Bytes(8, 0))
                                                     .Chunk("LDB", "1", test::Bytes(8, 0))
                                                     .Chunk("PLMN", "1", test::Bytes(8, 0))
                                                     .Chunk("LDB ", "1", test::Bytes(8, 0))
                                                     .Chunk("ABCD", "1", test::Bytes(8, 0))
                                                     .End()
                                                     .Build());
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        // Six chunks were added; the MCU, KEL and end rows make it nine. The loop below relies on
        // that number.
        ASSERT_EQ(fake.Rows(d, res::IDC_CHUNKS).size(), 9u);
        std::string enabled;
        for (int row = 0; row < 9; ++row) {
            fake.SelectRows(d, res::IDC_CHUNKS, {row});
            enabled += fake.Enabled(d, res::ID_DETAILS) ? '1' : '0';
        }
        EXPECT_EQ(enabled, "001111000"); // MCU, KEL, TONE, TEXT, LDB, PLMN, "LDB ", ABCD, end
        // Row 7 is ABCD and row 3 is TEXT. The lowest row decides, whatever the order of
        // selecting, so Details is enabled. In the next selection row 1, KEL, is the lowest, and
        // the TEXT row beside it does not help.
        fake.SelectRows(d, res::IDC_CHUNKS, {7, 3});
        EXPECT_TRUE(fake.Enabled(d, res::ID_DETAILS));
        fake.SelectRows(d, res::IDC_CHUNKS, {1, 3});
        EXPECT_FALSE(fake.Enabled(d, res::ID_DETAILS));
        Exit(d);
    });
}

// The status line follows each selection report without a further idle pass. Row 2 is the TEXT
// chunk and shows its version, row 0 is the MCU and has none, so the line must be emptied and not
// keep the old text.
TEST_F(ShellTest, SelectionShowsTheChunkVersionInTheStatusLine) {
    Run({Typical()}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.SelectRows(d, res::IDC_CHUNKS, {2});
        EXPECT_EQ(fake.Text(d, res::IDC_STATUS), "v1.0");
        fake.SelectRows(d, res::IDC_CHUNKS, {0});
        EXPECT_EQ(fake.Text(d, res::IDC_STATUS), "");
        fake.SelectRows(d, res::IDC_CHUNKS, {0, 3});
        EXPECT_EQ(fake.Text(d, res::IDC_STATUS), "1"); // the row reported last
        Exit(d);
    });
}

TEST_F(ShellTest, IdlePassRebuildsOnlyOnTheRefreshFlagAndWritesTheCaptionOnlyOnChange) {
    Run({Typical()}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.SelectRows(d, res::IDC_CHUNKS, {2});
        // The counters are taken after the selection, so what start-up and selecting wrote is not
        // counted. Two passes follow, to show that repeated idling also changes nothing.
        const int changes = fake.listChanges[res::IDD_KEL_DIALOG];
        const int captions = fake.captionWrites[res::IDD_KEL_DIALOG];
        fake.Idle(d);
        fake.Idle(d);
        EXPECT_EQ(fake.listChanges[res::IDD_KEL_DIALOG], changes);
        EXPECT_EQ(fake.captionWrites[res::IDD_KEL_DIALOG], captions);
        // A needless rebuild would also lose the user's selection, so the selected row is a second
        // witness that the list was left alone.
        EXPECT_EQ(d.GetFirstSelectedRow(), 2);
        Doc()->SetRefreshPending(true);
        fake.Idle(d);
        EXPECT_GT(fake.listChanges[res::IDD_KEL_DIALOG], changes);
        EXPECT_EQ(d.GetFirstSelectedRow(), -1); // rebuilt, nothing selected
        Exit(d);
    });
}

// No Idle call stands between the Close command and the checks, so the idle pass must already have
// run as part of ChooseMenu.
TEST_F(ShellTest, CloseEmptiesTheWindowAndTheCaptionOnTheNextIdlePass) {
    Run({Typical()}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.SelectRows(d, res::IDC_CHUNKS, {2});
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileClose));
        EXPECT_EQ(Doc(), nullptr);
        EXPECT_TRUE(fake.Rows(d, res::IDC_CHUNKS).empty());
        for (int id : {res::IDC_PATH, res::IDC_MODEL, res::IDC_DATE, res::IDC_VERSION,
                       res::IDC_PACKAGE, res::IDC_STATUS})
            EXPECT_EQ(fake.Text(d, id), "");
        EXPECT_EQ(Caption(d), kAppName);
        // Ctrl+S does nothing without a document; New makes an empty one.
        fake.Key(d, KeyPress{'S', true});
        fake.Key(d, KeyPress{'N', true});
        ASSERT_NE(Doc(), nullptr);
        EXPECT_EQ(Caption(d), "Nokia KEL Manager Beta 0.91 - [Untitled]");
        Exit(d);
    });
}

TEST_F(ShellTest, OpeningThePathAlreadyOpenDoesNothing) {
    const std::string path = Typical();
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        CkelNokiaFlash* before = Doc();
        // The mark makes a reload visible even if the same document object were used again: it
        // would either bring up a save prompt or lose the mark. The pointer comparison alone would
        // not show that.
        before->SetModifiedFlag(true);
        fake.Drop(d, {path});
        // The same file spelled with an extra dot directory. The paths have to be compared by the
        // file they name, not as plain text.
        fake.ExpectFileDialog(dir.Path() + "/./p.fls");
        fake.Key(d, KeyPress{'O', true});
        EXPECT_EQ(Doc(), before);
        EXPECT_TRUE(Doc()->IsModified());
        ExitDiscarding(d, "p.fls");
    });
}

TEST_F(ShellTest, CancellingTheSavePromptOfNewOrOpenKeepsTheImageAndItsMark) {
    const std::string path = Typical();
    const std::string other = Typical("q.fls");
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        Doc()->SetModifiedFlag(true);
        const auto rows = fake.Rows(d, res::IDC_CHUNKS);
        fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                           MessageButtons::yesNoCancel, MessageResult::cancel);
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileNew));
        // The file dialog is recorded although the prompt is then cancelled, so Open asks for the
        // file first and for the changes afterwards. Choosing a file must not touch the current
        // image until the prompt has been answered.
        fake.ExpectFileDialog(other);
        fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                           MessageButtons::yesNoCancel, MessageResult::cancel);
        fake.Click(d, frame::kIdFileOpen);
        EXPECT_EQ(Doc()->GetPathName(), path);
        EXPECT_TRUE(Doc()->IsModified());
        EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS), rows);
        // The open prompt of the File commands.
        const frame::FileDialogRequest& open = fake.fileDialogs.back();
        EXPECT_TRUE(open.open);
        EXPECT_EQ(open.caption.value_or("?"), "Open");
        EXPECT_EQ(
            open.filter,
            "Flash / Exploded file (*.fls; *.Exploded)|*.fls;*.Exploded|All Files (*.*)|*.*||");
        EXPECT_TRUE(open.flags & frame::kFileMustExist);
        // No discards and opens the other image.
        fake.ExpectFileDialog(other);
        fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                           MessageButtons::yesNoCancel, MessageResult::no);
        // After No the mark goes with the old image. The new document is unmodified, which is why
        // the plain Exit at the end meets no prompt.
        fake.Click(d, frame::kIdFileOpen);
        EXPECT_EQ(Doc()->GetPathName(), other);
        EXPECT_EQ(fake.Text(d, res::IDC_PATH), other);
        Exit(d);
    });
}

TEST_F(ShellTest, SaveWritesToThePathAndSaveAsProposesIt) {
    const std::string path = Typical();
    const std::string copy = dir.File("copy.fls");
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        Doc()->SetModifiedFlag(true);
        // No file dialog is expected here: a document that has a path, and whose file exists, is
        // written straight back to it.
        fake.Key(d, KeyPress{'S', true});
        EXPECT_FALSE(Doc()->IsModified());
        // A depth of zero means that each start of the wait cursor during the save was matched by
        // its end.
        EXPECT_EQ(fake.waitCursorDepth, 0);

        fake.ExpectFileDialog(copy);
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileSaveAs));
        const frame::FileDialogRequest& save = fake.fileDialogs.back();
        EXPECT_FALSE(save.open);
        EXPECT_EQ(save.fileName, path);
        EXPECT_EQ(save.caption.value_or("?"), "Save As");
        EXPECT_EQ(save.defaultExtension, "FLS");
        EXPECT_EQ(save.filter, "Flash file (*.fls)|*.fls|All Files (*.*)|*.*||");
        // Masks out the three flags of interest and requires all of them; other flags may be set
        // without failing the test.
        EXPECT_EQ(save.flags &
                      (frame::kOverwritePrompt | frame::kPathMustExist | frame::kHideReadOnly),
                  frame::kOverwritePrompt | frame::kPathMustExist | frame::kHideReadOnly);
        EXPECT_EQ(Doc()->GetPathName(), copy);
        EXPECT_EQ(Caption(d), "Nokia KEL Manager Beta 0.91 - [copy.fls]");
        EXPECT_EQ(test::ReadFile(copy), test::ReadFile(path));
        Exit(d);
    });
    // Save As makes the copy the newest entry and moves the original path down to second place.
    EXPECT_EQ(fake.settings.sections["Recent File List"]["File1"], copy);
    EXPECT_EQ(fake.settings.sections["Recent File List"]["File2"], path);
}

TEST_F(ShellTest, ASaveThatFailsKeepsTheWindowOpen) {
    const std::string path = Typical();
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        Doc()->SetModifiedFlag(true);
        // The removal makes the save under the old path impossible while the document itself stays
        // loaded and marked.
        base::RemoveFile(path);
        // Yes finds no file to save over, so Save As asks; cancelling it keeps the window.
        fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                           MessageButtons::yesNoCancel, MessageResult::yes);
        fake.ExpectFileDialogCancel();
        fake.Click(d, frame::kIdAppExit);
        // A cancelled Save As counts as a failed save, so the close must be given up as well;
        // otherwise the changes would be lost.
        EXPECT_FALSE(d.IsEnded());
        EXPECT_TRUE(Doc()->IsModified());
        ExitDiscarding(d, "p.fls");
    });
}

TEST_F(ShellTest, EveryWayOfClosingPassesTheCloseCheck) {
    struct Way {
        const char* name;
        std::function<void(test::FakePorts&, CKELDlg&)> close;
    };
    const std::vector<Way> ways = {
        {"Exit button", [](test::FakePorts& f, CKELDlg& d) { f.Click(d, frame::kIdAppExit); }},
        {"Exit menu", [](test::FakePorts& f, CKELDlg& d) { f.ChooseMenu(d, frame::kIdAppExit); }},
        {"Esc", [](test::FakePorts& f, CKELDlg& d) { f.Key(d, KeyPress{frame::kKeyEscape}); }},
        {"close box", [](test::FakePorts& f, CKELDlg& d) { f.CloseBox(d); }},
        {"system Close", [](test::FakePorts& f, CKELDlg& d) { f.SysCommand(d, frame::kScClose); }},
        {"cancel",
         [](test::FakePorts& f, CKELDlg& d) {
             // This calls the dialog directly and not through a helper of the fake, so it has to
             // run the idle pass itself.
             d.OnCommand(frame::kIdCancel);
             f.Idle(d);
         }},
        {"Enter on the list",
         [](test::FakePorts& f, CKELDlg& d) { f.Key(d, KeyPress{frame::kKeyReturn}); }},
    };
    const std::string path = Typical();
    // Each way gets a program of its own, but the fake is shared by the runs, so an answer queued
    // for one way must be used up before the next begins.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Run({path}, [&](CKELDlg& d) {
            fake.Idle(d);
            Doc()->SetModifiedFlag(true);
            fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                               MessageButtons::yesNoCancel, MessageResult::cancel);
            way.close(fake, d);
            EXPECT_FALSE(d.IsEnded());
            EXPECT_TRUE(d.IsWindowVisible());
            fake.ExpectMessage("Save changes to p.fls?", MessageIcon::warning,
                               MessageButtons::yesNoCancel, MessageResult::no);
            // The same way is tried twice: Cancel must leave the window open and usable, and the
            // second attempt with No must then end it.
            way.close(fake, d);
            EXPECT_TRUE(d.IsEnded());
            EXPECT_FALSE(d.IsWindowVisible());
            EXPECT_EQ(Doc(), nullptr); // closed and destroyed
        });
    }
}

TEST_F(ShellTest, DroppingFilesOpensOnlyTheFirst) {
    const std::string first = Typical("a.fls");
    const std::string second = Typical("b.fls");
    Run({}, [&](CKELDlg& d) {
        fake.Idle(d);
        // The other two paths must not be tried at all: the missing one would bring up a failure
        // message that is not expected here.
        fake.Drop(d, {first, second, dir.File("missing")});
        EXPECT_EQ(Doc()->GetPathName(), first);
        EXPECT_EQ(fake.Text(d, res::IDC_PATH), first); // redrawn by the idle pass
        Exit(d);
    });
}

TEST_F(ShellTest, RecentFileListHoldsEightMostRecentFirstAndLosesAnEntryThatFailsToOpen) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 8; ++i)
        paths.push_back(Typical("r" + std::to_string(i) + ".fls"));
    const std::string bad = WriteImage("bad.fls", test::ToBytes("garbage"));
    // The keys count from 1 and the loop from 0, so i == 2 puts the bad file under File3. The path
    // r3.fls is therefore never in the list.
    for (int i = 0; i < 8; ++i)
        fake.settings.sections["Recent File List"]["File" + std::to_string(i + 1)] =
            i == 2 ? bad : paths[static_cast<size_t>(i)];
    const std::string ninth = Typical("ninth.fls");
    Run({}, [&](CKELDlg& d) {
        fake.Idle(d);
        std::vector<std::string> items = fake.OpenMenu(d, frame::kIdFileMru1);
        // Nine fixed items, separators included, plus eight recent entries. The entries start at
        // index 7, so the eighth is at 14.
        ASSERT_EQ(items.size(), 17u);
        EXPECT_EQ(items[7], "&1 " + frame::RecentFileList::AbbreviatePath(paths[0], 30) + "=1");
        EXPECT_EQ(items[14], "&8 " + frame::RecentFileList::AbbreviatePath(paths[7], 30) + "=1");
        // The third entry fails: it goes, the others keep their order.
        fake.ExpectMessagePrefix("Failed to open document.\n", "", MessageIcon::warning);
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileMru1 + 2));
        EXPECT_EQ(app->GetRecentFileList()->Entries(),
                  (std::vector<std::string>{paths[0], paths[1], paths[3], paths[4], paths[5],
                                            paths[6], paths[7]}));
        EXPECT_EQ(fake.OpenMenu(d, frame::kIdFileMru1).size(), 16u); // one item fewer
        // Choosing an entry moves it to the front.
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileMru1 + 3));
        EXPECT_EQ(Doc()->GetPathName(), paths[4]);
        fake.Drop(d, {ninth});
        fake.ExpectMessagePrefix("Failed to open document.\n", "", MessageIcon::warning);
        fake.Drop(d, {bad});
        Exit(d);
    });
    // After r5 moved to the front the list had seven entries, and ninth.fls makes eight again. The
    // last drop of the bad file must neither add it nor disturb the order.
    std::map<std::string, std::string> expected = {
        {"File1", ninth},    {"File2", paths[4]}, {"File3", paths[0]}, {"File4", paths[1]},
        {"File5", paths[3]}, {"File6", paths[5]}, {"File7", paths[6]}, {"File8", paths[7]},
    };
    // The exit step cleared the section and wrote it afresh.
    EXPECT_EQ(fake.settings.sections["Recent File List"], expected);
}

TEST_F(ShellTest, AnEmptyRecentFileListShowsTheDisabledPlaceholder) {
    Run({}, [&](CKELDlg& d) {
        fake.Idle(d);
        // Each item reads as its text, then an equals sign and 1 or 0 for enabled; separators are
        // a single dash. Both save commands are 0 because the untitled document holds no image.
        std::vector<std::string> items = fake.OpenMenu(d, frame::kIdFileMru1);
        EXPECT_EQ(items, (std::vector<std::string>{"&New...\tCtrl+N=1", "&Open Flash...\tCtrl+O=1",
                                                   "&Close=1", "-", "&Save Flash\tCtrl+S=0",
                                                   "Save Flash &As...=0", "-", "Recent File=0", "-",
                                                   "E&xit=1"}));
        Exit(d);
    });
}

TEST_F(ShellTest, AnExplodedOpenIsMarkedModifiedAndBearsTheImagePath) {
    const std::string path = Typical();
    std::string description;
    {
        // The image is exploded in a scope of its own, so this host and document are gone before
        // the program starts. Explode hands back in description the path that the session then
        // opens.
        test::RecordingHost host;
        CkelNokiaFlash doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        ASSERT_TRUE(doc.Explode(dir.File("parts.fls"), description));
    }
    Run({}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.ExpectFileDialog(description);
        fake.Click(d, frame::kIdFileOpen);
        ASSERT_TRUE(Doc()->HasChunks());
        EXPECT_TRUE(Doc()->IsModified());
        EXPECT_NE(Doc()->GetPathName(), description);
        EXPECT_FALSE(Doc()->GetPathName().empty());
        const auto& recent = app->GetRecentFileList()->Entries();
        // The description file was only the source of the parts, so it must not be offered as a
        // recent file.
        EXPECT_EQ(std::count(recent.begin(), recent.end(), description), 0);
        // The prompt names the image path, which the test does not know beforehand, so the name is
        // taken from the document before Exit destroys it.
        ExitDiscarding(d, base::FileNameOf(Doc()->GetPathName()));
    });
}

} // namespace
} // namespace shell_test
