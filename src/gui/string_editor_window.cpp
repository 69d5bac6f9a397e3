/*
 * Shows a table of texts in a dialog and lets the user edit them in place, with the table itself
 * holding the data and the Qt classes only passing it on. A typed text goes from the line edit
 * through the validator and the delegate's setModelData to the model's setData, which writes it to
 * the table and emits dataChanged; the window answers that signal by refreshing its buttons and
 * count and widening columns. The delegate and the view report the opening and closing of editors
 * to the window, which shares editor_, editing_ and reopenPending_ between them. Undo and redo
 * change the table directly, so the window must tell the model afterwards which cell changed.
 */
#include "gui/string_editor_window.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/dialog_units.h"
#include "gui/icons.h"
#include "gui/qt_text.h"

namespace gui {

namespace {

constexpr int kPictureIcon = 8004;
// Columns grow to their longest text up to this many pixels; a longer text
// shows in full in its tooltip and its editor.
constexpr int kMaxColumnWidth = 420;
// Texts longer than this carry a tooltip with the whole text.
constexpr int kTooltipLength = 40;

QString FromUtf8(const std::string& text) {
    // The size is passed along, so a zero byte inside the text does not end it early.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toStdString();
}

// Whether the table takes a cell's text; a refused text may still be typed
// (so that the user sees it with the reason), it is only not taken.
class CellValidator : public QValidator {
public:
    CellValidator(const frame::TextTable& table, int row, int column, QObject* parent)
        : QValidator(parent), table_(table), row_(row), column_(column) {}

    // QLineEdit would drop the keystroke on Invalid, so that state is not used. With Intermediate
    // the text stays, but hasAcceptableInput() is false, and setModelData, closeEditor and accept
    // all go by that.
    State validate(QString& input, int&) const override {
        return table_.CheckCellText(row_, column_, ToUtf8(input)) ? Acceptable : Intermediate;
    }

private:
    const frame::TextTable& table_;
    int row_;
    int column_;
};

} // namespace

// The Qt model over the table: cells, headings and edits.
class TextTableModel : public QAbstractTableModel {
public:
    TextTableModel(frame::TextTable& table, QObject* parent)
        : QAbstractTableModel(parent), table_(table) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // Qt asks for the children of cells too; a flat table must answer 0 for a valid parent.
        return parent.isValid() ? 0 : table_.RowCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : table_.ColumnCount();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        // Languages may differ in which strings they have, so a cell inside the grid can still be
        // missing. That is settled here before CellText is asked for its text.
        const bool present = table_.HasCell(index.row(), index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return present ? FromUtf8(table_.CellText(index.row(), index.column())) : QString();
        case Qt::ToolTipRole: {
            if (!present)
                return QStringLiteral("This language has no string %1").arg(index.row());
            const QString text = FromUtf8(table_.CellText(index.row(), index.column()));
            // A text of exactly 40 characters gets no tooltip, one of 41 does; an empty QVariant
            // tells Qt to show none.
            return text.size() > kTooltipLength ? text : QVariant();
        }
        case Qt::BackgroundRole:
            if (!present)
                return QBrush(QColor(0xC8, 0xC8, 0xC8), Qt::BDiagPattern);
            return {};
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole)
            return FromUtf8(orientation == Qt::Horizontal ? table_.ColumnHeading(section)
                                                          : table_.RowHeading(section));
        if (role == Qt::TextAlignmentRole && orientation == Qt::Vertical)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Without flags a missing cell can be neither selected nor edited, so no editor is opened
        // on it through the view.
        if (!index.isValid() || !table_.HasCell(index.row(), index.column()))
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        const base::Result result =
            table_.SetCellText(index.row(), index.column(), ToUtf8(value.toString()));
        if (!result) {
            // setData can return only a bool, so the table's reason is left in lastCause for the
            // delegate to fetch at once.
            lastCause = FromUtf8(result.Cause());
            return false;
        }
        // The window hangs its button states, its count and its column widths on this signal; a
        // change to the table without it leaves them stale.
        emit dataChanged(index, index);
        return true;
    }

    // Announces a change that did not come through setData, such as an undo made on the table
    // itself.
    void CellChanged(const frame::TextTable::Cell& cell) {
        const QModelIndex at = index(cell.row, cell.column);
        emit dataChanged(at, at);
    }

    // Has a meaning only right after setData was refused by the table; a later success does not
    // clear it.
    QString lastCause;

private:
    frame::TextTable& table_;
};

// The cell editor: a line edit that shows the table's refusal while its text
// is refused and takes only a text the table accepts.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(StringEditorWindow& window, TextTableModel& model, frame::TextTable& table)
        : QStyledItemDelegate(&window), window_(window), model_(model), table_(table) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setObjectName(QStringLiteral("cellEditor"));
        editor->setFrame(false);
        // No limit of the line edit's own (32,767 characters would cut a long
        // paste silently): the table's check refuses what is too long and
        // says how long the text given was.
        editor->setMaxLength(std::numeric_limits<int>::max());
        // The validator is a child of the editor and is deleted with it, so each editor has one
        // bound to its own cell.
        editor->setValidator(new CellValidator(table_, index.row(), index.column(), editor));
        const QPersistentModelIndex at(index);
        StringEditorWindow* window = &window_;
        // The view fills in the cell's text after createEditor returns, so this connection also
        // checks the text an editor starts with, not just what is typed. The window as context
        // object ends the connection if it goes first.
        QObject::connect(editor, &QLineEdit::textChanged, &window_,
                         [window, at](const QString& text) { window->CheckCell(at, text); });
        // Must come before the view sets the text: CheckCell colours the editor through editor_,
        // which this call sets.
        window_.OnEditorOpened(editor, index);
        return editor;
    }

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        // The view may commit on a loss of focus even while the text is refused. Returning here
        // leaves the table as it was, and closeEditor then sees to it that the text comes back.
        if (!line || !line->hasAcceptableInput())
            return;
        if (!model_.setData(index, line->text(), Qt::EditRole))
            window_.ShowRefusal(index, model_.lastCause);
    }

private:
    StringEditorWindow& window_;
    TextTableModel& model_;
    frame::TextTable& table_;
};

// The table view; an editor closed while its text is refused (by a click
// elsewhere) is opened again with that text, so that a refused text is never
// dropped silently and never taken.
class StringTableView : public QTableView {
public:
    explicit StringTableView(StringEditorWindow& window) : QTableView(&window), window_(window) {}

    // Takes the open editor's text into the table and closes it.
    void FinishEdit(QWidget* editor) {
        // The commit has to come first, because it reads the text through setModelData from an
        // editor that closeEditor gives up.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        // Only the editor the window knows of is tracked. Once OnEditorClosed has cleared editor_,
        // a further close of the same editor ends here and cannot schedule a second reopening.
        if (editor != window_.editor_) {
            QTableView::closeEditor(editor, hint);
            return;
        }
        auto* line = qobject_cast<QLineEdit*>(editor);
        // RevertModelCache is the hint Qt gives for Escape: the user wants the text gone, so even
        // a refused one is not brought back. This and the text below are read before the base
        // class gives up the editor.
        const bool refused =
            line && hint != QAbstractItemDelegate::RevertModelCache && !line->hasAcceptableInput();
        const QString text = line ? line->text() : QString();
        QTableView::closeEditor(editor, hint);
        window_.OnEditorClosed(text, refused);
    }

private:
    StringEditorWindow& window_;
};

// The table is held by reference here and in the model, the delegate and the validators, so it
// must outlive the window.
StringEditorWindow::StringEditorWindow(frame::TextTable& table, QWidget* parent)
    : QDialog(parent), table_(table), edits_(table) {
    // The array has no initial values of its own, and TextWidth takes any entry not below zero as
    // measured.
    advances_.fill(-1);
    setObjectName(QStringLiteral("stringEditor"));
    setWindowTitle(QStringLiteral("Edit texts"));
    // Set before the view is made, because the row height below is computed once from the view's
    // font metrics and does not follow a later change.
    setFont(DialogFont(8));
    setSizeGripEnabled(true);

    model_ = new TextTableModel(table_, this);
    view_ = new StringTableView(*this);
    view_->setObjectName(QStringLiteral("strings"));
    view_->setModel(model_);
    // A view does not own its delegate; the window given as the delegate's parent deletes it.
    view_->setItemDelegate(new CellDelegate(*this, *model_, table_));
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    view_->setWordWrap(false);
    view_->setTabKeyNavigation(true);
    view_->horizontalHeader()->setStretchLastSection(false);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->horizontalHeader()->setHighlightSections(false);
    // All rows keep one height, which lets FitColumns get the height of the rows by a single
    // multiplication.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("a text in any language"));
    filter_->setClearButtonEnabled(true);
    auto* findLabel = new QLabel(QStringLiteral("&Find:"), this);
    findLabel->setBuddy(filter_);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // As a child of the viewport the label shares its coordinates with visualRect, and it is cut
    // off at the view's edge.
    refusal_ = new QLabel(view_->viewport());
    refusal_->setObjectName(QStringLiteral("cellRefusal"));
    // A cause may contain characters such as < that a label would otherwise be free to read as
    // markup.
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setStyleSheet(
        QStringLiteral("QLabel#cellRefusal { background: #FFF4C8; color: "
                       "#8A0000; border: 1px solid #C00000; padding: 2px 4px; }"));
    refusal_->hide();

    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(DrawIcon(kPictureIcon, 32)));
    undo_ = new QPushButton(QStringLiteral("&Undo"), this);
    undo_->setObjectName(QStringLiteral("undo"));
    undo_->setToolTip(QStringLiteral("Undo the last edit (Ctrl+Z)"));
    redo_ = new QPushButton(QStringLiteral("&Redo"), this);
    redo_->setObjectName(QStringLiteral("redo"));
    redo_->setToolTip(QStringLiteral("Redo the edit undone last (Ctrl+Y)"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Enter belongs to the cell being edited: no button is the default.
    for (QPushButton* button : {undo_, redo_, ok_, cancel_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(undo_, &QPushButton::clicked, this, &StringEditorWindow::Undo);
    connect(redo_, &QPushButton::clicked, this, &StringEditorWindow::Redo);
    connect(ok_, &QPushButton::clicked, this, &StringEditorWindow::accept);
    connect(cancel_, &QPushButton::clicked, this, &StringEditorWindow::reject);

    // Ctrl+F goes to Find, as the label's Alt+F does.
    new QShortcut(QKeySequence::Find, this, this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });

    // A line edit with the focus keeps Ctrl+Z for its own text.
    new QShortcut(QKeySequence::Undo, this, this, &StringEditorWindow::Undo);
    // Ctrl+Y and the platform's own redo keys, each once (a key bound twice fires neither).
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)))
        redoKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Y));
    for (const QKeySequence& key : redoKeys)
        new QShortcut(key, this, this, &StringEditorWindow::Redo);

    auto* top = new QHBoxLayout;
    top->addWidget(findLabel);
    top->addWidget(filter_, 1);
    top->addSpacing(12);
    top->addWidget(count_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(picture);
    bottom->addSpacing(8);
    bottom->addWidget(undo_);
    bottom->addWidget(redo_);
    bottom->addStretch(1);
    bottom->addWidget(ok_);
    bottom->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    layout->addLayout(bottom);

    connect(filter_, &QLineEdit::textChanged, this, &StringEditorWindow::ApplyFilter);
    connect(model_, &QAbstractItemModel::dataChanged, this, &StringEditorWindow::UpdateState);
    // The label is placed by the cell's position in the viewport, which scrolling and column
    // resizing both change.
    for (QScrollBar* bar : {view_->horizontalScrollBar(), view_->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &StringEditorWindow::PlaceRefusal);
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            &StringEditorWindow::PlaceRefusal);
    // Rows that come into view, and texts that change, widen their columns.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &StringEditorWindow::WidenForShownRows);
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                WidenColumns(from.row(), to.row());
            });

    // Needs the model set and the fonts in place; UpdateState after it needs the buttons, the
    // count and the filter.
    FitColumns();
    UpdateState();
    // The first cell of row 0 that exists becomes current. If the first language lacks string 0
    // and the second has it, that is column 1; if none has it, no cell is chosen here.
    if (model_->rowCount() > 0)
        for (int c = 0; c < model_->columnCount(); ++c)
            if (table_.HasCell(0, c)) {
                view_->setCurrentIndex(model_->index(0, c));
                break;
            }
    view_->setFocus();
}

StringEditorWindow::~StringEditorWindow() = default;

QTableView* StringEditorWindow::Table() const {
    return view_;
}

// Counts the view's rows instead of asking the filter again, since ShowCell and a reopened editor
// can reveal rows that do not match it.
int StringEditorWindow::ShownRows() const {
    int shown = 0;
    for (int r = 0; r < model_->rowCount(); ++r)
        if (!view_->isRowHidden(r))
            ++shown;
    return shown;
}

int StringEditorWindow::ColumnPadding() const {
    return 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 14;
}

int StringEditorWindow::TextWidth(int row, int column) const {
    // Each cell's text shaped whole would cost most of the opening: a text of
    // Latin-1 (every string's) is measured as the sum of its characters'
    // advances, each measured once: a little wider than the text draws where
    // kerning or ligatures narrow it, which a column may be. Any other text
    // is shaped whole.
    const QString text = model_->data(model_->index(row, column), Qt::DisplayRole).toString();
    const QFontMetricsF cells(view_->font());
    qreal width = 0;
    for (const QChar ch : text) {
        const char16_t code = ch.unicode();
        // A character beyond Latin-1 discards the sum so far. For nine Latin-1 characters followed
        // by a Greek one, the width is that of all ten shaped together.
        if (code >= advances_.size()) {
            width = cells.horizontalAdvance(text);
            break;
        }
        qreal& advance = advances_[code];
        if (advance < 0)
            advance = cells.horizontalAdvance(ch);
        width += advance;
    }
    // Rounding once, after the sum, keeps the error below one pixel: ten characters of 6.4 give
    // 64, where rounding each up would give 70. A missing cell has an empty text and yields the
    // padding alone.
    return static_cast<int>(std::ceil(width)) + ColumnPadding();
}

void StringEditorWindow::FitColumns() {
    // Measuring every cell of a table of many thousand strings would take
    // most of the opening: the columns are sized from the rows that show
    // first and from each column's longest texts (by the table's lengths,
    // which cost no text and no measuring), and widen later as other rows
    // come into view.
    const QFontMetrics headings(view_->horizontalHeader()->font());
    const int padding = ColumnPadding();
    const int columns = model_->columnCount();
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        int width = headings.horizontalAdvance(
                        model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                    padding;
        for (int r : frame::RowsToMeasure(table_, c))
            width = std::max(width, TextWidth(r, c));
        // A column with short texts still gets 80 pixels, and one that needs 500 gets 420.
        width = std::clamp(width, 80, kMaxColumnWidth);
        view_->setColumnWidth(c, width);
        total += width;
    }
    // The window opens wide enough for every column, within the screen.
    const int chrome = view_->verticalHeader()->sizeHint().width() + 2 * view_->frameWidth() +
                       view_->verticalScrollBar()->sizeHint().width() + 24;
    // With no screen known, 1024 × 768 is assumed, which limits the window to 921 pixels in width.
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1024, 768);
    // std::clamp requires a lower limit no greater than the upper one, hence the inner max: a
    // screen 500 wide gives 450, which is raised to 520. On a screen 1920 wide the limit is 1728.
    const int width = std::clamp(total + chrome, 520, std::max(520, screen.width() * 9 / 10));
    const int rowsHeight = model_->rowCount() * view_->verticalHeader()->defaultSectionSize();
    // With rows of 20 pixels, 3 rows ask for 200 and get 320, while 1000 rows ask for 20140 and
    // get at most 560.
    const int height =
        std::clamp(rowsHeight + 140, 320, std::max(320, std::min(560, screen.height() * 9 / 10)));
    resize(width, height);
}

void StringEditorWindow::WidenColumns(int first, int last) {
    // rowAt gives -1 where no row lies, so an empty or wholly filtered table ends here.
    if (first < 0)
        return;
    // A last row of -1 means that the rows end above the bottom of the view, so everything from
    // the first row on is measured.
    if (last < 0 || last >= model_->rowCount())
        last = model_->rowCount() - 1;
    for (int c = 0; c < model_->columnCount(); ++c) {
        const int current = view_->columnWidth(c);
        // A column already at the limit, or dragged wider by the user, is left alone and costs no
        // measuring. Other columns only ever grow here.
        if (current >= kMaxColumnWidth)
            continue;
        int width = current;
        for (int r = first; r <= last; ++r)
            if (!view_->isRowHidden(r))
                width = std::max(width, TextWidth(r, c));
        if (width > current)
            view_->setColumnWidth(c, std::min(width, kMaxColumnWidth));
    }
}

void StringEditorWindow::WidenForShownRows() {
    // The rows are looked up at the viewport's top and bottom pixel; the max below keeps the
    // position from going negative while the view has no height.
    const int height = view_->viewport()->height();
    WidenColumns(view_->rowAt(0), view_->rowAt(std::max(0, height - 1)));
}

void StringEditorWindow::OnEditorOpened(QLineEdit* editor, const QModelIndex& index) {
    editor_ = editor;
    editing_ = index;
}

void StringEditorWindow::OnEditorClosed(const QString& refusedText, bool refused) {
    // Cleared in either case, because Undo, Redo and accept take a set editor_ as an edit in
    // progress.
    editor_ = nullptr;
    if (!refused) {
        HideRefusal();
        return;
    }
    // Copied because editing_ may move to another cell before the timer fires; being persistent,
    // the copy follows its cell or turns invalid.
    const QPersistentModelIndex index = editing_;
    // Between the close and the timer no editor is open although a refused text is still waiting.
    // This flag keeps Undo, Redo and accept from acting in that gap.
    reopenPending_ = true;
    // A zero timer runs from the event loop, once the view has finished closing the old editor and
    // handling the event that caused it.
    QTimer::singleShot(0, this, [this, index, refusedText] {
        reopenPending_ = false;
        if (!isVisible() || !index.isValid())
            return;
        // The filter may have hidden the row by now, and the editor could not be seen in a hidden
        // row.
        if (view_->isRowHidden(index.row())) {
            view_->setRowHidden(index.row(), false);
            UpdateState();
        }
        view_->setCurrentIndex(index);
        // edit() goes through createEditor and so sets editor_ again; if no editor came up, the
        // test below skips the rest.
        view_->edit(index);
        if (editor_) {
            // Replaces the table's text that the new editor started with. The change of text runs
            // CheckCell, which brings back the colour and the reason.
            editor_->setText(refusedText);
            editor_->setFocus();
        }
    });
}

void StringEditorWindow::CheckCell(const QModelIndex& index, const QString& text) {
    const base::Result result = table_.CheckCellText(index.row(), index.column(), ToUtf8(text));
    if (editor_) {
        // Starting from the view's own palette each time removes the tint as soon as a text is
        // accepted.
        QPalette palette = view_->palette();
        if (!result)
            palette.setColor(QPalette::Base, QColor(0xFF, 0xE4, 0xE4));
        editor_->setPalette(palette);
    }
    if (result)
        HideRefusal();
    else
        ShowRefusal(index, FromUtf8(result.Cause()));
}

void StringEditorWindow::ShowRefusal(const QModelIndex& index, const QString& cause) {
    // Set before PlaceRefusal, which does nothing without a valid cell.
    refused_ = index;
    refusal_->setText(QStringLiteral("Refused: ") + cause);
    PlaceRefusal();
    refusal_->show();
    // The cell editor lies in the same viewport and could otherwise cover the label.
    refusal_->raise();
}

void StringEditorWindow::HideRefusal() {
    refused_ = QPersistentModelIndex();
    refusal_->hide();
}

void StringEditorWindow::PlaceRefusal() {
    if (!refused_.isValid())
        return;
    const QRect cell = view_->visualRect(refused_);
    const QWidget* viewport = view_->viewport();
    // One line where the view is wide enough, else wrapped to the view's width.
    refusal_->setMinimumSize(0, 0);
    // Lifts the fixed size left by the previous call, so that the label can be measured afresh for
    // its new text.
    refusal_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    refusal_->setWordWrap(false);
    // Leaves 2 pixels at each side: a viewport 600 wide has room for 596.
    const int room = std::max(40, viewport->width() - 4);
    int width = refusal_->sizeHint().width();
    int height = refusal_->sizeHint().height();
    if (width > room) {
        refusal_->setWordWrap(true);
        width = room;
        height = refusal_->heightForWidth(width);
    }
    refusal_->setFixedSize(width, height);
    // Under the cell, or above it where the view ends first.
    int y = cell.bottom() + 2;
    // In a viewport 300 high, a label of 24 for a cell from 270 to 289 would start at 291 and end
    // at 315, so it goes above, to 270 - 24 - 2 = 244.
    if (y + height > viewport->height())
        y = std::max(0, cell.top() - height - 2);
    // Shifts the label left where it would run out of view: with a viewport of 600, a label of 200
    // and a cell at 500, x becomes 398. The inner max keeps the upper limit from falling below 2.
    const int x = std::clamp(cell.left(), 2, std::max(2, viewport->width() - width - 2));
    refusal_->move(x, y);
}

void StringEditorWindow::ApplyFilter() {
    const std::string filter = ToUtf8(filter_->text());
    // The rows are hidden first, since both the count and the widening look at which rows are
    // shown.
    for (int r = 0; r < model_->rowCount(); ++r)
        view_->setRowHidden(r, !table_.RowMatches(r, filter));
    UpdateState();
    WidenForShownRows();
    PlaceRefusal();
}

void StringEditorWindow::Undo() {
    // An open or waiting editor holds a text the table does not have yet; changing the table
    // beneath it would mix the two.
    if (reopenPending_ || editor_)
        return;
    ShowCell(table_.Undo());
}

void StringEditorWindow::Redo() {
    if (reopenPending_ || editor_)
        return;
    ShowCell(table_.Redo());
}

void StringEditorWindow::ShowCell(const frame::TextTable::Cell& cell) {
    // A negative row stands for no cell to show, so nothing is selected or scrolled.
    if (cell.row < 0)
        return;
    model_->CellChanged(cell);
    // The changed cell shows, even when the filter had hidden its row.
    if (view_->isRowHidden(cell.row))
        view_->setRowHidden(cell.row, false);
    const QModelIndex at = model_->index(cell.row, cell.column);
    view_->setCurrentIndex(at);
    view_->scrollTo(at);
    // The update raised by CellChanged ran while the row could still be hidden; this one counts it
    // as shown.
    UpdateState();
}

void StringEditorWindow::UpdateState() {
    undo_->setEnabled(table_.CanUndo());
    redo_->setEnabled(table_.CanRedo());
    const int rows = model_->rowCount();
    const int languages = model_->columnCount();
    // Without a filter the text reads like "1200 strings in 3 languages", with one like "15 of
    // 1200 strings".
    if (filter_->text().isEmpty())
        count_->setText(QStringLiteral("%1 strings in %2 languages").arg(rows).arg(languages));
    else
        count_->setText(QStringLiteral("%1 of %2 strings").arg(ShownRows()).arg(rows));
}

void StringEditorWindow::accept() {
    if (editor_) {
        if (!editor_->hasAcceptableInput()) {
            // Shows the reason again, at the cell's present position, before the focus goes back
            // to the editor.
            CheckCell(editing_, editor_->text());
            editor_->setFocus();
            return;
        }
        // The text is committed while the editor is still open, so the table has it before the
        // dialog closes.
        view_->FinishEdit(editor_);
    }
    // A click on OK can itself close a refused editor. Its text is then waiting to be shown again,
    // and closing the window now would lose it.
    if (reopenPending_)
        return;
    QDialog::accept();
}

int StringEditorWindow::ChangeCount() const {
    return edits_.ChangeCount();
}

void StringEditorWindow::reject() {
    // The edits decide through the callback whether the question is put; the window supplies only
    // the message box and its answer.
    const bool discard =
        edits_.MayDiscard(FromQt(windowTitle()), [this](const frame::MessageBoxRequest& question) {
            QMessageBox box(QMessageBox::Question, ToQt(question.caption), ToQt(question.text),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setObjectName(QStringLiteral("discardChanges"));
            box.setDefaultButton(QMessageBox::No);
            // Only an explicit Yes discards; any other way out of the box keeps the window and its
            // edits.
            return box.exec() == QMessageBox::Yes ? frame::MessageResult::yes
                                                  : frame::MessageResult::no;
        });
    if (discard)
        QDialog::reject();
}

} // namespace gui
