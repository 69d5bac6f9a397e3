// The TEXT and TONE commands and the details dialogs on real chunks.

#include "shell_fixture.h"

#include <sys/stat.h>

#include "app/demo_image.h"
#include "app/details_table.h"
#include "base/path.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_model.h"
#include "support/test_files.h"

namespace shell_test {
namespace {

using test::Bytes;
using test::Cat;

class ChunkCommandsTest : public ShellTest {
protected:
    Bytes TextChunk(std::vector<test::Language> languages) {
        return test::SegmentBytes(*test::RebuiltTextChunk(languages));
    }
    // One melody record closed by an end record. The record's name matters to the tests: it
    // becomes part of the file name an export writes, as in t.RING.000.
    Bytes ToneChunk() {
        Bytes tone = test::RawRecord(
            4, 20, Cat({test::Name4("RING"), Bytes(4, 0), Bytes{0}, Bytes{0, 0, 0}}));
        return test::ChunkBytes("TONE", "", Cat({tone, test::EndRecordBytes()}));
    }
};

TEST_F(ChunkCommandsTest, TextExportAndImportSucceedAndRefreshTheWindow) {
    const std::string path =
        WriteImage("p.fls", test::ImageBuilder()
                                .Mcu(65536)
                                .RawChunk(TextChunk({{1, "Engl", 0x1F, {"Hello"}}}))
                                .End()
                                .WithValidImageChecksum()
                                .Build());
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        // Selects a row so that the -1 below can prove the refresh: a list filled again has lost
        // its selection.
        fake.SelectRows(d, res::IDC_CHUNKS, {2});
        fake.ExpectFileDialog(dir.File("lang.txt"));
        fake.ExpectMessage("TEXT chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EXPORT));
        EXPECT_EQ(d.GetFirstSelectedRow(), -1); // refreshed
        // The export writes a pair: the strings go to the chosen file, and a .pck file of the same
        // stem lands beside it.
        EXPECT_TRUE(test::Exists(dir.File("lang.pck")));
        EXPECT_FALSE(Doc()->IsModified());

        std::string strings = test::ReadText(dir.File("lang.txt"));
        // Both words have five letters, so the strings keep their length and the changed row has
        // to come from the checksum. Were "Hello" not in the file, find would give npos and
        // replace would throw.
        strings.replace(strings.find("Hello"), 5, "Ahoj!");
        test::WriteText(dir.File("lang.txt"), strings);
        const std::string textRow = fake.Rows(d, res::IDC_CHUNKS)[2];
        fake.ExpectFileDialog(dir.File("lang.txt"));
        fake.ExpectMessage("TEXT chunk was successfully imported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_IMPORT));
        EXPECT_TRUE(Doc()->IsModified());
        EXPECT_NE(fake.Rows(d, res::IDC_CHUNKS)[2],
                  textRow); // the chunk's new checksum, shown at once

        // A strings file the import would probably get wrong: the window
        // says what it found and asks first; No imports nothing.
        const std::string imported = fake.Rows(d, res::IDC_CHUNKS)[2];
        // The indexes jump from 0 to 7, and the second text ends in a two-byte UTF-8 character.
        // Both strings are still importable, as the Yes pass shows.
        test::WriteText(dir.File("lang.txt"), "0\tEngl\tHello\r\n7\tEngl\tcaf\xC3\xA9\r\n");
        // No has to come first: its pass expects the row to equal the one saved in imported, and
        // the Yes pass changes that row for good.
        for (MessageResult answer : {MessageResult::no, MessageResult::yes}) {
            fake.ExpectFileDialog(dir.File("lang.txt"));
            // Only the opening words and the question are fixed here, so the wording of the
            // findings between them can change without breaking this test.
            fake.ExpectMessagePrefix("The files hold ", "\nImport them all the same?",
                                     MessageIcon::warning);
            fake.ExpectedMessageAnswer(answer, MessageButtons::yesNo);
            if (answer == MessageResult::yes) {
                fake.ExpectMessage("TEXT chunk was successfully imported!",
                                   MessageIcon::information, MessageButtons::ok);
                // Another program writes the file while the question waits.
                fake.whileShown = [&](const frame::MessageBoxRequest&) {
                    // Valid content with another text for string 0: if the import read the file
                    // again after the answer, "changed" would turn up in place of "Hello" in the
                    // check after the loop.
                    test::WriteText(dir.File("lang.txt"), "0\tEngl\tchanged\r\n");
                };
            }
            ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_IMPORT));
            // The hook would otherwise stay in place for later messages and write the file again.
            fake.whileShown = nullptr;
            // One check for both answers: the row equals the saved one exactly when the answer was
            // No.
            EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS)[2] == imported, answer == MessageResult::no);
        }
        // Yes imports the files as they were when the question was asked of them.
        ASSERT_NE(Doc()->GetTextChunk(), nullptr);
        const std::vector<TextLanguage> languages = ReadTextLanguages(*Doc()->GetTextChunk());
        ASSERT_EQ(languages.size(), 1u);
        // The string numbered 7 in the file is now the second one: the gap between the indexes is
        // not kept in the chunk.
        EXPECT_EQ(languages[0].strings, (std::vector<std::string>{"Hello", "caf\xC3\xA9"}));
        ExitDiscarding(d, "p.fls");
    });
}

TEST_F(ChunkCommandsTest, ToneExportImportAndAddSucceed) {
    KEL_SKIP_ON_WINDOWS("a tone file name with '|', which Windows names refuse");
    const std::string path =
        WriteImage("p.fls", test::ImageBuilder().Mcu(65536).RawChunk(ToneChunk()).End().Build());
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.ExpectFileDialog(dir.File("t.fls"));
        fake.ExpectMessage("TONE chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_EXPORT));
        // The chosen name t.fls only gives the stem; the tone's name and a three-digit number
        // follow it.
        const std::string melody = dir.File("t.RING.000");
        ASSERT_TRUE(test::Exists(melody));
        EXPECT_FALSE(Doc()->IsModified());

        fake.ExpectFileDialog(melody);
        fake.ExpectMessage("TONE chunk was successfully imported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_IMPORT));
        // The melody is the one just exported, yet importing it still counts as a change to the
        // document.
        EXPECT_TRUE(Doc()->IsModified());

        // A file of no melody set empties the chunk; the message says so.
        test::WriteText(dir.File("x.bin"), "");
        fake.ExpectFileDialog(dir.File("x.bin"));
        fake.ExpectMessage("TONE chunk was successfully imported!\n\nno melody file matched " +
                               dir.File("x") + ".*.NNN: the TONE chunk now holds no tones",
                           MessageIcon::information, MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_IMPORT));
        // Puts one tone back into the emptied chunk. The size checked at the end of the test
        // counts on this one.
        fake.ExpectFileDialog(melody);
        fake.ExpectMessage("TONE chunk was successfully imported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_IMPORT));

        const std::string before = fake.Rows(d, res::IDC_CHUNKS)[2];
        // A file that cannot be read fails the addition and is named; a name
        // with "|" in it stays one path.
        const std::string odd = dir.File("a|b.000");
        // A copy of a good melody, so that only the name is unusual and the file itself can be
        // added.
        test::WriteFile(odd, test::ReadFile(melody));
        // The browser's file system makes no FIFO.
        if (test::MakeFifo(dir.File("fifo"), 0644) == 0 || !test::kBrowser) {
            // The FIFO stands between two readable files, so the unchanged row below also shows
            // that the melody ahead of it was not added on its own. Outside the browser this block
            // runs even if the FIFO could not be made, and the test then fails instead of passing
            // over the case.
            fake.ExpectFileDialog(std::vector<std::string>{melody, dir.File("fifo"), odd});
            fake.ExpectMessage("Melody files was NOT added!\n" + dir.File("fifo") + "\nis a FIFO",
                               MessageIcon::warning, MessageButtons::ok);
            ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_ADD));
            EXPECT_EQ(fake.Rows(d, res::IDC_CHUNKS)[2], before);
        }
        fake.ExpectFileDialog(std::vector<std::string>{melody, odd});
        fake.ExpectMessage("Melody file(s) was successfully added!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TONE_ADD));
        const std::string after = fake.Rows(d, res::IDC_CHUNKS)[2];
        EXPECT_NE(after, before);
        // The imported tone and the two files just added make three: 20 + 3 * 20 = 80, and the end
        // record brings the remaining 16, which gives 96.
        EXPECT_NE(after.find("0x60 (96)"), std::string::npos)
            << after; // 20 + 3 tones of 20 + end record
        ExitDiscarding(d, "p.fls");
    });
}

// The two TEXT chunks differ in their number of languages, two against one, so the summary tells
// which of them the dialog shows. The TONE chunk between them puts them in rows 2 and 4.
TEST_F(ChunkCommandsTest, DetailsShowTheFirstChunkOfTheNameAndCopyItExactly) {
    const std::string path = WriteImage(
        "p.fls", test::ImageBuilder()
                     .Mcu(65536)
                     .RawChunk(TextChunk({{1, "Engl", 0x1F, {"Hello"}}, {2, "Deut", 0, {"Hallo"}}}))
                     .RawChunk(ToneChunk())
                     .RawChunk(TextChunk({{3, "Fran", 0, {"Salut"}}}))
                     .End()
                     .Build());
    Run({path}, [&](CKELDlg& d) {
        fake.Idle(d);
        const DetailsTable first = BuildDetailsTable(Doc(), DetailsKind::text);
        ASSERT_EQ(first.rows.size(), 2u);
        for (int row : {2, 4}) { // either TEXT row shows the first TEXT chunk
            // The handler runs while the double click below has the dialog open, so it must close
            // the dialog itself; the clipboard is looked at once that call is back.
            fake.ExpectDialog(res::IDD_DETAILS, [&](frame::Dialog& x) {
                EXPECT_EQ(fake.Text(x, res::IDC_DETAILS_SUMMARY), "Total count of languages: 2");
                EXPECT_EQ(fake.Rows(x, res::IDC_DETAILS_LIST).size(), 2u);
                frame::ListControl* list = x.GetListControl(res::IDC_DETAILS_LIST);
                // A failed ASSERT leaves only this handler, before the clicks on Copy and Cancel.
                ASSERT_EQ(list->GetColumnCount(), static_cast<int>(first.columns.size()));
                EXPECT_EQ(list->GetColumn(1).heading, first.columns[1].heading);
                fake.Click(x, res::IDC_DETAILS_COPY);
                fake.Click(x, frame::kIdCancel);
            });
            fake.DoubleClick(d, res::IDC_CHUNKS, row);
            EXPECT_EQ(fake.clipboardWrites.back(), DetailsClipboardText(first));
        }
        fake.ExpectDialog(res::IDD_DETAILS, [&](frame::Dialog& x) {
            EXPECT_EQ(fake.Text(x, res::IDC_DETAILS_SUMMARY), "Total count of tone: 1");
            // Leaves by Esc where the TEXT dialogs used Cancel, and the dialog is opened by the
            // button instead of a double click, so both ways in and out are covered.
            fake.Key(x, frame::KeyPress{frame::kKeyEscape});
        });
        fake.SelectRows(d, res::IDC_CHUNKS, {3});
        fake.Click(d, res::ID_DETAILS);
        EXPECT_FALSE(Doc()->IsModified());
        Exit(d);
    });
}

} // namespace
} // namespace shell_test

namespace shell_test {
namespace {

// The desktop's translation commands: the PO files go into a chosen folder,
// several come back at once, and the image takes their strings.
TEST_F(ChunkCommandsTest, TranslationFilesGoOutToAFolderAndComeBack) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    ASSERT_TRUE(demo.OnSaveDocument(dir.File("demo.fls")));
    Run({dir.File("demo.fls")}, [&](CKELDlg& d) {
        fake.Idle(d);
        // A folder that is not there yet is made once the user agrees.
        fake.ExpectFileDialog(dir.File("po"));
        fake.ExpectMessage(dir.File("po") + " does not exist.\nDo you want to make the folder?",
                           MessageIcon::question, MessageButtons::yesNo, MessageResult::no);
        // Declining still counts as a command carried out: ChooseMenu gives true, and only the
        // missing folder shows that nothing was exported.
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EXPORT_PO));
        EXPECT_FALSE(test::Exists(dir.File("po")));
        fake.ExpectFileDialog(dir.File("po"));
        fake.ExpectMessage(dir.File("po") + " does not exist.\nDo you want to make the folder?",
                           MessageIcon::question, MessageButtons::yesNo, MessageResult::yes);
        fake.ExpectMessage("TEXT chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EXPORT_PO));
        EXPECT_TRUE(frame::kChooseFolder & fake.fileDialogs.back().flags);
        EXPECT_EQ(test::FolderEntries(dir.File("po")),
                  (std::vector<std::string>{"Deut.po", "Engl.po", "Fran.po"}));

        std::string po = test::ReadText(dir.File("po/Deut.po"));
        // The 12 characters replaced are msgstr, a space and "Uhr" with its two quotes: 6 + 1 + 5.
        // The new text is one longer, so the import also has to cope with a string that grew.
        po.replace(po.find("msgstr \"Uhr\""), 12, "msgstr \"Zeit\"");
        test::WriteText(dir.File("po/Deut.po"), po);
        const std::string before = fake.Rows(d, res::IDC_CHUNKS)[2];
        // Engl.po goes along unedited and Fran.po is left out: an import need not be given the
        // files of all languages.
        fake.ExpectFileDialog(
            std::vector<std::string>{dir.File("po/Deut.po"), dir.File("po/Engl.po")});
        fake.ExpectMessage("TEXT chunk was successfully imported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_IMPORT_PO));
        EXPECT_TRUE(frame::kAllowMultiSelect & fake.fileDialogs.back().flags);
        // The import's dialog starts where the export wrote.
        EXPECT_EQ(fake.fileDialogs.back().fileName, dir.File("po") + "/");
        EXPECT_NE(fake.Rows(d, res::IDC_CHUNKS)[2], before);
        EXPECT_TRUE(Doc()->IsModified());

        // A second export asks before it replaces the files of the first.
        fake.ExpectFileDialog(dir.File("po"));
        // The three are Deut.po, Engl.po and Fran.po from the first export; the edited Deut.po
        // must survive the No byte for byte.
        fake.ExpectMessagePrefix("3 files already exist:", "Do you want to replace them?",
                                 MessageIcon::warning);
        fake.ExpectedMessageAnswer(MessageResult::no, MessageButtons::yesNo);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EXPORT_PO));
        EXPECT_EQ(test::ReadText(dir.File("po/Deut.po")), po);
        ExitDiscarding(d, "demo.fls");
    });
}

// The CSV table in the desktop: exported to a chosen file, read back with
// what the import left as it was told after the success text.
TEST_F(ChunkCommandsTest, TheTranslationTableGoesOutAndComesBack) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    ASSERT_TRUE(demo.OnSaveDocument(dir.File("demo.fls")));
    Run({dir.File("demo.fls")}, [&](CKELDlg& d) {
        fake.Idle(d);
        fake.ExpectFileDialog(dir.File("texts.csv"));
        fake.ExpectMessage("TEXT chunk was successfully exported!", MessageIcon::information,
                           MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_EXPORT_CSV));
        // Here the file dialog is asked to confirm replacing a file, while the PO export, which is
        // given a folder, asks with a message of its own.
        EXPECT_TRUE(frame::kOverwritePrompt & fake.fileDialogs.back().flags);
        EXPECT_EQ(fake.fileDialogs.back().defaultExtension, "csv");

        // A column of no language is not dropped without a word: the
        // import fails and names it.
        test::WriteText(dir.File("texts.csv"), "index;Engl;Notes\r\n0;Main menu;mine\r\n");
        fake.ExpectFileDialog(dir.File("texts.csv"));
        fake.ExpectMessagePrefix("TEXT chunk was NOT imported!\n1 mistake:\n" +
                                     dir.File("texts.csv") +
                                     ":1: column 3 \"Notes\" names no language of the image: ",
                                 "--force leaves it out", MessageIcon::warning);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_IMPORT_CSV));
        // The Engl column was good, but a table with a mistake is refused as a whole.
        EXPECT_FALSE(Doc()->IsModified());

        // One row with two language cells: the Engl text differs from the image's and counts as
        // changed, the empty Deut cell leaves the German string alone. That gives the 1, 0 and 1
        // of the message.
        test::WriteText(dir.File("texts.csv"), "index;Engl;Deut\r\n0;Main menu;\r\n");
        fake.ExpectFileDialog(dir.File("texts.csv"));
        fake.ExpectMessage("TEXT chunk was successfully imported!\n\n" + dir.File("texts.csv") +
                               ": 1 string changed, 0 unchanged, 1 empty left as they are",
                           MessageIcon::information, MessageButtons::ok);
        ASSERT_TRUE(fake.ChooseMenu(d, res::ID_TEXT_IMPORT_CSV));
        // The import's dialog opens at the folder of the last table, with no file name filled in.
        EXPECT_EQ(fake.fileDialogs.back().fileName, base::FolderOf(dir.File("texts.csv")));
        EXPECT_TRUE(Doc()->IsModified());
        ExitDiscarding(d, "demo.fls");
    });
}

} // namespace
} // namespace shell_test
