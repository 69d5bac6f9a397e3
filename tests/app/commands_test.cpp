// The main window's Tools, TEXT and TONE commands, the About box and the details dialogs.

#include "shell_fixture.h"

#include "app/about_dlg.h"
#include "app/details_dlg.h"
#include "base/path.h"
#include "base/text.h"

#include <typeinfo>

namespace shell_test {
namespace {

// A filter is a run of label and pattern pairs separated by bars and closed by a double bar. The
// test compares the whole string with the one in the dialog request, so a change of wording has to
// be made in both places.
const char kPartFilter[] = "Flash files (*.fls)|*.fls|All files (*.*)|*.*||";
const char kToneFilter[] = "Tones (*.*)|*.*|All files (*.*)|*.*||";

// Each test queues on the fake the dialogs and messages it expects, with their answers, and then
// chooses the command that brings them up. The queue has to be filled first because the boxes are
// answered while the command is still running. WithImage supplies the running program around that,
// and the test body is its session.
class CommandsTest : public ShellTest {
protected:
    // Runs the program on the typical image with a row selected, so that a
    // refresh shows as the selection being gone.
    void WithImage(const std::function<void(CKELDlg&)>& session,
                   test::ImageBuilder image = test::TypicalImage()) {
        // The path is kept in the fixture before the program starts, so that a session can name
        // the file the open image came from, as the tests of refused exports and saves do.
        path = WriteImage("p.fls", image.Build());
        Run({path}, [&](CKELDlg& d) {
            fake.Idle(d);
            fake.SelectRows(d, res::IDC_CHUNKS, {2});
            session(d);
            // The way out is picked from the document's state once the session is over, so a test
            // may leave the image modified or not without saying so. A session that leaves no
            // document takes the plain exit.
            if (Doc() && Doc()->IsModified())
                ExitDiscarding(d, "p.fls");
            else
                Exit(d);
        });
    }
    // This tells a refresh only when a row was selected before the command. After one refresh the
    // selection stays empty, so a second command in the same session needs SelectRows again before
    // its result means anything.
    static bool Refreshed(CKELDlg& d) { return d.GetFirstSelectedRow() == -1; }

    // Chooses Update All KEL CRCs and answers its question; Yes updates them.
    void UpdateAllCrcs(CKELDlg& d, MessageResult answer) {
        // The question is queued for each answer, the outcome message only for Yes, since No and
        // Cancel end the command with nothing more to say.
        fake.ExpectMessage("Are you sure you want to update all CRC codes in the KEL section?",
                           MessageIcon::question, MessageButtons::yesNoCancel, answer);
        if (answer == MessageResult::yes)
            fake.ExpectMessage("All CRC codes in the KEL section were updated ...",
                               MessageIcon::information, MessageButtons::ok);
        // A failed ASSERT here returns from this helper only. The calling test goes on, so its own
        // checks after the call still run.
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_UPDATE_ALL_CRCS));
    }

    std::string path;
};

// Each file command: its dialog, a cancel that ends it silently, and its outcome message.
TEST_F(CommandsTest, FileCommandsAskWithTheirDialogAndReportTheOutcome) {
    // One row per command: what its dialog request must hold, the first line of its failure
    // message, and whether the list is refreshed after a failure.
    struct Case {
        int command;
        bool open;
        // No value means the request carries no caption of its own, which the comparison keeps
        // apart from an empty caption.
        std::optional<std::string> caption;
        const char* defaultExtension;
        const char* filter;
        unsigned flags;
        const char* failure;
        bool refresh;
    };
    // These are the flags common to each direction: saving needs a folder that exists, opening
    // needs a file that exists. The rows add to them. Only the MCU and KEL exports carry the
    // overwrite prompt in their dialog, and only adding tones lets several files be picked.
    const unsigned save = frame::kHideReadOnly | frame::kPathMustExist;
    const unsigned open = frame::kHideReadOnly | frame::kFileMustExist;
    const std::vector<Case> cases = {
        {res::ID_EXPLODE_FLASH, false, "Select base part of filename to explode to ...", "fls",
         kPartFilter, save, "Flash explode was not successfull!", false},
        {res::ID_EXPORT_MCU, false, "Save MCU as ...", "fls", kPartFilter,
         save | frame::kOverwritePrompt, "MCU chunk was NOT exported!", true},
        {res::ID_EXPORT_KEL, false, "Save KEL as ...", "fls", kPartFilter,
         save | frame::kOverwritePrompt, "KEL chunk was NOT exported!", true},
        {res::ID_TEXT_EXPORT, false, std::nullopt, "txt",
         "Text files (*.txt)|*.txt|All files (*.*)|*.*||", save, "TEXT chunk was NOT exported!",
         true},
        {res::ID_TEXT_IMPORT, true, std::nullopt, "",
         "Text files (*.txt)|*.txt|All files (*.*)|*.*||", open, "TEXT chunk was NOT imported!",
         true},
        {res::ID_TONE_EXPORT, false, "Select basepart of filename for TONEs ...", "", kToneFilter,
         save, "TONE chunk was NOT exported!", true},
        {res::ID_TONE_IMPORT, true, "Select any file from exported TONE chunk ...", "", kToneFilter,
         open, "TONE chunk was NOT imported!", true},
        {res::ID_TONE_ADD, true, "Select files to import ...", "", kToneFilter,
         open | frame::kAllowMultiSelect, "Melody files was NOT added!", true},
    };
    WithImage([&](CKELDlg& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            // The row is selected anew for each command because the failure at the end of the
            // previous turn has usually refreshed the list and cleared the selection.
            fake.SelectRows(d, res::IDC_CHUNKS, {2});
            fake.ExpectFileDialogCancel();
            ASSERT_TRUE(fake.ChooseMenu(d, c.command));
            EXPECT_FALSE(Refreshed(d));
            // The request looked at is the one just cancelled. The checks stand before the next
            // dialog is run, while it is still the last in the list.
            const frame::FileDialogRequest& r = fake.fileDialogs.back();
            EXPECT_EQ(r.open, c.open);
            EXPECT_EQ(r.caption, c.caption);
            EXPECT_EQ(r.defaultExtension, c.defaultExtension);
            EXPECT_EQ(r.filter, c.filter);
            EXPECT_EQ(r.flags, c.flags);
            EXPECT_EQ(r.fileName, "");

            // A folder that does not exist: the dialog says so and comes back.
            fake.ExpectFileDialog(dir.File("missing/x"));
            // One choice of the command uses up three queued steps in order: the bad path, the
            // warning, and the dialog that returns and is cancelled. Since it ends in a cancel,
            // the list must not be refreshed either.
            fake.ExpectMessage(dir.File("missing/x") +
                                   "\nPath does not exist.\nCheck the path and try again.",
                               MessageIcon::warning, MessageButtons::ok);
            fake.ExpectFileDialogCancel();
            ASSERT_TRUE(fake.ChooseMenu(d, c.command));
            EXPECT_FALSE(Refreshed(d));

            // A folder where the file would go makes every one of them fail,
            // and the message says why after the command's own text. (The
            // image has no TONE chunk, which the TONE commands say first.)
            const bool tone = std::string(c.failure).find("TONE") != std::string::npos ||
                              c.command == res::ID_TONE_ADD;
            // Explode takes the chosen name as a base and writes its parts beside it, so for "x"
            // the folder has to stand at "x.MCU" to be in the way. The other commands use "x"
            // itself.
            const bool explode = c.command == res::ID_EXPLODE_FLASH;
            // The folder is removed again at the end of the turn, so the next command, which
            // mostly wants the same name, starts from an empty place.
            test::MakeDir(dir.File(explode ? "x.MCU" : "x"), 0755);
            fake.ExpectFileDialog(dir.File("x"));
            // The failure text for adding tones speaks of melody files and lacks the word TONE,
            // which is why that command is also recognised by its id above. For this group the
            // missing chunk is reported and the folder is not mentioned.
            if (tone)
                fake.ExpectMessage(std::string(c.failure) + "\nthe image has no TONE chunk",
                                   MessageIcon::warning, MessageButtons::ok);
            else
                fake.ExpectMessage(std::string(c.failure) + "\n" +
                                       dir.File(explode ? "x.MCU" : "x") + "\nis a folder",
                                   MessageIcon::warning, MessageButtons::ok);
            ASSERT_TRUE(fake.ChooseMenu(d, c.command));
            // After a failure the list is refreshed for every command in the table but explode.
            EXPECT_EQ(Refreshed(d), c.refresh);
            ::rmdir(dir.File(explode ? "x.MCU" : "x").c_str());
        }
        // None of the cancelled or failed commands, the imports included, may mark the image as
        // modified.
        EXPECT_FALSE(Doc()->IsModified());
    });
}

TEST_F(CommandsTest, ExplodeSucceedsWithTheWarningIconAndNoRefresh) {
    WithImage([&](CKELDlg& d) {
        fake.ExpectFileDialog(dir.File("out.fls"));
        // Explode reports success with the warning icon, unlike the MCU and KEL exports, which use
        // the information icon.
        fake.ExpectMessage("Flash was exploded successfully!", MessageIcon::warning,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPLODE_FLASH));
        EXPECT_FALSE(Refreshed(d));
        // The chosen name is only a base, and the parts get names such as out.MCU.fls, so the
        // pattern has to find more than one file.
        EXPECT_GT(base::FindFiles(dir.File("out*")).size(), 1u);
    });
}

TEST_F(CommandsTest, ExportsSucceedWithTheInformationIconAndRefresh) {
    WithImage([&](CKELDlg& d) {
        fake.ExpectFileDialog(dir.File("mcu.bin"));
        fake.ExpectMessage("MCU chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPORT_MCU));
        // WithImage selected a row before the session, so an empty selection here comes from this
        // export.
        EXPECT_TRUE(Refreshed(d));
        EXPECT_EQ(test::ReadFile(dir.File("mcu.bin")).size(), 65536u);

        fake.ExpectFileDialog(dir.File("kel.bin"));
        fake.ExpectMessage("KEL chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        // The first export has already cleared the selection, so a check for a refresh would prove
        // nothing about this command. Its file is checked instead.
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPORT_KEL));
        EXPECT_TRUE(test::Exists(dir.File("kel.bin")));
        EXPECT_FALSE(Doc()->IsModified());
    });
}

// The desktop refuses what kelman refuses: no export replaces the open image.
// Before an export of several files replaces earlier ones it asks.
TEST_F(CommandsTest, ExportsNeverReplaceTheOpenImageAndAskBeforeReplacingASet) {
    WithImage([&](CKELDlg& d) {
        // The image is read before the attempt, so that the comparison afterwards shows the
        // refusal came before any byte was written.
        const test::Bytes image = test::ReadFile(path);
        fake.ExpectFileDialog(path);
        fake.ExpectMessage("MCU chunk was NOT exported!\n" + path +
                               "\nwould replace the open image",
                           MessageIcon::warning, MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPORT_MCU));
        EXPECT_EQ(test::ReadFile(path), image);

        // The first explode finds none of its files there and therefore asks nothing. It creates
        // the set that the two later runs would replace.
        fake.ExpectFileDialog(dir.File("set.fls"));
        fake.ExpectMessage("Flash was exploded successfully!", MessageIcon::warning,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPLODE_FLASH));
        const test::Bytes description = test::ReadFile(dir.File("set.Exploded"));
        // The names show how a set is built from "set.fls": the part goes between base and
        // extension, and chunks are prefixed with their index from 1, as in set.1_TEXT.fls. The
        // description, set.Exploded, takes no extension. All seven are listed in one question.
        const std::string question = "7 files already exist:\nset.MCU.fls\nset.KEL.fls\n"
                                     "set.1_TEXT.fls\nset.2_ABCD.fls\nset.3_DUMFILE.fls\n"
                                     "set.CRC.fls\nset.Exploded\nDo you want to replace them?";
        // No comes first, so that the older file is shown to survive before Yes replaces it.
        for (MessageResult answer : {MessageResult::no, MessageResult::yes}) {
            // A text no explode would write marks the old file. It is put back on each turn, so
            // both answers start from the same state.
            test::WriteText(dir.File("set.Exploded"), "an older description");
            fake.ExpectFileDialog(dir.File("set.fls"));
            fake.ExpectMessage(question, MessageIcon::warning, MessageButtons::yesNo, answer);
            if (answer == MessageResult::yes)
                fake.ExpectMessage("Flash was exploded successfully!", MessageIcon::warning,
                                   MessageButtons::ok);
            ASSERT_TRUE(fake.ChooseMenu(d, res::ID_EXPLODE_FLASH));
            // Both sides are truth values: the marker text must still be there exactly when the
            // answer was No.
            EXPECT_EQ(test::ReadText(dir.File("set.Exploded")) == "an older description",
                      answer == MessageResult::no);
        }
        // After Yes the description must equal, byte for byte, the one from the first explode, so
        // replacing a set gives the same result as writing it afresh.
        EXPECT_EQ(test::ReadFile(dir.File("set.Exploded")), description);
    });
}

// A save in place of a file another program changed since it was opened
// says so, and keeps the other program's file.
TEST_F(CommandsTest, SaveRefusesToOverwriteAChangeByAnotherProgram) {
    WithImage([&](CKELDlg& d) {
        // Updating the checksums serves here to make the document modified, so that the save has
        // something to write.
        UpdateAllCrcs(d, MessageResult::yes);
        // The file is overwritten directly on disk, without the program taking part, as another
        // program would do it.
        test::WriteText(path, "another program's file");
        fake.ExpectMessage("Failed to save document.\n" + path +
                               "\nThe file was changed by another program since it was opened.",
                           MessageIcon::warning, MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileSave));
        EXPECT_EQ(test::ReadText(path), "another program's file");
        // The document stays modified after the refusal, so the changes are not taken for saved
        // and can still go to another file below.
        EXPECT_TRUE(Doc()->IsModified());
        // Save As to a folder that does not exist: the dialog says so and comes back.
        fake.ExpectFileDialog(dir.File("missing/x.fls"));
        fake.ExpectMessage(dir.File("missing/x.fls") +
                               "\nPath does not exist.\nCheck the path and try again.",
                           MessageIcon::warning, MessageButtons::ok);
        // This second path is answered within the same Save As command: the dialog returns after
        // the warning and then gets a folder that exists.
        fake.ExpectFileDialog(dir.File("saved.fls"));
        ASSERT_TRUE(fake.ChooseMenu(d, frame::kIdFileSaveAs));
        EXPECT_TRUE(frame::kOverwritePrompt & fake.fileDialogs.back().flags);
        EXPECT_FALSE(Doc()->IsModified());
        // A successful Save As moves the document to the new path and clears its modified state.
        // The other program's file is left behind under the old name.
        EXPECT_EQ(Doc()->GetPathName(), dir.File("saved.fls"));
    });
}

TEST_F(CommandsTest, RemoveMcuAsksAndTheNextIdlePassDropsTheRowAndGreysTheMcuCommands) {
    WithImage([&](CKELDlg& d) {
        // No and Cancel must behave alike: the MCU part stays and the document is not marked as
        // modified.
        for (MessageResult answer : {MessageResult::no, MessageResult::cancel}) {
            fake.ExpectMessage("Are you sure you want to remove MCU?", MessageIcon::question,
                               MessageButtons::yesNoCancel, answer);
            ASSERT_TRUE(fake.ChooseMenu(d, res::ID_REMOVE_MCU));
            EXPECT_TRUE(Doc()->HasMcu());
            EXPECT_FALSE(Doc()->IsModified());
        }
        fake.ExpectMessage("Are you sure you want to remove MCU?", MessageIcon::question,
                           MessageButtons::yesNoCancel, MessageResult::yes);
        fake.ExpectMessage("MCU was removed ...", MessageIcon::information, MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_REMOVE_MCU)); // the idle pass follows
        // A row is its cells joined by bars. With the MCU row gone, the first row is the KEL one,
        // so its first four characters are "KEL|".
        EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS).front().substr(0, 4), "KEL|");
        EXPECT_TRUE(Doc()->IsModified());
        // ChooseMenu returns false for a command that is greyed, so these two lines check the menu
        // state without running anything.
        EXPECT_FALSE(fake.ChooseMenu(d, res::ID_EXPORT_MCU));
        EXPECT_FALSE(fake.ChooseMenu(d, res::ID_REMOVE_MCU));
    });
}

TEST_F(CommandsTest, UpdateAllCrcsTakesTheMarkOffTheKelRow) {
    test::ImageBuilder stale;
    stale.Mcu(65536).Chunk("TEXT", "v1.0", test::Bytes(40, 1)).End();
    WithImage(
        [&](CKELDlg& d) {
            // Row 0 is the MCU part and row 1 the KEL section. The lambda reads the rows anew on
            // each call, since a text kept from before the update would still show the old mark.
            auto kelCell = [&] { return fake.Rows(d, res::IDC_CHUNKS)[1]; };
            ASSERT_NE(kelCell().find("!|"), std::string::npos);
            // Answering No must leave the mark, which shows that the question alone changes
            // nothing.
            UpdateAllCrcs(d, MessageResult::no);
            EXPECT_NE(kelCell().find("!|"), std::string::npos);
            UpdateAllCrcs(d, MessageResult::yes);
            EXPECT_EQ(kelCell().find("!|"), std::string::npos);
            EXPECT_TRUE(Doc()->IsModified());
        },
        stale);
}

// A checksum the update leaves (it lies in the fields of the shorter chunk
// before it) is said after the success text, as kelman says it on stderr.
TEST_F(CommandsTest, UpdateAllCrcsSaysWhichChecksumsItLeft) {
    // An 8-byte chunk whose name the walk reads from the stale checksum of the
    // chunk after it ("ABCD").
    test::Bytes shortChunk(8, 0);
    base::WriteU32BE(shortChunk.data(), 0x77474871);
    // The second word is the chunk's length, here 8, so the chunk ends right after it. The place
    // where its name would be read then falls on the first word of the next chunk, which is that
    // chunk's checksum.
    base::WriteU32BE(shortChunk.data() + 4, 8);
    test::ImageBuilder image;
    // The stored checksum 0x41424344 is the letters ABCD in ASCII, so it serves as the checksum of
    // WXYZ and as the name read for the short chunk. Writing a correct checksum there would change
    // that name.
    image.Mcu(65536)
        .Chunk("TEXT", "v1.0", test::Bytes(40, 1))
        .RawChunk(shortChunk)
        .RawChunk(test::ChunkBytesWithChecksum("WXYZ", "1", test::Bytes(8, 1), 0x41424344))
        .End();
    WithImage(
        [&](CKELDlg& d) {
            // The four chunks are TEXT, the short one, WXYZ and the end chunk. Counted from 0,
            // WXYZ is the chunk 2 of the message.
            ASSERT_EQ(Doc()->GetChunkCount(), 4u);
            // The messages are queued by hand because UpdateAllCrcs expects the success text
            // without a note after it.
            fake.ExpectMessage("Are you sure you want to update all CRC codes in the KEL section?",
                               MessageIcon::question, MessageButtons::yesNoCancel,
                               MessageResult::yes);
            fake.ExpectMessage("All CRC codes in the KEL section were updated ...\n\nchunk 2: "
                               "its checksum lies in the fields of the shorter chunk before it; "
                               "left as it is",
                               MessageIcon::information, MessageButtons::ok);
            ASSERT_TRUE(fake.ChooseMenu(d, res::ID_UPDATE_ALL_CRCS));
            EXPECT_EQ(Doc()->GetChunk(2)->GetStoredChecksum(), 0x41424344u);
        },
        image);
}

TEST_F(CommandsTest, StaleRowsShowAsWarningsUntilUpdateAllCrcs) {
    const test::Bytes body(24, 7);
    // The checksum is the first big-endian word of a chunk. Building the same chunk with its
    // proper checksum gives the value the warning must name as computed.
    const uint32_t valid = base::ReadU32BE(test::ChunkBytes("ABCD", "v2", body).data());
    test::ImageBuilder stale; // the image checksum is stale too: the tail stores 0
    stale.Mcu(65536)
        .Chunk("TEXT", "v1.0", test::Bytes(40, 1))
        .RawChunk(test::ChunkBytesWithChecksum("ABCD", "v2", body, 0x1A2B))
        .End();
    // The three escaped bytes are the UTF-8 form of the single angle quotation mark that separates
    // the menu from its command.
    const std::string end =
        ": the checksum is stale.\nTools \xE2\x80\xBA Update All KEL CRCs puts it right.";
    WithImage(
        [&](CKELDlg& d) {
            const uint32_t image = Doc()->ComputeImageChecksum();
            // One text per row: MCU, KEL, TEXT, ABCD and the end chunk. The KEL row speaks for the
            // image checksum and the ABCD row for its own. The empty texts show that rows with
            // valid checksums get no warning.
            EXPECT_EQ(
                fake.RowMarks(d, res::IDC_CHUNKS),
                (std::vector<std::string>{
                    "",
                    base::Format("warning: Stored checksum 0x00000000, computed 0x%08X", image) +
                        end,
                    "",
                    "warning: Stored checksum 0x1A2B, computed 0x" + base::HexText(valid, false) +
                        end,
                    "",
                }));
            // The length 0x2C is 44: the 24 bytes of the body and 20 bytes of chunk header.
            EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS)[3], " - ABCD|v2|0x1A2B|0x2C (44)|1");
            UpdateAllCrcs(d, MessageResult::yes);
            // Five empty texts: the rows are all still there and neither warning is left.
            EXPECT_EQ(fake.RowMarks(d, res::IDC_CHUNKS), std::vector<std::string>(5));
        },
        stale);
}

TEST_F(CommandsTest, AboutFromTheHelpMenuAndTheSystemMenu) {
    // Both ways to open the box run the same checks, so the Help menu and the system menu must
    // show the same contents.
    auto about = [&](frame::Dialog& a) {
        EXPECT_EQ(a.GetWindowText(), kAppName);
        EXPECT_EQ(fake.Text(a, res::IDC_ABOUT_TITLE),
                  "Nokia KEL Manager Beta 0.91 - (April 4 2002]");
        const std::string notes = fake.Text(a, res::IDC_ABOUT_NOTES);
        const std::string head =
            "Hi everybody!\r\nThis program is freware. Enjoy it.\r\n\r\nWhats new\r\n";
        const std::string tail = "please TELL me!!!\r\n\r\nP.S.: Sorry for my English ...\r\n";
        EXPECT_EQ(notes.substr(0, head.size()), head);
        // The length is asserted first because the subtraction below would wrap around for a
        // shorter text.
        ASSERT_GE(notes.size(), tail.size());
        EXPECT_EQ(notes.substr(notes.size() - tail.size()), tail);
        // Only the start and end of the notes are compared as text. The count of line ends guards
        // against lines lost or added between them.
        EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 17);
        EXPECT_EQ(a.GetFocusId(), frame::kIdOk);
    };
    WithImage([&](CKELDlg& d) {
        // The system menu carries the extra item.
        frame::Menu* system = d.GetSystemMenu();
        ASSERT_NE(system, nullptr);
        // The extra item has to be the last of the system menu.
        EXPECT_EQ(system->ItemAt(system->GetItemCount() - 1).text, "&About Nokia KEL Manager");
        EXPECT_EQ(system->ItemAt(system->GetItemCount() - 1).id, res::IDM_ABOUTBOX);

        fake.ExpectDialog(res::IDD_ABOUTBOX, [&](frame::Dialog& a) {
            about(a);
            fake.Click(a, frame::kIdOk);
            EXPECT_EQ(a.GetResult(), frame::kIdOk);
        });
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_ABOUT));
        // Escape ends the box with the Cancel result, while the button above ends it with OK.
        fake.ExpectDialog(res::IDD_ABOUTBOX, [&](frame::Dialog& a) {
            about(a);
            fake.Key(a, frame::KeyPress{frame::kKeyEscape});
            EXPECT_EQ(a.GetResult(), frame::kIdCancel);
        });
        fake.SysCommand(d, res::IDM_ABOUTBOX | 0x5); // the low four bits do not count
        EXPECT_FALSE(d.IsEnded());
    });
}

TEST_F(CommandsTest, DetailsOpensTheDialogOfTheKindForTheLowestSelectedRow) {
    test::ImageBuilder image;
    // With MCU and KEL as rows 0 and 1, the chunks follow as TONE 2, TEXT 3, LDB 4, PLMN 5, ABCD 6
    // and the end chunk 7. The row numbers below rest on this order.
    image.Mcu(65536)
        .Chunk("TONE", "1", test::Bytes(8, 0))
        .Chunk("TEXT", "1", test::Bytes(8, 0))
        .Chunk("LDB", "1", test::Bytes(8, 0))
        .Chunk("PLMN", "1", test::Bytes(8, 0))
        .Chunk("ABCD", "1", test::Bytes(8, 0))
        .End();
    WithImage(
        [&](CKELDlg& d) {
            auto expectKind = [&](const std::function<bool(frame::Dialog&)>& isKind) {
                // The predicate is captured by value because the handler runs after expectKind has
                // returned, when its parameter no longer exists.
                fake.ExpectDialog(res::IDD_DETAILS, [&, isKind](frame::Dialog& x) {
                    EXPECT_TRUE(isKind(x));
                    EXPECT_EQ(dynamic_cast<CkelDetails&>(x).GetDocument(), Doc());
                    EXPECT_EQ(x.GetParent(), &d);
                    EXPECT_EQ(x.GetWindowText(), "Details ...");
                    fake.Click(x, frame::kIdCancel);
                });
            };
            // The exact type is compared since the other kinds are CkelDetails too, as the cast
            // above relies on. A dynamic_cast would accept any of them for a TONE.
            auto exactlyTone = [](frame::Dialog& x) { return typeid(x) == typeid(CkelDetails); };
            expectKind(exactlyTone);
            fake.SelectRows(d, res::IDC_CHUNKS, {2});
            fake.Click(d, res::ID_DETAILS);
            expectKind([](frame::Dialog& x) { return typeid(x) == typeid(CkelDetailsTEXT); });
            // Rows 6 and 3 are both selected and the lower one counts, so the TEXT dialog opens,
            // whatever the order they were given in.
            fake.SelectRows(d, res::IDC_CHUNKS, {6, 3});
            fake.Click(d, res::ID_DETAILS);
            expectKind([](frame::Dialog& x) { return typeid(x) == typeid(CkelDetailsLDB); });
            fake.DoubleClick(d, res::IDC_CHUNKS, 4);
            expectKind([](frame::Dialog& x) { return typeid(x) == typeid(CkelDetailsPLMN); });
            fake.DoubleClick(d, res::IDC_CHUNKS, 5);
            // Nothing on the MCU and KEL rows, another chunk or the end chunk.
            for (int row : {0, 1, 6, 7}) {
                fake.DoubleClick(d, res::IDC_CHUNKS, row);
                // The handler is also called directly, so the rule holds in the handler itself and
                // not only in the way the command is reached.
                d.OnDetails();
            }
            EXPECT_EQ(fake.dialogsRun.size(), 5u); // the main window and the four above
            EXPECT_FALSE(Doc()->IsModified());
        },
        image);
}

TEST_F(CommandsTest, CopyToClipboardCopiesEveryRowByteForByte) {
    test::ImageBuilder image;
    image.Mcu(65536).Chunk("TONE", "1", test::Bytes(8, 0)).End();
    WithImage(
        [&](CKELDlg& d) {
            fake.ExpectDialog(res::IDD_DETAILS, [&](frame::Dialog& x) {
                frame::ListControl* list = x.GetListControl(res::IDC_DETAILS_LIST);
                ASSERT_NE(list, nullptr);
                // An empty table copies as an empty text.
                fake.Click(x, res::IDC_DETAILS_COPY);
                // Even an empty table causes one write to the clipboard, with an empty text.
                ASSERT_EQ(fake.clipboardWrites.size(), 1u);
                EXPECT_EQ(fake.clipboardWrites[0], "");
                // Rows as the kinds give them; selection has no effect, empty cells keep their TAB.
                while (list->GetColumnCount() < 4)
                    list->InsertColumn(list->GetColumnCount(), "c", frame::TextAlign::left, 10);
                int r0 = list->InsertItem(0, "1");
                list->SetItemText(r0, 1, "Ring");
                list->SetItemText(r0, 2, "RING");
                list->SetItemText(r0, 3, "0x3E8 (1000)");
                int r1 = list->InsertItem(1, "2");
                list->SetItemText(r1, 1, "");
                // This cell is longer than the copy takes over: of its 1100 characters the
                // expected text holds the first 1023.
                list->SetItemText(r1, 2, std::string(1100, 'x'));
                list->SetItemText(r1, 3, "0x190 (400)");
                // Only the second row is selected, yet both rows are expected in the copy.
                list->SetSelected(1, true);
                fake.Click(x, res::IDC_DETAILS_COPY);
                // Copying twice must give two equal writes, so nothing is carried over from the
                // first.
                fake.Click(x, res::IDC_DETAILS_COPY);
                const std::string expected = "1\tRing\tRING\t0x3E8 (1000)\r\n2\t\t" +
                                             std::string(1023, 'x') + "\t0x190 (400)\r\n";
                ASSERT_EQ(fake.clipboardWrites.size(), 3u);
                EXPECT_EQ(fake.clipboardWrites[1], expected);
                EXPECT_EQ(fake.clipboardWrites[2], expected);
                // A clipboard held elsewhere: nothing happens.
                fake.clipboardBusy = true;
                fake.Click(x, res::IDC_DETAILS_COPY);
                // The count stays at the three writes made so far: one of the empty table and two
                // of the filled one.
                EXPECT_EQ(fake.clipboardWrites.size(), 3u);
                fake.CloseBox(x);
            });
            // The click runs the dialog with the handler above. It opens on the TONE chunk because
            // WithImage has selected row 2.
            fake.Click(d, res::ID_DETAILS);
        },
        image);
}

} // namespace
} // namespace shell_test
