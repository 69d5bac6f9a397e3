/*
 * Keeps the state of dialog controls and list views in memory and reports changes outward. A
 * setter stores the new value before it calls Changed, so a view attached to the owning dialog can
 * read the new state back at once. Without a view the state changes silently. List methods check
 * the row index first: for a bad one setters change nothing and getters return an empty or neutral
 * value. Selection changes go to the owning dialog as well as to the view.
 */
#include "frame/control.h"

#include <algorithm>

#include "frame/dialog.h"

namespace frame {

// The style only gives the starting visibility. Show changes the flag, while GetStyle keeps
// returning the resource's bits.
Control::Control(Dialog& owner, const ControlResource& resource)
    : owner_(owner), resource_(resource), text_(resource.text),
      visible_((resource.style & kHidden) == 0) {}

// Equal text returns early, so repeated update passes send no needless notices to the view.
void Control::SetText(const std::string& text) {
    if (text_ == text)
        return;
    text_ = text;
    Changed();
}

void Control::Enable(bool on) {
    if (enabled_ == on)
        return;
    enabled_ = on;
    Changed();
}

void Control::Show(bool on) {
    if (visible_ == on)
        return;
    visible_ = on;
    Changed();
}

void Control::Changed() {
    if (DialogView* view = owner_.GetView())
        view->OnControlChanged(*this);
}

// The index is clamped: in a list of three columns, -1 becomes 0 and 9 becomes 3. Existing rows
// get an empty cell at that place, which keeps later texts under their headings. A row with fewer
// cells than the index is left alone, since GetItemText reads its missing cells as empty.
int ListControl::InsertColumn(int index, const std::string& heading, TextAlign align, int width) {
    index = std::clamp(index, 0, GetColumnCount());
    if (index == 0)
        align = TextAlign::left;
    columns_.insert(columns_.begin() + index, ListColumn{heading, align, width});
    for (auto& row : rows_)
        if (static_cast<size_t>(index) <= row.cells.size())
            row.cells.insert(row.cells.begin() + index, std::string());
    Changed();
    return index;
}

int ListControl::InsertItem(int row, const std::string& text, long itemData) {
    row = std::clamp(row, 0, GetItemCount());
    ListRow r;
    // At least one cell is made even without columns, because the text goes into cell 0.
    r.cells.assign(std::max<size_t>(columns_.size(), 1), std::string());
    r.cells[0] = text;
    r.itemData = itemData;
    rows_.insert(rows_.begin() + row, std::move(r));
    Changed();
    return row;
}

bool ListControl::SetItemText(int row, int column, const std::string& text) {
    // Column 0 is accepted before any column exists, matching the one cell InsertItem makes.
    if (!Valid(row) || column < 0 || column >= std::max(GetColumnCount(), 1))
        return false;
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    if (static_cast<size_t>(column) >= cells.size())
        cells.resize(static_cast<size_t>(column) + 1);
    cells[static_cast<size_t>(column)] = text;
    Changed();
    return true;
}

std::string ListControl::GetItemText(int row, int column) const {
    if (!Valid(row) || column < 0)
        return {};
    const auto& cells = rows_[static_cast<size_t>(row)].cells;
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)]
                                                      : std::string();
}

bool ListControl::SetItemData(int row, long data) {
    if (!Valid(row))
        return false;
    rows_[static_cast<size_t>(row)].itemData = data;
    return true;
}

long ListControl::GetItemData(int row) const {
    return Valid(row) ? rows_[static_cast<size_t>(row)].itemData : 0;
}

bool ListControl::SetItemWarning(int row, bool warning) {
    if (!Valid(row))
        return false;
    bool& mark = rows_[static_cast<size_t>(row)].warning;
    if (mark != warning) {
        mark = warning;
        Changed();
    }
    return true;
}

bool ListControl::IsItemWarning(int row) const {
    return Valid(row) && rows_[static_cast<size_t>(row)].warning;
}

bool ListControl::SetItemToolTip(int row, const std::string& text) {
    if (!Valid(row))
        return false;
    std::string& tip = rows_[static_cast<size_t>(row)].toolTip;
    if (tip != text) {
        tip = text;
        Changed();
    }
    return true;
}

std::string ListControl::GetItemToolTip(int row) const {
    return Valid(row) ? rows_[static_cast<size_t>(row)].toolTip : std::string();
}

// Selected rows go without a call to OnListItemChanged; only the view is told.
void ListControl::DeleteAllItems() {
    if (rows_.empty())
        return;
    rows_.clear();
    Changed();
}

bool ListControl::IsSelected(int row) const {
    return Valid(row) && rows_[static_cast<size_t>(row)].selected;
}

void ListControl::SetSelected(int row, bool selected) {
    if (!Valid(row) || IsSelected(row) == selected)
        return;
    // The other rows are cleared through this same method, so the owner hears of a deselection
    // before the new selection. With row 0 selected, choosing row 2 reports 0 off, then 2 on. The
    // inner calls pass false and so do not enter this loop again.
    if (selected && !AllowsMultipleSelection())
        for (int r = 0; r < GetItemCount(); ++r)
            SetSelected(r, false);
    rows_[static_cast<size_t>(row)].selected = selected;
    Changed();
    GetOwner().OnListItemChanged(GetId(), row, !selected, selected);
}

int ListControl::GetFirstSelected() const {
    for (int r = 0; r < GetItemCount(); ++r)
        if (rows_[static_cast<size_t>(r)].selected)
            return r;
    return -1;
}

std::vector<int> ListControl::GetSelectedRows() const {
    std::vector<int> rows;
    for (int r = 0; r < GetItemCount(); ++r)
        if (rows_[static_cast<size_t>(r)].selected)
            rows.push_back(r);
    return rows;
}

} // namespace frame
