// The text editor window on real widgets: the demo image's strings, edits in
// place, refusals at the cell, the filter, undo and redo, OK and Cancel.

#include <QHeaderView>
#include <QTableView>

#include "app/string_editor.h"
#include "chunks/chunk_fixtures.h"
#include "gui/string_editor_window.h"
#include "gui_fixture.h"

namespace gui_test {
namespace {

// Reads the display role through the model, so the checks compare what the user sees in the table,
// escapes included. A cell the language lacks reads as an empty string.
QString CellOf(QTableView* view, int row, int column) {
    return view->model()->data(view->model()->index(row, column), Qt::DisplayRole).toString();
}

// Opens the cell's editor with F2 and gives it this text, as typed.
QLineEdit* TypeIntoCell(gui::StringEditorWindow& editor, int row, int column, const QString& text) {
    QTableView* view = editor.Table();
    // The view must have the focus and the right current cell before F2, because the key edits
    // whatever cell is current.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(row, column));
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* cell = editor.CellEditor();
    EXPECT_NE(cell, nullptr) << "no editor on " << row << "," << column;
    // A fatal ASSERT only compiles in a function returning void, so the failure is recorded above
    // and null goes back to the caller.
    if (!cell)
        return nullptr;
    // The old text is removed first, then the new one goes in as a single insertion instead of key
    // by key, which keeps a text of 100000 characters quick.
    cell->selectAll();
    cell->del();
    cell->insert(text);
    return cell;
}

// visualRect() answers in the viewport's coordinates, so the click has to go to the viewport and
// not to the view, whose origin also takes in the headers. The cell must be scrolled into view.
void ClickCell(QTableView* view, int row, int column) {
    const QRect rect = view->visualRect(view->model()->index(row, column));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Adds the way from the main window to the text editor. A test first queues its handler with
// OnNextModal and then calls ChooseEditTexts, since the editor opens modally while the menu action
// runs.
class StringEditorGuiTest : public GuiTest {
protected:
    // Chooses Tools > TEXT Chunk > Edit texts...; the editor is handled by the
    // action queued for it.
    void ChooseEditTexts(CKELDlg& main, gui::DialogWindow& window) {
        QMenu* tools = OpenMenu(main, window, res::ID_EXPLODE_FLASH);
        ASSERT_NE(tools, nullptr);
        QMenu* textChunk = PopupHolding(main, window, res::ID_TEXT_EDIT);
        ASSERT_NE(textChunk, nullptr);
        // The submenu is opened by hand at the top right corner of Tools: the point (width, 0) of
        // that menu, mapped to the screen. popup() returns at once, so the short wait lets the
        // menu appear.
        textChunk->popup(tools->mapToGlobal(QPoint(tools->width(), 0)));
        QTest::qWait(10);
        QAction* edit = MenuAction(textChunk, res::ID_TEXT_EDIT);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(Std(edit->text()), "&Edit texts...");
        EXPECT_TRUE(edit->isEnabled());
        // The menus are closed before the action is triggered, so no popup is still open when the
        // modal editor comes up.
        CloseMenus(window);
        edit->trigger();
        Settle();
    }

    // Gives null, with a failure naming the window that came up instead, when the modal window is
    // not the text editor. Callers check for null before going on; w itself must point to a
    // widget.
    static gui::StringEditorWindow* EditorOf(QWidget* w) {
        auto* editor = qobject_cast<gui::StringEditorWindow*>(w);
        EXPECT_NE(editor, nullptr) << "expected the text editor, got " << Std(w->objectName());
        return editor;
    }
};

// One editor session whose steps build on each other: exactly two edits are accepted, and the undo
// and redo checks count on that. After OK the chunk itself is read back.
TEST_F(StringEditorGuiTest, EditsTheDemoTextsWithRefusalsFilterUndoAndRedo) {
    const std::string demo = WriteDemo();
    Run({demo}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        // Kept from before the edit, to show at the end that the chunk list was refreshed.
        const std::vector<std::string> rowsBefore = TreeRows(list);

        // Only queued here; it runs inside ChooseEditTexts below, while the locals it captures by
        // reference are still alive.
        OnNextModal([&](QWidget* w) {
            gui::StringEditorWindow* editor = EditorOf(w);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(Std(editor->windowTitle()), "Edit texts");
            QTableView* view = editor->Table();
            QAbstractItemModel* model = view->model();
            ASSERT_EQ(model->rowCount(), 33);
            ASSERT_EQ(model->columnCount(), 3);
            const char* headings[] = {"Engl", "Deut", "Fran"};
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Std(model->headerData(c, Qt::Horizontal).toString()), headings[c]);
            EXPECT_EQ(CellOf(view, 32, 0), QString::fromUtf8("Caf\xC3\xA9 menu"));
            // The literal is split because a \x escape takes in every hexadecimal digit after it:
            // without the break, the final e would become part of \x9F.
            EXPECT_EQ(CellOf(view, 32, 1), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                             "e"));
            EXPECT_EQ(CellOf(view, 32, 2), QString::fromUtf8("\xC3\x80 bient\xC3\xB4t"));
            // Four backslashes in the source are two in the cell: the table shows a backslash in
            // the doubled form in which it is typed.
            EXPECT_EQ(CellOf(view, 31, 0), QStringLiteral("Folder \\\\ Subfolder"));
            EXPECT_EQ(Std(editor->findChild<QLabel*>(QStringLiteral("count"))->text()),
                      "33 strings in 3 languages");
            // Every text fits its column and every column shows in the window.
            const QFontMetrics metrics(view->font());
            for (int c = 0; c < 3; ++c) {
                for (int r = 0; r < 33; ++r)
                    EXPECT_LE(metrics.horizontalAdvance(CellOf(view, r, c)) + 8,
                              view->columnWidth(c))
                        << "row " << r << " column " << c << " is cut";
                // A column's left edge plus its width must not pass the viewport's width, so the
                // last language shows without scrolling sideways.
                EXPECT_LE(view->columnViewportPosition(c) + view->columnWidth(c),
                          view->viewport()->width())
                    << "column " << c << " is off the window";
            }
            EXPECT_FALSE(editor->UndoButton()->isEnabled());
            SaveScreenshot(*editor, "string_editor.png");

            // An edit in place, taken with Enter.
            QLineEdit* cell = TypeIntoCell(*editor, 0, 1, QString::fromUtf8("Hauptmen\xC3\xBC"));
            ASSERT_NE(cell, nullptr);
            QTest::keyClick(cell, Qt::Key_Return);
            Settle();
            EXPECT_EQ(editor->CellEditor(), nullptr);
            EXPECT_EQ(CellOf(view, 0, 1), QString::fromUtf8("Hauptmen\xC3\xBC"));
            EXPECT_TRUE(editor->UndoButton()->isEnabled());

            // Refused texts: the reason shows at the cell, Enter does not take them.
            const struct {
                // Positions in the messages count characters from 1: in "Bad \xZ1 escape" the
                // backslash follows three letters and a space, so it is character 5. Length counts
                // bytes, and 256 is the first length refused.
                QString text;
                std::string message;
            } refused[] = {
                {QString::fromUtf8("5 \xE2\x82\xAC a month"),
                 "Refused: character 3, \xE2\x82\xAC (U+20AC), is outside Latin-1"},
                {QStringLiteral("Bad \\xZ1 escape"),
                 "Refused: character 5: \\x takes two hexadecimal digits"},
                {QString(256, QLatin1Char('m')), "Refused: text of 256 bytes, at most 255"},
                // Pasted whole, however long: the message gives its size.
                {QString(100000, QLatin1Char('m')), "Refused: text of 100000 bytes, at most 255"},
            };
            for (const auto& r : refused) {
                cell = TypeIntoCell(*editor, 1, 0, r.text);
                ASSERT_NE(cell, nullptr);
                // The refusal shows as soon as the text is in, before Enter is pressed.
                EXPECT_TRUE(editor->Refusal()->isVisible());
                EXPECT_EQ(Std(editor->Refusal()->text()), r.message);
                QTest::keyClick(cell, Qt::Key_Return);
                Settle();
                // Comparing with the same pointer shows that the editor stayed open, not that it
                // was closed and another opened.
                EXPECT_EQ(editor->CellEditor(), cell) << "a refused text closed its editor";
                EXPECT_EQ(CellOf(view, 1, 0), QStringLiteral("Messages"));
                // The address picks out the first entry, which works only because the loop takes r
                // by reference; a copy would have an address of its own.
                if (&r == &refused[0]) {
                    // The message sits at its cell, inside the table.
                    const QRect at = view->visualRect(model->index(1, 0));
                    // geometry() is relative to the label's parent and visualRect() to the
                    // viewport, so these checks rely on both sharing one origin.
                    const QRect message = editor->Refusal()->geometry();
                    EXPECT_TRUE(view->viewport()->rect().contains(message));
                    // QRect's bottom() is the last row of pixels inside the cell: a cell from 30
                    // with height 30 ends at 59, and a label directly below starts at 60, a
                    // distance of 1.
                    EXPECT_LE(std::abs(message.top() - at.bottom()), 4);
                    EXPECT_GE(message.width(), editor->Refusal()->fontMetrics().horizontalAdvance(
                                                   editor->Refusal()->text()));
                    EXPECT_LT(message.height(), 2 * editor->Refusal()->fontMetrics().height())
                        << "the message is wrapped";
                    SaveScreenshot(*editor, "string_editor_refused.png");
                }
                // Esc inside a cell gives up that text only and leaves the window open, so the
                // next refused text can start on the same cell.
                QTest::keyClick(cell, Qt::Key_Escape);
                Settle();
                EXPECT_EQ(editor->CellEditor(), nullptr);
                EXPECT_FALSE(editor->Refusal()->isVisible());
            }

            // A click elsewhere keeps the refused text in its cell's editor.
            TypeIntoCell(*editor, 2, 2, QStringLiteral("\\x"));
            // A click would normally make cell (5, 0) current; the refused text has to hold the
            // current cell at (2, 2).
            ClickCell(view, 5, 0);
            Settle();
            ASSERT_NE(editor->CellEditor(), nullptr);
            EXPECT_EQ(view->currentIndex(), model->index(2, 2));
            EXPECT_EQ(editor->CellEditor()->text(), QStringLiteral("\\x"));
            EXPECT_TRUE(editor->Refusal()->isVisible());
            EXPECT_EQ(CellOf(view, 2, 2), QStringLiteral("Journal"));
            // ... and so does OK.
            QTest::mouseClick(editor->OkButton(), Qt::LeftButton);
            Settle();
            ASSERT_TRUE(editor->isVisible());
            ASSERT_NE(editor->CellEditor(), nullptr);
            // The refused text is dropped, so it adds no step to undo.
            QTest::keyClick(editor->CellEditor(), Qt::Key_Escape);
            Settle();

            // A second edit, with an escape, then undo and redo from the keyboard.
            cell = TypeIntoCell(*editor, 32, 2, QStringLiteral("Salut\\x21 \\\\o/"));
            QTest::keyClick(cell, Qt::Key_Return);
            Settle();
            // \x21 is the character with code 33, an exclamation mark, and is shown as such, while
            // the doubled backslash stays doubled.
            EXPECT_EQ(CellOf(view, 32, 2), QStringLiteral("Salut! \\\\o/"));
            // The focus goes back to the table so that Ctrl+Z undoes table edits.
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(CellOf(view, 32, 2), QString::fromUtf8("\xC3\x80 bient\xC3\xB4t"));
            // Undo goes from the newest edit to the oldest: cell (32, 2) came back first, now (0,
            // 1). The button is then disabled, which also shows that no refused text was recorded.
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(CellOf(view, 0, 1), QString::fromUtf8("Men\xC3\xBC"));
            EXPECT_FALSE(editor->UndoButton()->isEnabled());
            QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
            EXPECT_EQ(CellOf(view, 0, 1), QString::fromUtf8("Hauptmen\xC3\xBC"));
            // Redo moves the current cell to the one it changed; it had been (32, 2) when that
            // edit was typed.
            EXPECT_EQ(view->currentIndex(), model->index(0, 1));
            EXPECT_TRUE(editor->RedoButton()->isEnabled());
            QTest::mouseClick(editor->RedoButton(), Qt::LeftButton);
            EXPECT_EQ(CellOf(view, 32, 2), QStringLiteral("Salut! \\\\o/"));
            EXPECT_FALSE(editor->RedoButton()->isEnabled());

            // The filter finds a text in any language, letters without case.
            QTest::keyClicks(editor->Filter(), QStringLiteral("MEN"));
            Settle();
            // The expected rows are worked out from the cells, not from the editor: a row stays
            // when at least one of its three texts contains the letters.
            int expected = 0;
            for (int r = 0; r < 33; ++r) {
                bool found = false;
                for (int c = 0; c < 3; ++c)
                    found = found ||
                            CellOf(view, r, c).contains(QStringLiteral("men"), Qt::CaseInsensitive);
                EXPECT_EQ(view->isRowHidden(r), !found) << "row " << r;
                expected += found;
            }
            // These bounds keep the loop from passing on a filter that shows nothing or hides
            // nothing.
            EXPECT_GT(expected, 2);
            EXPECT_LT(expected, 33);
            EXPECT_EQ(editor->ShownRows(), expected);
            EXPECT_EQ(Std(editor->findChild<QLabel*>(QStringLiteral("count"))->text()),
                      std::to_string(expected) + " of 33 strings");
            EXPECT_FALSE(view->isRowHidden(0)); // "Menu", "Hauptmenü", "Menu"
            EXPECT_TRUE(view->isRowHidden(1));  // "Messages", "Mitteilungen", "Messages"
            SaveScreenshot(*editor, "string_editor_filter.png");
            editor->Filter()->clear();
            EXPECT_EQ(editor->ShownRows(), 33);

            // OK ends the modal editor, and with it the call to ChooseEditTexts below.
            QTest::mouseClick(editor->OkButton(), Qt::LeftButton);
        });
        ChooseEditTexts(main, window);
        EXPECT_EQ(RunningWindow(res::IDD_KEL_DIALOG), &window);

        // The chunk holds the edits; the window shows its new checksum at once.
        ASSERT_NE(app->GetDocument(), nullptr);
        EXPECT_TRUE(app->GetDocument()->IsModified());
        CkelNokiaFlash_Chunk_Text* chunk = app->GetDocument()->GetTextChunk();
        ASSERT_NE(chunk, nullptr);
        // A new model on the document's chunk reads the texts back, so the values cannot come from
        // the closed window.
        StringEditorModel after(*chunk);
        EXPECT_EQ(after.CellText(0, 1), "Hauptmen\xC3\xBC");
        EXPECT_EQ(after.CellText(32, 2), "Salut! \\\\o/");
        EXPECT_EQ(after.CellText(1, 0), "Messages");
        EXPECT_NE(TreeRows(list), rowsBefore);

        std::string question;
        // The answer is queued before the click that brings up the question. No leaves without
        // saving, and the program still ends.
        AnswerMessage(QMessageBox::No, &question);
        QTest::mouseClick(Control<QPushButton>(window, frame::kIdAppExit), Qt::LeftButton);
        Settle();
        EXPECT_EQ(question, "Save changes to demo.fls?");
        EXPECT_TRUE(main.IsEnded());
    });
}

TEST_F(StringEditorGuiTest, MissingCellsTakeNoEditAndCancelDiscardsEverything) {
    const std::string path =
        WriteImage("short.fls", test::ImageBuilder()
                                    .Mcu(65536)
                                    .RawChunk(test::SegmentBytes(*test::RebuiltTextChunk(
                                        {{1, "Engl", 1, {"One", "Two", "Three"}},
                                         {2, "Deut", 2, {"Eins"}},
                                         {3, "Fran", 3, {}}})))
                                    .End()
                                    .WithValidImageChecksum()
                                    .Build());
    Run({path}, [&](CKELDlg& main, gui::DialogWindow& window) {
        CkelNokiaFlash_Chunk_Text* chunk = app->GetDocument()->GetTextChunk();
        ASSERT_NE(chunk, nullptr);
        // A copy of the whole segment, to compare byte for byte after Cancel.
        const test::Bytes before = test::SegmentBytes(*chunk);

        OnNextModal([&](QWidget* w) {
            gui::StringEditorWindow* editor = EditorOf(w);
            ASSERT_NE(editor, nullptr);
            QTableView* view = editor->Table();
            QAbstractItemModel* model = view->model();
            // The longest language sets the number of rows: Engl has three strings, Deut one and
            // Fran none.
            ASSERT_EQ(model->rowCount(), 3);
            // Deut ends after row 0, so its rows 1 and 2 are missing; Fran is missing from row 0
            // on.
            for (auto [row, column] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{0, 2}}) {
                const QModelIndex index = model->index(row, column);
                EXPECT_FALSE(model->flags(index) & Qt::ItemIsEditable);
                EXPECT_FALSE(model->flags(index) & Qt::ItemIsEnabled);
                EXPECT_TRUE(CellOf(view, row, column).isEmpty());
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                                   view->visualRect(index).center());
                EXPECT_EQ(editor->CellEditor(), nullptr) << row << "," << column;
            }
            SaveScreenshot(*editor, "string_editor_missing_cells.png");
            // "Eins" becomes "Ein", an accepted edit, so that Cancel has something to discard.
            QLineEdit* cell = TypeIntoCell(*editor, 0, 1, QStringLiteral("Ein"));
            ASSERT_NE(cell, nullptr);
            QTest::keyClick(cell, Qt::Key_Return);
            Settle();
            EXPECT_EQ(CellOf(view, 0, 1), QStringLiteral("Ein"));
            EXPECT_EQ(editor->ChangeCount(), 1);
            // Ctrl+F reaches Find.
            QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
            EXPECT_TRUE(editor->Filter()->hasFocus());
            // Esc off the cells is Cancel, which asks first: No keeps the edits.
            std::string asked;
            // Queued from inside the running handler, for the question that the Esc below brings
            // up on top of the editor.
            OnNextModal([&asked](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                asked = Std(box->text());
                // With No as the default button, a stray Enter keeps the edits.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                SaveScreenshot(*box, "string_editor_discard.png");
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            });
            // Ctrl+F left the focus in Find; Esc is to be tried from the table, with no cell
            // editor open.
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Escape);
            Settle();
            EXPECT_EQ(asked, "Discard 1 change?");
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(CellOf(view, 0, 1), QStringLiteral("Ein"));
            // This time the question is answered Yes, which closes the editor and drops the edit.
            AnswerMessage(QMessageBox::Yes);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        ChooseEditTexts(main, window);
        // The accepted edit lived in the editor alone: without OK the document is neither marked
        // as modified nor changed in its bytes.
        EXPECT_FALSE(app->GetDocument()->IsModified());
        EXPECT_EQ(test::SegmentBytes(*app->GetDocument()->GetTextChunk()), before);
        // No answer is queued here, since an unmodified document closes without a question.
        QTest::mouseClick(Control<QPushButton>(window, frame::kIdAppExit), Qt::LeftButton);
        Settle();
        EXPECT_TRUE(main.IsEnded());
    });
}

} // namespace
} // namespace gui_test
