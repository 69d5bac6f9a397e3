#pragma once
// The text editor window: a table of the strings, one row per string index
// and one column per language, edited in place, with a filter, undo and redo,
// and a refusal shown at the cell whose text the table does not take. The
// table (frame::TextTable) stays the truth; the widgets only show it.

#include <QDialog>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

#include "frame/ports.h"
#include "frame/text_edits.h"

class QLabel;
class QPushButton;
class QTableView;

namespace gui {

class TextTableModel;
class StringTableView;

class StringEditorWindow : public QDialog {
    Q_OBJECT
public:
    StringEditorWindow(frame::TextTable& table, QWidget* parent);
    ~StringEditorWindow() override;

    QTableView* Table() const;
    QLineEdit* Filter() const { return filter_; }
    // The message at the refused cell; hidden while there is none.
    QLabel* Refusal() const { return refusal_; }
    // The editor of the cell being edited, or none.
    QLineEdit* CellEditor() const { return editor_; }
    QPushButton* UndoButton() const { return undo_; }
    QPushButton* RedoButton() const { return redo_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    // Rows the filter leaves shown.
    int ShownRows() const;
    // Cells whose text differs from the one the window opened with.
    int ChangeCount() const;

public slots:
    // OK takes the open cell's text first; a refused text keeps the window open.
    void accept() override;
    // Escape, Cancel and the close box ask before edits are thrown away.
    void reject() override;

private:
    friend class CellDelegate;
    friend class StringTableView;

    void OnEditorOpened(QLineEdit* editor, const QModelIndex& index);
    void OnEditorClosed(const QString& refusedText, bool refused);
    // Shows or hides the refusal for this text of the cell.
    void CheckCell(const QModelIndex& index, const QString& text);
    void ShowRefusal(const QModelIndex& index, const QString& cause);
    void HideRefusal();
    void PlaceRefusal();
    void ApplyFilter();
    void Undo();
    void Redo();
    void ShowCell(const frame::TextTable::Cell& cell);
    void UpdateState();
    void FitColumns();
    // Widens the columns to the texts of rows first .. last (last -1: to the
    // end) that show, never beyond the widest a column grows.
    void WidenColumns(int first, int last);
    void WidenForShownRows();
    int ColumnPadding() const;
    int TextWidth(int row, int column) const;

    frame::TextTable& table_;
    frame::TextTableEdits edits_; // what Cancel would throw away
    TextTableModel* model_ = nullptr;
    StringTableView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* refusal_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* redo_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPointer<QLineEdit> editor_;
    QPersistentModelIndex editing_;
    QPersistentModelIndex refused_;
    bool reopenPending_ = false;
    // The advance of each Latin-1 character in the cells' font, measured once
    // (-1 until then), in fractions of a pixel as a text adds them up.
    mutable std::array<qreal, 256> advances_;
};

} // namespace gui
