/*
 * Drives the program's main window through the Qt binding and compares what the widgets show with
 * what the shell's own functions compute from the same document. The window tests call Run with
 * the program's arguments and do their work in a session lambda, which clicks, types or drops
 * files and must end the main window before it returns. Actions for modal windows are queued
 * before the step that opens them, since that step waits until the window is closed. Settle then
 * gives the loop time to work before a result is read. The pointer app is set just while Run is
 * executing, so sessions reach the live document through it. One test opens no window and checks
 * how filter texts are translated.
 */
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QToolTip>
#include <QUrl>

#include "app/about_dlg.h"
#include "app/demo_image.h"
#include "app/details_table.h"
#include "app/window_texts.h"
#include "gui_fixture.h"
#include "image/flash.h"
#include "support/menu_states.h"

namespace gui_test {
namespace {

// Joins four cells of each row with "|", the form TreeRows gives, so that the two vectors can be
// compared directly. TreeRows takes as many cells as the widget has columns, so the results match
// just as long as the list has four.
std::vector<std::string> ShellRows(const WindowTexts& texts) {
    std::vector<std::string> rows;
    for (const WindowListRow& row : texts.rows)
        rows.push_back(row.cells[0] + "|" + row.cells[1] + "|" + row.cells[2] + "|" + row.cells[3]);
    return rows;
}

// The trip through gui::ToQt and back through Std yields the same UTF-8 text that TreeRows reads
// from the widget, so cells with characters outside ASCII compare equal too.
std::vector<std::string> TableRows(const DetailsTable& table) {
    std::vector<std::string> rows;
    for (const auto& cells : table.rows) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c)
            line += (c ? "|" : "") + cells[c];
        rows.push_back(Std(gui::ToQt(line)));
    }
    return rows;
}

// Matches the whole text of the first cell, so chunk names need their leading " - ", as in " -
// TEXT". The first match wins; without one the failure is recorded and -1 is returned, which
// ClickRow and DoubleClickRow then report as a missing row.
int RowOf(QTreeWidget* tree, const std::string& first) {
    for (int r = 0; r < tree->topLevelItemCount(); ++r)
        if (Std(tree->topLevelItem(r)->text(0)) == first)
            return r;
    ADD_FAILURE() << "no row " << first;
    return -1;
}

// The window with an open pop-up drawn over it, as the screen shows them.
QPixmap WindowWithMenus(gui::DialogWindow& window, const std::vector<QMenu*>& menus) {
    // Grabbing a widget paints the widget and its children. Menus are windows of their own, so
    // they have to be grabbed apart and drawn on top.
    QPixmap shot = window.grab();
    // The area is kept in window coordinates and grows to hold each menu, so its top left can
    // become negative. A 400x300 window with a 100x200 menu at (-5, 20) gives an area at (-5, 0)
    // of 405x300; the window is then drawn at (5, 0) and the menu at (0, 20).
    QRect area(QPoint(0, 0), shot.size());
    for (QMenu* menu : menus)
        area |= QRect(window.mapFromGlobal(menu->pos()), menu->size());
    QPixmap canvas(area.size());
    // A new pixmap has undefined contents, and the corners that neither the window nor a menu
    // covers would show them.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawPixmap(-area.topLeft(), shot);
    for (QMenu* menu : menus)
        painter.drawPixmap(window.mapFromGlobal(menu->pos()) - area.topLeft(), menu->grab());
    // Painting must end before the pixmap is handed back, while the painter object itself still
    // exists.
    painter.end();
    return canvas;
}

// Closes the window with the Exit button; nothing is expected to ask.
TEST_F(GuiTest, MainWindowIsDrawnFromItsResourceAndShowsTheImage) {
    // The image lies in the test's temporary folder; the window title checked below shows its bare
    // file name.
    const std::string demo = WriteDemo();
    Run({demo}, [&](CKELDlg& main, gui::DialogWindow& window) {
        // Dialog units from the dialog font, computed here independently.
        const QFont font = window.Client()->font();
        // The pixel sizes below all follow from this font, so a wrong point size is reported here
        // first.
        EXPECT_EQ(font.pointSize(), 8);
        const QFontMetrics metrics(font);
        // The horizontal base unit is the average width of the 52 letters, rounded to the nearest
        // pixel: the sum is divided by 26, and the rest of the division by 52 is done as (n + 1) /
        // 2. An alphabet 312 pixels wide gives 12, then 13 / 2 = 6; one of 338 pixels gives 13,
        // then 14 / 2 = 7.
        const int baseX = (metrics.horizontalAdvance(QStringLiteral(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                               26 +
                           1) /
                          2;
        const int baseY = metrics.height();
        // Converts dialog units to pixels, rounded to nearest by adding half the divisor. A
        // quarter of the base width is one horizontal unit and an eighth of the base height one
        // vertical unit: with baseX 6, 288 units are (1728 + 2) / 4 = 432 pixels.
        auto px = [](int units, int base, int div) { return (units * base + div / 2) / div; };
        EXPECT_EQ(window.Client()->size(), QSize(px(288, baseX, 4), px(217, baseY, 8)));
        // The controls live in the client widget, which starts right below the menu bar, so their
        // coordinates need no allowance for the menu.
        EXPECT_EQ(window.Client()->y(), window.MenuBar()->height());

        for (const auto& control : main.GetControls()) {
            const frame::ControlResource& r = control->GetResource();
            QWidget* widget = window.Widget(*control);
            ASSERT_NE(widget, nullptr) << "control " << r.id;
            const QRect expected(px(r.x, baseX, 4), px(r.y, baseY, 8), px(r.width, baseX, 4),
                                 px(r.height, baseY, 8));
            // An icon takes its position from the resource but not its size: it is 32x32 pixels
            // whatever width and height the resource gives.
            if (r.kind == frame::ControlKind::icon) {
                EXPECT_EQ(widget->pos(), expected.topLeft());
                EXPECT_EQ(widget->size(), QSize(32, 32));
                EXPECT_FALSE(qobject_cast<QLabel*>(widget)->pixmap().isNull());
            } else {
                EXPECT_EQ(widget->geometry(), expected) << "control " << r.id << " " << r.text;
            }
            // The path field is the one control that stays hidden. isVisibleTo asks for the
            // widget's own state relative to the window, so the answer does not depend on the
            // window being on screen.
            EXPECT_EQ(widget->isVisibleTo(&window), r.id != res::IDC_PATH) << "control " << r.id;
            switch (r.kind) {
            case frame::ControlKind::label:
                EXPECT_EQ(Std(qobject_cast<QLabel*>(widget)->text()), r.text);
                break;
            case frame::ControlKind::edit:
                EXPECT_TRUE(qobject_cast<QLineEdit*>(widget)->isReadOnly()) << r.id;
                break;
            case frame::ControlKind::pushButton:
                EXPECT_EQ(Std(qobject_cast<QPushButton*>(widget)->text()), r.text);
                // No button of the main window is the default one, unlike OK in the about box.
                EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->isDefault());
                break;
            case frame::ControlKind::etchedLine:
                EXPECT_EQ(qobject_cast<QFrame*>(widget)->frameShape(), QFrame::HLine);
                break;
            case frame::ControlKind::listView:
                EXPECT_NE(qobject_cast<QTreeWidget*>(widget), nullptr);
                break;
            default:
                break;
            }
        }

        // The list: four columns with headings, alignments and widths.
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        ASSERT_EQ(list->columnCount(), 4);
        const char* headings[] = {"Chunk", "Version", "CRC", "Length"};
        // Pixel widths for a base unit of 6; the check below scales them to the actual font. With
        // baseX 7 the first column is 90 * 7 / 6 = 105 pixels wide.
        const int widths[] = {90, 100, 100, 110};
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Std(list->headerItem()->text(c)), headings[c]);
            const int align = list->headerItem()->textAlignment(c) & Qt::AlignHorizontal_Mask;
            EXPECT_EQ(align, c == 0 ? Qt::AlignLeft : Qt::AlignRight) << "column " << c;
            EXPECT_EQ(list->header()->sectionSize(c), widths[c] * baseX / 6) << "column " << c;
        }

        // The fields and rows are exactly the shell's texts.
        const WindowTexts texts = ComputeWindowTexts(app->GetDocument());
        // The comparisons below would mean little for an empty document, so the test stops here if
        // the image was not loaded.
        ASSERT_TRUE(texts.loaded);
        EXPECT_EQ(Std(Text(window, res::IDC_MODEL)), texts.model);
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), texts.version);
        EXPECT_EQ(Std(Text(window, res::IDC_DATE)), texts.date);
        EXPECT_EQ(Std(Text(window, res::IDC_PACKAGE)), texts.package);
        // No row has been clicked yet, so the status line has nothing to show.
        EXPECT_EQ(Std(Text(window, res::IDC_STATUS)), "");
        EXPECT_EQ(TreeRows(list), ShellRows(texts));
        ASSERT_GE(list->topLevelItemCount(), 3);
        EXPECT_EQ(Std(list->topLevelItem(0)->text(0)), "MCU");
        EXPECT_EQ(Std(list->topLevelItem(1)->text(0)), "KEL");
        // Searching backwards from position 0 can match at the very start and nowhere else, so a
        // result of 0 means the text begins with the prefix.
        EXPECT_EQ(Std(list->topLevelItem(2)->text(0)).rfind(" - ", 0), 0u);
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            // The shell's item data is kept in the user role of column 0 and ties a widget row to
            // its shell row, so it must agree row by row and not just as a set.
            EXPECT_EQ(list->topLevelItem(r)->data(0, Qt::UserRole).toLongLong(),
                      texts.rows[static_cast<size_t>(r)].itemData);
            EXPECT_EQ(list->topLevelItem(r)->textAlignment(3) & Qt::AlignHorizontal_Mask,
                      Qt::AlignRight);
        }
        EXPECT_EQ(Std(window.windowTitle()), std::string(kAppName) + " - [demo.fls]");
        EXPECT_EQ(QApplication::focusWidget(), list);

        // Every row's texts fit their columns.
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_LE(list->fontMetrics().horizontalAdvance(list->topLevelItem(r)->text(c)) + 8,
                          list->header()->sectionSize(c))
                    << "row " << r << " column " << c << " is cut";
        // Taken before the clicks below change the selection and the status line.
        SaveScreenshot(window, "main_window.png");

        // A click on a chunk row shows its version on the status line.
        const int textRow = RowOf(list, " - TEXT");
        // The texts computed above can still be used as the expected values, because clicking rows
        // does not alter the document.
        ClickRow(list, textRow);
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_STATUS)),
                  texts.rows[static_cast<size_t>(textRow)].cells[1]);
        // Row 0 is the MCU row. Selecting it must empty the status line again, which shows that
        // the line follows the selection and does not just keep the last version.
        ClickRow(list, 0);
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_STATUS)), "");

        // Run reports a failure if the window is still open when the session returns, so the
        // session has to end with a step that closes it.
        ClickExit(main, window);
    });
}

// The demo image with one text byte of its TEXT chunk changed after its
// checksums were made: the TEXT chunk's checksum is stale.
std::string WriteStaleDemo(const std::string& path) {
    // This document exists just to write the file. The chunk and segment pointers used below point
    // into it and must not outlive it.
    CkelNokiaFlash doc;
    EXPECT_TRUE(BuildDemoImage(doc));
    CkelNokiaFlash_Chunk* chunk = doc.FindChunk("TEXT");
    const base::MemFile* bytes = chunk->GetSegment().GetMemFile();
    // Built from pointer and length, so that zero bytes in the segment do not cut the text short
    // and the position found is a true byte offset.
    const std::string text(reinterpret_cast<const char*>(bytes->Data()), bytes->GetLength());
    const size_t at = text.find("Messages");
    EXPECT_NE(at, std::string::npos);
    // Turns "Messages" into "messages". One byte replaces one byte, so no length or position in
    // the image moves and the checksum is the thing that no longer fits.
    const uint8_t lower = 'm';
    chunk->GetSegment().Write(&lower, static_cast<uint32_t>(at), 1);
    // The test relies on saving leaving the stored checksum as it is; it asserts that the TEXT row
    // is stale before it checks any marks.
    EXPECT_TRUE(doc.OnSaveDocument(path));
    return path;
}

// The tool tip window Qt shows, or none.
QWidget* ToolTipWindow() {
    // The tip's class is private to Qt, so it is recognised by its class name instead of a cast. A
    // tip that was hidden may still exist as a widget, hence the test for visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    return nullptr;
}

// Reads the marks of the rows twice, once with the stale checksum and once after the update
// command, and in between checks how a marked row is drawn and hovered.
TEST_F(GuiTest, StaleRowsAreDrawnAsWarningsWithTheirToolTips) {
    const std::string path = WriteStaleDemo(dir.File("stale.fls"));
    Run({path}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        ASSERT_NE(list, nullptr);
        const WindowTexts texts = ComputeWindowTexts(app->GetDocument());
        ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(texts.rows.size()));
        EXPECT_EQ(TreeRows(list), ShellRows(texts));
        const int textRow = RowOf(list, " - TEXT");

        // Each row as drawn: "icon|background|tool tip" for a warning, "" otherwise.
        auto marks = [&] {
            // One string stands for a whole row. That holds because the inner loop checks that the
            // other columns have the same background and tool tip as column 0.
            std::vector<std::string> out;
            for (int r = 0; r < list->topLevelItemCount(); ++r) {
                QTreeWidgetItem* item = list->topLevelItem(r);
                std::string mark;
                if (!item->icon(0).isNull())
                    mark += "icon|";
                // The role holds an invalid value as long as no background was set, so this tells
                // "no tint" from a tint that happens to look like the base colour.
                if (item->data(0, Qt::BackgroundRole).isValid())
                    mark += "background|";
                mark += Std(item->toolTip(0));
                for (int c = 1; c < list->columnCount(); ++c) {
                    EXPECT_EQ(item->data(c, Qt::BackgroundRole), item->data(0, Qt::BackgroundRole))
                        << "row " << r << " column " << c;
                    EXPECT_EQ(item->toolTip(c), item->toolTip(0)) << "row " << r << " column " << c;
                }
                out.push_back(mark);
            }
            return out;
        };
        // Guards the comparison below: if no row were stale, lists of empty marks would match and
        // prove nothing.
        ASSERT_TRUE(texts.rows[static_cast<size_t>(textRow)].stale);
        std::vector<std::string> expected;
        // A row that is not stale expects an empty mark, so a stray tool tip, icon or tint on a
        // sound row fails as well.
        for (const WindowListRow& row : texts.rows)
            expected.push_back(row.stale ? "icon|background|" + row.toolTip : "");
        EXPECT_EQ(marks(), expected);

        // The tint differs from the list's own base; the icon fits the row and
        // leaves the text uncut.
        QTreeWidgetItem* text = list->topLevelItem(textRow);
        const QBrush tint = text->background(0);
        // The style has to be checked along with the colour. A brush that was never set has no
        // pattern but still reports black, which would pass the comparison with the base colour.
        EXPECT_EQ(tint.style(), Qt::SolidPattern);
        EXPECT_NE(tint.color(), list->palette().color(QPalette::Base));
        EXPECT_LE(list->iconSize().height(), list->visualItemRect(text).height());
        EXPECT_FALSE(text->icon(0).pixmap(list->iconSize()).isNull());
        // Icon and text share the first column, so their widths are added, with 12 pixels allowed
        // for the gaps, and must stay within the column.
        EXPECT_LE(list->iconSize().width() + list->fontMetrics().horizontalAdvance(text->text(0)) +
                      12,
                  list->header()->sectionSize(0));
        SaveScreenshot(window, "main_window_stale.png");

        // Hovering the row's first cell shows its tool tip.
        const QPoint at(list->header()->sectionSize(0) / 2,
                        list->visualItemRect(text).center().y());
        // The item view receives its mouse and tip events through the viewport, so the position is
        // in viewport coordinates. Sending the event directly saves waiting for Qt's hover delay.
        QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &hover);
        Settle();
        EXPECT_EQ(Std(QToolTip::text()), texts.rows[static_cast<size_t>(textRow)].toolTip);
        if (QWidget* tip = ToolTipWindow()) {
            QPixmap shot = window.grab();
            const QRect tipRect(window.mapFromGlobal(tip->pos()), tip->size());
            // The tip is a window of its own and may reach past the main window, so the canvas
            // covers the union of both, as WindowWithMenus does for menus.
            const QRect area = QRect(QPoint(0, 0), shot.size()) | tipRect;
            QPixmap canvas(area.size());
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            painter.drawPixmap(-area.topLeft(), shot);
            painter.drawPixmap(tipRect.topLeft() - area.topLeft(), tip->grab());
            painter.end();
            SaveScreenshot(canvas, "main_window_stale_tooltip.png");
        } else {
            ADD_FAILURE() << "no tool tip window";
        }
        // Takes the tip off the screen before the menu and the message boxes come up.
        QToolTip::hideText();

        // Updating the checksums takes every mark off the rows, which stay in place.
        AnswerMessage(QMessageBox::Yes);
        // The command first asks and then reports, so two answers are queued, in that order.
        // Queued after the trigger they would come too late, since the boxes open while it runs.
        AnswerMessage(QMessageBox::Ok);
        QMenu* tools = OpenMenu(main, window, res::ID_UPDATE_ALL_CRCS);
        ASSERT_NE(tools, nullptr);
        MenuAction(tools, res::ID_UPDATE_ALL_CRCS)->trigger();
        // Triggering an action from code does not close the pop-up it belongs to, as a real click
        // would.
        CloseMenus(window);
        // One empty string for each row the list had before: the marks are gone and the number of
        // rows is unchanged.
        EXPECT_EQ(marks(), std::vector<std::string>(texts.rows.size()));

        // Updating the checksums changed the document, so Exit asks whether to save. No leaves the
        // file as it was and lets the window close.
        AnswerMessage(QMessageBox::No);
        QTest::mouseClick(Control<QPushButton>(window, frame::kIdAppExit), Qt::LeftButton);
        Settle();
        EXPECT_TRUE(main.IsEnded());
    });
}

// Opens the same menus with the demo image loaded and again after File Close, since the items are
// brought up to date when a pop-up opens.
TEST_F(GuiTest, MenusGreyTheirItemsByTheRulesWhenTheyOpen) {
    const std::string demo = WriteDemo();
    Run({demo}, [&](CKELDlg& main, gui::DialogWindow& window) {
        const std::vector<std::string> menuBar = [&] {
            std::vector<std::string> titles;
            for (QAction* a : window.MenuBar()->actions())
                titles.push_back(Std(a->text()));
            return titles;
        }();
        EXPECT_EQ(menuBar, (std::vector<std::string>{"&File", "&Tools", "&Help"}));

        // A pop-up is found by any command it holds; here the explode command stands for the Tools
        // menu.
        QMenu* tools = OpenMenu(main, window, res::ID_EXPLODE_FLASH);
        ASSERT_NE(tools, nullptr);
        // As the menu resource lists the items, each enabled by its operation's
        // rule on the demo image (which has all an operation can need).
        CkelNokiaFlash demoImage;
        // The expected states come from a second demo image built here, not from the program's own
        // document, so a loading error cannot falsify both sides alike.
        ASSERT_TRUE(BuildDemoImage(demoImage));
        EXPECT_EQ(MenuStates(tools), test::ExpectedMenuStates(res::ID_EXPLODE_FLASH, &demoImage));
        SaveScreenshot(WindowWithMenus(window, {tools}), "tools_menu.png");
        CloseMenus(window);

        QMenu* file = OpenMenu(main, window, frame::kIdFileNew);
        ASSERT_NE(file, nullptr);
        std::vector<std::string> states = MenuStates(file);
        ASSERT_EQ(states.size(), 10u);
        // The recent file entry contains a path that differs from run to run. Its parts are
        // checked on their own and the entry is then replaced by a fixed word, so that the whole
        // list can be compared at once.
        EXPECT_EQ(states[7].rfind("&1 ", 0), 0u) << states[7];
        // The "=1" right after the name shows two things: the entry ends with the file name, and
        // it is enabled.
        EXPECT_NE(states[7].find("demo.fls=1"), std::string::npos) << states[7];
        states[7] = "recent";
        EXPECT_EQ(states,
                  (std::vector<std::string>{"&New...\tCtrl+N=1", "&Open Flash...\tCtrl+O=1",
                                            "&Close=1", "-", "&Save Flash\tCtrl+S=1",
                                            "Save Flash &As...=1", "-", "recent", "-", "E&xit=1"}));
        // Close, chosen from the menu: afterwards there is no document.
        QAction* close = MenuAction(file, frame::kIdFileClose);
        ASSERT_NE(close, nullptr);
        close->trigger();
        CloseMenus(window);
        // The command works on the program at once, so the document, the list, the title and the
        // buttons are checked without reopening anything.
        EXPECT_EQ(app->GetDocument(), nullptr);
        EXPECT_EQ(Control<QTreeWidget>(window, res::IDC_CHUNKS)->topLevelItemCount(), 0);
        EXPECT_EQ(Std(window.windowTitle()), kAppName);
        EXPECT_FALSE(Control<QPushButton>(window, frame::kIdFileSave)->isEnabled());
        EXPECT_FALSE(Control<QPushButton>(window, res::ID_DETAILS)->isEnabled());
        EXPECT_TRUE(Control<QPushButton>(window, frame::kIdFileOpen)->isEnabled());

        // The menu has to be opened again, because its states are those of the last time it
        // opened.
        file = OpenMenu(main, window, frame::kIdFileNew);
        states = MenuStates(file);
        // Still ten entries: closing the document does not take its file off the recent list.
        ASSERT_EQ(states.size(), 10u);
        EXPECT_EQ(states[2], "&Close=0");
        EXPECT_EQ(states[4], "&Save Flash\tCtrl+S=0");
        EXPECT_EQ(states[5], "Save Flash &As...=0");
        EXPECT_EQ(states[0], "&New...\tCtrl+N=1");
        EXPECT_EQ(states[9], "E&xit=1");
        CloseMenus(window);

        tools = OpenMenu(main, window, res::ID_EXPLODE_FLASH);
        // With a null document the helper gives the states that hold when nothing is loaded.
        EXPECT_EQ(MenuStates(tools), test::ExpectedMenuStates(res::ID_EXPLODE_FLASH, nullptr));
        // The pop-up entries still open; their items are greyed.
        QMenu* textChunk = PopupHolding(main, window, res::ID_TEXT_EXPORT);
        ASSERT_NE(textChunk, nullptr);
        // Shows the nested pop-up by hand at the right edge of Tools, where it would open for the
        // user; its own update runs as it appears.
        textChunk->popup(tools->mapToGlobal(QPoint(tools->width(), 0)));
        QTest::qWait(10);
        EXPECT_EQ(MenuStates(textChunk), test::ExpectedMenuStates(res::ID_TEXT_EXPORT, nullptr));
        // Closes the innermost pop-up first and goes on until none is left, so the nested one
        // needs no separate call.
        CloseMenus(window);

        // Ctrl+S does nothing without a document.
        QTest::keyClick(FocusOf(window), Qt::Key_S, Qt::ControlModifier);
        // No action is queued here, so a dialog opened by the key would be reported as an
        // unexpected window and closed after 200 polls of 5 ms, about a second.
        Settle();
        ClickExit(main, window);
    });
}

// Opens the details of four chunk kinds by button or double click and compares each dialog with a
// table built from the same document.
TEST_F(GuiTest, DetailsDialogsShowTheTablesAndCopyThem) {
    const std::string demo = WriteDemo();
    Run({demo}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        ASSERT_NE(list, nullptr);
        QPushButton* details = Control<QPushButton>(window, res::ID_DETAILS);
        // No row is selected yet, so there is nothing to show details of.
        EXPECT_FALSE(details->isEnabled());

        // Checks the open details dialog against the shell's table.
        auto check = [&](DetailsKind kind, const std::string& shot, bool copy) {
            // The returned action runs later, when the parameters of check no longer exist, so
            // these three are captured by value. The references reach objects that live as long as
            // the session.
            return [&, kind, shot, copy](QWidget* w) {
                auto* dialog = qobject_cast<gui::DialogWindow*>(w);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->GetDialog().GetResourceId(), res::IDD_DETAILS);
                EXPECT_EQ(Std(dialog->windowTitle()), "Details ...");
                const DetailsTable table = BuildDetailsTable(app->GetDocument(), kind);
                QTreeWidget* rows = Control<QTreeWidget>(*dialog, res::IDC_DETAILS_LIST);
                ASSERT_NE(rows, nullptr);
                ASSERT_EQ(rows->columnCount(), static_cast<int>(table.columns.size()));
                for (int c = 0; c < rows->columnCount(); ++c) {
                    EXPECT_EQ(Std(rows->headerItem()->text(c)),
                              table.columns[static_cast<size_t>(c)].heading);
                    // The first column is left-aligned even when the table asks for right; the
                    // table's wish counts from the second column on.
                    const bool right = table.columns[static_cast<size_t>(c)].align ==
                                           DetailsColumn::Align::right &&
                                       c > 0;
                    EXPECT_EQ(rows->headerItem()->textAlignment(c) & Qt::AlignHorizontal_Mask,
                              right ? Qt::AlignRight : Qt::AlignLeft);
                }
                // Without this, an empty table and an empty widget would agree and the next
                // comparison would pass.
                EXPECT_FALSE(table.rows.empty());
                EXPECT_EQ(TreeRows(rows), TableRows(table));
                EXPECT_EQ(Std(Control<QLabel>(*dialog, res::IDC_DETAILS_SUMMARY)->text()),
                          table.summary);
                for (int r = 0; r < rows->topLevelItemCount(); ++r)
                    for (int c = 0; c < rows->columnCount(); ++c)
                        EXPECT_LE(
                            rows->fontMetrics().horizontalAdvance(rows->topLevelItem(r)->text(c)) +
                                8,
                            rows->header()->sectionSize(c))
                            << shot << ": row " << r << " column " << c << " is cut";
                SaveScreenshot(*dialog, shot);
                if (copy) {
                    // Cleared first, so that text left from an earlier copy cannot satisfy the
                    // check.
                    QGuiApplication::clipboard()->clear();
                    QTest::mouseClick(Control<QPushButton>(*dialog, res::IDC_DETAILS_COPY),
                                      Qt::LeftButton);
                    // The shell's clipboard text has one byte per character in Latin-1, so the
                    // clipboard's text is turned back into that form and not into the UTF-8 used
                    // for the rows.
                    EXPECT_EQ(QGuiApplication::clipboard()->text().toLatin1().toStdString(),
                              DetailsClipboardText(table));
                    QTest::mouseClick(Control<QPushButton>(*dialog, frame::kIdCancel),
                                      Qt::LeftButton);
                } else {
                    // The dialogs that do not test copying are closed with Esc, so both ways out
                    // of the dialog are covered.
                    QTest::keyClick(FocusOf(*dialog), Qt::Key_Escape);
                }
            };
        };

        // "&Details" with the TEXT row selected.
        ClickRow(list, RowOf(list, " - TEXT"));
        // The click selects the row at once, but the button is enabled by the program's own
        // processing, which needs a turn of the loop.
        Settle();
        EXPECT_TRUE(details->isEnabled());
        OnNextModal(check(DetailsKind::text, "details_text.png", true));
        QTest::mouseClick(details, Qt::LeftButton);
        Settle();
        // Closing the details dialog with its cancel button must end that dialog and not the main
        // window behind it.
        EXPECT_FALSE(main.IsEnded());

        // A double click on the TONE row.
        OnNextModal(check(DetailsKind::tone, "details_tone.png", false));
        DoubleClickRow(list, RowOf(list, " - TONE"));
        Settle();

        for (auto [name, kind, shot] :
             {std::tuple{" - LDB", DetailsKind::ldb, "details_ldb.png"},
              std::tuple{" - PLMN", DetailsKind::plmn, "details_plmn.png"}}) {
            ClickRow(list, RowOf(list, name));
            Settle();
            OnNextModal(check(kind, shot, false));
            QTest::mouseClick(details, Qt::LeftButton);
            Settle();
        }

        // The MCU row has no details: the button greys and a double click does nothing.
        ClickRow(list, 0);
        Settle();
        EXPECT_FALSE(details->isEnabled());
        // No action is queued, so a details window that opened here would also count as
        // unexpected.
        DoubleClickRow(list, 0);
        Settle();
        EXPECT_EQ(RunningWindow(res::IDD_DETAILS), nullptr);
        ClickExit(main, window);
    });
}

// Run without arguments, to show that the box needs no image. The checks sit in the queued action,
// since the trigger returns after the box has closed.
TEST_F(GuiTest, AboutBoxFromTheHelpMenu) {
    Run({}, [&](CKELDlg& main, gui::DialogWindow& window) {
        OnNextModal([&](QWidget* w) {
            auto* about = qobject_cast<gui::DialogWindow*>(w);
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->GetDialog().GetResourceId(), res::IDD_ABOUTBOX);
            EXPECT_EQ(Std(about->windowTitle()), kAppName);
            EXPECT_EQ(Std(Control<QLabel>(*about, res::IDC_ABOUT_TITLE)->text()),
                      std::string(kAppName) + " - (April 4 2002]");
            auto* notes = Control<QPlainTextEdit>(*about, res::IDC_ABOUT_NOTES);
            ASSERT_NE(notes, nullptr);
            EXPECT_TRUE(notes->isReadOnly());
            std::string expected = CAboutDlg::NotesText();
            // The edit control gives its lines back separated by a single LF, so each CR LF of the
            // notes is shortened before comparing. Every pass removes one CR, so the loop ends: "a
            // CR LF b CR LF" becomes "a LF b CR LF" and then "a LF b LF".
            for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
                expected.replace(at, 2, "\n");
            EXPECT_EQ(Std(notes->toPlainText()), expected);
            QPushButton* ok = Control<QPushButton>(*about, frame::kIdOk);
            EXPECT_TRUE(ok->isDefault());
            // OK is both the default button and the one with the focus, so Enter and the space bar
            // both close the box.
            EXPECT_EQ(QApplication::focusWidget(), ok);
            SaveScreenshot(*about, "about_box.png");
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QMenu* help = OpenMenu(main, window, res::ID_ABOUT);
        ASSERT_NE(help, nullptr);
        QAction* about = MenuAction(help, res::ID_ABOUT);
        ASSERT_NE(about, nullptr);
        about->trigger();
        CloseMenus(window);
        EXPECT_EQ(RunningWindow(res::IDD_ABOUTBOX), nullptr);
        ClickExit(main, window);
    });
}

// Follows one document from stale to updated, then to saved, and checks at each stage whether Esc
// asks before closing.
TEST_F(GuiTest, CtrlSSavesAndEscAsksBeforeClosingAChangedImage) {
    // The stored image checksum is stale until all checksums are updated.
    const std::string path =
        WriteImage("p.fls", test::ImageBuilder()
                                .Mcu(65536)
                                .Header({"V 5.22", "27-01-00", "NSM-1"}, "KELP")
                                .Chunk("TEXT", "t1", test::EndRecordBytes())
                                .End()
                                .Build());
    Run({path}, [&](CKELDlg& main, gui::DialogWindow& window) {
        QTreeWidget* list = Control<QTreeWidget>(window, res::IDC_CHUNKS);
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->topLevelItemCount(), 2);
        // Row 1 is the KEL row and column 2 its CRC. A trailing "!" marks a stored checksum that
        // does not fit the data.
        const std::string staleCell = Std(list->topLevelItem(1)->text(2));
        EXPECT_EQ(staleCell.back(), '!');

        std::string question, caption, done;
        AnswerMessage(QMessageBox::Yes, &question, &caption);
        AnswerMessage(QMessageBox::Ok, &done);
        QMenu* tools = OpenMenu(main, window, res::ID_UPDATE_ALL_CRCS);
        ASSERT_NE(tools, nullptr);
        MenuAction(tools, res::ID_UPDATE_ALL_CRCS)->trigger();
        CloseMenus(window);
        EXPECT_EQ(question, "Are you sure you want to update all CRC codes in the KEL section?");
        EXPECT_EQ(caption, kAppName);
        EXPECT_EQ(done, "All CRC codes in the KEL section were updated ...");
        // The rest of the test needs unsaved changes; without them Esc would close the window and
        // the later steps would have nothing to act on.
        ASSERT_TRUE(app->GetDocument()->IsModified());
        // The digits stay the same and the mark goes: a cell of "1234!" would become "1234". The
        // stale cell therefore already showed the value that the update stores.
        EXPECT_EQ(Std(list->topLevelItem(1)->text(2)), staleCell.substr(0, staleCell.size() - 1));

        // Esc asks; Cancel keeps the window open. While the box is open the
        // main window's idle pass does not run.
        std::string prompt;
        // A real count cannot be negative, so the comparison with 0 below fails if the action
        // never ran.
        long idleInBox = -1;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            prompt = Std(box->text());
            const long before = ports_->IdlePasses();
            // Keeps the loop turning while the box is open, which gives idle passes every chance
            // to happen and be counted.
            Settle(50);
            idleInBox = ports_->IdlePasses() - before;
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        });
        QTest::keyClick(FocusOf(window), Qt::Key_Escape);
        Settle();
        EXPECT_EQ(prompt, "Save changes to p.fls?");
        EXPECT_EQ(idleInBox, 0);
        // The counterpart of the check above: the same counter does move once the box is gone, so
        // the 0 was not due to a counter that stands still.
        const long idleBefore = ports_->IdlePasses();
        Settle();
        EXPECT_GT(ports_->IdlePasses(), idleBefore);
        EXPECT_FALSE(main.IsEnded());
        EXPECT_TRUE(window.isVisible());

        // Ctrl+S saves to the image's own path.
        QTest::keyClick(FocusOf(window), Qt::Key_S, Qt::ControlModifier);
        Settle();
        EXPECT_FALSE(app->GetDocument()->IsModified());
        CkelNokiaFlash saved;
        // A second document reads the file back from disk, so the check covers what was written
        // and not just the state in memory.
        ASSERT_TRUE(saved.OnOpenDocument(path));
        EXPECT_EQ(ComputeWindowTexts(&saved).rows[1].cells[2],
                  staleCell.substr(0, staleCell.size() - 1));

        // Nothing to save now: Esc closes at once.
        QTest::keyClick(FocusOf(window), Qt::Key_Escape);
        // No answer is queued for a save prompt, so one that still appeared would fail the test.
        Settle();
        EXPECT_TRUE(main.IsEnded());
    });
}

// The label keeps its own parentheses, and the patterns follow in a last pair, separated by spaces
// instead of semicolons. "*.*" becomes "*", because in Qt it would match just names that contain a
// dot.
TEST(QtNameFilters, LabelsKeepTheirTextAndPatternsBecomeQtPatterns) {
    EXPECT_EQ(
        gui::QtNameFilters(frame::ParseFilterText(
            "Flash / Exploded file (*.fls; *.Exploded)|*.fls;*.Exploded|All Files (*.*)|*.*||")),
        (QStringList{QStringLiteral("Flash / Exploded file (*.fls; *.Exploded) (*.fls *.Exploded)"),
                     QStringLiteral("All Files (*.*) (*)")}));
    // A label without patterns accepts all files.
    EXPECT_EQ(gui::QtNameFilters(frame::ParseFilterText("Tones||")),
              QStringList{QStringLiteral("Tones (*)")});
    // A pattern part of nothing but blanks and separators counts as empty and gives "*" as well.
    EXPECT_EQ(gui::QtNameFilters(frame::ParseFilterText("Any| ; |")),
              QStringList{QStringLiteral("Any (*)")});
}

TEST_F(GuiTest, FileDialogsCarryTheirCaptionFiltersAndExtension) {
    const std::string a = WriteNamed("a.fls", "V-A");
    Run({}, [&](CKELDlg& main, gui::DialogWindow& window) {
        // "&Open": the document manager's prompt.
        OnNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(Std(dialog->windowTitle()), "Open");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            EXPECT_EQ(Std(dialog->nameFilters().join(QLatin1Char('\n'))),
                      "Flash / Exploded file (*.fls; *.Exploded) (*.fls *.Exploded)\nAll Files "
                      "(*.*) (*)");
            // The first filter is the one selected at the start. Just its beginning is compared,
            // so it does not matter whether Qt appends the patterns.
            EXPECT_EQ(Std(dialog->selectedNameFilter())
                          .rfind("Flash / Exploded file (*.fls; *.Exploded)", 0),
                      0u)
                << Std(dialog->selectedNameFilter());
            // The user types the path into the name field and presses Enter.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // The name field is found by the object name it has in Qt's own file dialog. This
            // works because the test program turns native dialogs off.
            ASSERT_NE(name, nullptr);
            name->setText(gui::PathToQt(a));
            QTest::keyClick(name, Qt::Key_Return);
            // The fixture hands each window to one action and then leaves it alone, so a dialog
            // that stayed open would block the run until the watchdog aborts it.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the file dialog did not take the path";
                dialog->reject();
            }
        });
        QTest::mouseClick(Control<QPushButton>(window, frame::kIdFileOpen), Qt::LeftButton);
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");

        // Save As: the save form with its default extension.
        OnNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(Std(dialog->windowTitle()), "Save As");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(Std(dialog->defaultSuffix()),
                      "fls"); // lower case: names are case-sensitive here
            // The dialog itself keeps asking before an existing file is overwritten.
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            dialog->reject();
        });
        QMenu* file = OpenMenu(main, window, frame::kIdFileSaveAs);
        ASSERT_NE(file, nullptr);
        MenuAction(file, frame::kIdFileSaveAs)->trigger();
        CloseMenus(window);

        // A Tools command's dialog takes its caption from the string table;
        // cancelling it ends the command without a message.
        OnNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(Std(dialog->windowTitle()), "Save MCU as ...");
            // A message box after the cancel would find no queued action and be reported as
            // unexpected.
            dialog->reject();
        });
        QMenu* tools = OpenMenu(main, window, res::ID_EXPORT_MCU);
        ASSERT_NE(tools, nullptr);
        MenuAction(tools, res::ID_EXPORT_MCU)->trigger();
        CloseMenus(window);

        // Adding melody files allows several.
        OnNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(Std(dialog->windowTitle()), "Select files to import ...");
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
            dialog->reject();
        });
        tools = OpenMenu(main, window, res::ID_EXPORT_MCU);
        QMenu* tones = PopupHolding(main, window, res::ID_TONE_ADD);
        ASSERT_NE(tones, nullptr);
        tones->popup(tools->mapToGlobal(QPoint(tools->width(), 0)));
        QTest::qWait(10);
        QAction* add = MenuAction(tones, res::ID_TONE_ADD);
        ASSERT_NE(add, nullptr);
        // The loaded image was built with a TEXT chunk and no other, yet tones can be added to it.
        EXPECT_TRUE(add->isEnabled());
        add->trigger();
        CloseMenus(window);
        Settle();
        // ClickExit expects the window to close without a prompt, so the cancelled commands must
        // have left the document unmodified.
        ClickExit(main, window);
    });
}

// The three images differ in their version line, so the version field tells which file was loaded.
TEST_F(GuiTest, ADroppedFileIsOpenedAndOfThreeOnlyTheFirst) {
    const std::string a = WriteNamed("a.fls", "V-A");
    const std::string b = WriteNamed("b.fls", "V-B");
    const std::string c = WriteNamed("c.fls", "V-C");
    Run({}, [&](CKELDlg& main, gui::DialogWindow& window) {
        EXPECT_EQ(Std(window.windowTitle()), std::string(kAppName) + " - [Untitled]");
        // With nothing loaded the focus has moved on to "&Open".
        EXPECT_EQ(QApplication::focusWidget(), window.WidgetById(frame::kIdFileOpen));
        // Opens b first, so that the later change to a is visible in both the title and the
        // version field.
        Drop(window, {b});
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-B");
        // This drop lands on the list inside the window, so a file need not hit the bare window to
        // be opened. Of the three paths in the drop, the first is loaded.
        Drop(*window.WidgetById(res::IDC_CHUNKS), {a, b, c});
        Settle();
        EXPECT_EQ(Std(window.windowTitle()), std::string(kAppName) + " - [a.fls]");
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        // Compares the full path, which travelled percent-encoded through the URL list and must
        // come back unchanged.
        EXPECT_EQ(app->GetDocument()->GetPathName(), a);
        ClickExit(main, window);
    });
}

// Runs the program twice within one test. The fixture deletes the settings file just when a test
// starts, so the second run sees what the first one stored.
TEST_F(GuiTest, RecentFilesSurviveARestartAndOpenTheirFiles) {
    const std::string a = WriteNamed("a.fls", "V-A");
    const std::string b = WriteNamed("b.fls", "V-B");
    Run({a}, [&](CKELDlg& main, gui::DialogWindow& window) {
        // The image a came in as an argument and b by drop, so b is the newer of the two.
        Drop(window, {b});
        Settle();
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-B");
        ClickExit(main, window);
    });

    // The store is an INI file in the config folder of Qt's test mode.
    gui::QtSettingsStore store;
    const QString file = store.FileName();
    EXPECT_TRUE(
        file.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)))
        << Std(file);
    EXPECT_TRUE(file.endsWith(QStringLiteral(".ini"))) << Std(file);
    // File1 is the most recently opened file: after a and then b the list reads b, a.
    EXPECT_EQ(store.GetString("Recent File List", "File1"), b);
    EXPECT_EQ(store.GetString("Recent File List", "File2"), a);

    Run({}, [&](CKELDlg& main, gui::DialogWindow& window) {
        // The recent list is kept, but the last image is not reopened by itself.
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "");
        QMenu* file = OpenMenu(main, window, frame::kIdFileNew);
        ASSERT_NE(file, nullptr);
        QAction* first = MenuAction(file, frame::kIdFileMru1);
        // The recent entries have consecutive command numbers, so the second one is the first plus
        // 1.
        QAction* second = MenuAction(file, frame::kIdFileMru1 + 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Checks the number at the start and the file name at the end, and leaves open how the
        // folder between them is written.
        EXPECT_TRUE(first->text().startsWith(QStringLiteral("&1 ")) &&
                    first->text().endsWith(QStringLiteral("b.fls")))
            << Std(first->text());
        EXPECT_TRUE(second->text().startsWith(QStringLiteral("&2 ")) &&
                    second->text().endsWith(QStringLiteral("a.fls")))
            << Std(second->text());
        EXPECT_TRUE(second->isEnabled());
        // Opens the older entry, so that the order of the list has to change.
        second->trigger();
        CloseMenus(window);
        EXPECT_EQ(Std(Text(window, res::IDC_VERSION)), "V-A");
        EXPECT_EQ(Std(window.windowTitle()), std::string(kAppName) + " - [a.fls]");
        ClickExit(main, window);
    });
    gui::QtSettingsStore after; // a store reads its file once
    // Reopening a moves it to the front instead of adding it again: b, a becomes a, b.
    EXPECT_EQ(after.GetString("Recent File List", "File1"), a);
    EXPECT_EQ(after.GetString("Recent File List", "File2"), b);
}

} // namespace
} // namespace gui_test
