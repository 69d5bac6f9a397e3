// The text editor's column widths on a table of thousands of strings: the
// columns are sized at opening without measuring every cell, and a text that
// comes into view later, or is typed, widens its column.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFontMetrics>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "frame/ports.h"
#include "gui/string_editor_window.h"

namespace {

// A table of plain texts that takes every edit.
class PlainTable : public frame::TextTable {
public:
    explicit PlainTable(std::vector<std::vector<std::string>> columns)
        : columns_(std::move(columns)) {}

    int RowCount() const override { return static_cast<int>(columns_[0].size()); }
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    std::string ColumnHeading(int column) const override {
        return "Language " + std::to_string(column + 1);
    }
    std::string RowHeading(int row) const override { return std::to_string(row); }
    bool HasCell(int, int) const override { return true; }
    std::string CellText(int row, int column) const override {
        return columns_[static_cast<size_t>(column)][static_cast<size_t>(row)];
    }
    base::Result CheckCellText(int, int, const std::string&) const override { return {}; }
    base::Result SetCellText(int row, int column, const std::string& text) override {
        columns_[static_cast<size_t>(column)][static_cast<size_t>(row)] = text;
        return {};
    }
    bool RowMatches(int, const std::string&) const override { return true; }
    bool CanUndo() const override { return false; }
    bool CanRedo() const override { return false; }
    Cell Undo() override { return {}; }
    Cell Redo() override { return {}; }

private:
    std::vector<std::vector<std::string>> columns_;
};

bool Fits(QTableView* view, int row, int column) {
    const QString text =
        view->model()->data(view->model()->index(row, column), Qt::DisplayRole).toString();
    return QFontMetrics(view->font()).horizontalAdvance(text) + 8 <= view->columnWidth(column);
}

TEST(StringEditorColumnsTest, OpensFittedToLongestTextsAndWidensForRowsShownOrEdited) {
    constexpr int kRows = 3000;
    // Column 0: narrow texts of many bytes, and far down one of fewer bytes
    // that is much wider, found only once it shows. Column 1: short texts and
    // one long one far down, which the opening must already fit.
    std::vector<std::string> narrow(kRows, std::string(26, 'i'));
    narrow[2500] = std::string(20, 'W');
    std::vector<std::string> shortTexts(kRows, "a");
    shortTexts[2000] = "N" + std::string(34, 'n');
    PlainTable table({narrow, shortTexts});

    gui::StringEditorWindow editor(table, nullptr);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTableView* view = editor.Table();
    EXPECT_TRUE(Fits(view, 0, 0));
    EXPECT_TRUE(Fits(view, 2000, 1)) << "the longest text of a column fits at opening";
    EXPECT_FALSE(Fits(view, 2500, 0)) << "a fixture for the later widening: it must not fit yet";

    view->scrollTo(view->model()->index(2500, 0));
    QApplication::processEvents();
    EXPECT_TRUE(Fits(view, 2500, 0)) << "a row scrolled into view widens its column";

    // A typed text wider than its column widens it too; no column narrows.
    const int before = view->columnWidth(1);
    const QModelIndex cell = view->model()->index(2490, 1);
    ASSERT_TRUE(view->model()->setData(cell, QString(30, QChar('M')), Qt::EditRole));
    EXPECT_TRUE(Fits(view, 2490, 1));
    EXPECT_GT(view->columnWidth(1), before);
    EXPECT_TRUE(Fits(view, 2000, 1));
}

} // namespace
