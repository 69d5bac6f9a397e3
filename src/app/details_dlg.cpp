/*
 * Shows one kind of details table about the document in a list control and copies it to the
 * clipboard on request. DoDataExchange fetches the list pointer that filling and copying share;
 * while it is null both do nothing, so it has to run before FillList. Copying reads the cells back
 * from the list and does not build the table again.
 */
#include "app/details_dlg.h"

#include "app/resources.h"
#include "frame/application.h"

CkelDetails::CkelDetails(frame::Dialog* parent) : frame::Dialog(res::DetailsDialog(), parent) {
    AddCommand(res::IDC_DETAILS_COPY, [this] { CopyToClipboard(); });
}

CkelDetails::CkelDetails(frame::Dialog* parent, DetailsKind kind) : CkelDetails(parent) {
    // Set in the body because a delegating constructor cannot initialise members in its
    // initialiser list.
    kind_ = kind;
}

void CkelDetails::DoDataExchange() {
    list_ = GetListControl(res::IDC_DETAILS_LIST);
}

bool CkelDetails::OnInitDialog() {
    frame::Dialog::OnInitDialog();
    FillList();
    return true;
}

void CkelDetails::FillList() {
    FillFromTable(kind_);
}

void CkelDetails::FillFromTable(DetailsKind kind) {
    if (!list_)
        return;
    const DetailsTable table = BuildDetailsTable(GetDocument(), kind);
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const DetailsColumn& column = table.columns[c];
        frame::TextAlign align =
            column.align == DetailsColumn::Align::right    ? frame::TextAlign::right
            : column.align == DetailsColumn::Align::center ? frame::TextAlign::center
                                                           : frame::TextAlign::left;
        list_->InsertColumn(static_cast<int>(c), column.heading, align, column.width);
    }
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& cells = table.rows[r];
        // A row without cells is skipped, so list rows can fall behind table rows; the cells below
        // therefore use the index from InsertItem, not r.
        if (cells.empty())
            continue;
        int row = list_->InsertItem(list_->GetItemCount(), cells[0]);
        for (size_t c = 1; c < cells.size(); ++c)
            list_->SetItemText(row, static_cast<int>(c), cells[c]);
    }
    SetDlgItemText(res::IDC_DETAILS_SUMMARY, table.summary);
}

void CkelDetails::CopyToClipboard() {
    if (!list_)
        return;
    // The table as the list holds it; headings and summary are not copied.
    DetailsTable shown;
    for (int c = 0; c < list_->GetColumnCount(); ++c)
        shown.columns.push_back({list_->GetColumn(c).heading, DetailsColumn::Align::left, 0});
    for (int r = 0; r < list_->GetItemCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < list_->GetColumnCount(); ++c)
            cells.push_back(list_->GetItemText(r, c));
        shown.rows.push_back(std::move(cells));
    }
    // Without a current application there is no clipboard port, and nothing is copied.
    if (frame::Application* app = frame::CurrentApplication())
        app->GetPorts().SetClipboardText(DetailsClipboardText(shown));
}
