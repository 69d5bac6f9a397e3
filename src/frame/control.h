#pragma once
// The controls of a dialog as models addressed by number: texts, enabled and
// visible states, and the list-view model. A binding draws them and is told of
// every change through the dialog's view.

#include <string>
#include <vector>

#include "frame/resource.h"

namespace frame {

class Dialog;

class Control {
public:
    Control(Dialog& owner, const ControlResource& resource);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    int GetId() const { return resource_.id; }
    ControlKind GetKind() const { return resource_.kind; }
    unsigned GetStyle() const { return resource_.style; }
    const ControlResource& GetResource() const { return resource_; }
    Dialog& GetOwner() const { return owner_; }

    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text);
    bool IsEnabled() const { return enabled_; }
    void Enable(bool on);
    bool IsVisible() const { return visible_; }
    void Show(bool on);
    bool IsTabStop() const { return (resource_.style & kTabStop) != 0; }
    // A plain push button (not a check box, radio button or group box).
    bool IsPushButton() const { return resource_.kind == ControlKind::pushButton; }

protected:
    void Changed();

private:
    Dialog& owner_;
    ControlResource resource_;
    std::string text_;
    bool enabled_ = true;
    bool visible_ = true;
};

struct ListColumn {
    std::string heading;
    TextAlign align = TextAlign::left;
    int width = 0; // pixels
};

struct ListRow {
    std::vector<std::string> cells; // one per column
    long itemData = 0;
    bool selected = false;
    bool warning = false; // drawn in the warning colour, a warning icon in its first cell
    std::string toolTip;  // shown over any of its cells; empty for none
};

// The list-view control in report view: columns, rows with item data, a
// warning mark and a tool tip, and selection (several rows at once unless the
// control allows only one).
class ListControl : public Control {
public:
    ListControl(Dialog& owner, const ControlResource& resource) : Control(owner, resource) {}

    // The first column always stays left-aligned, as the control keeps it.
    int InsertColumn(int index, const std::string& heading, TextAlign align, int width);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const ListColumn& GetColumn(int index) const { return columns_.at(static_cast<size_t>(index)); }

    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    // Inserts a row with its first cell; returns its index.
    int InsertItem(int row, const std::string& text, long itemData = 0);
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    bool SetItemData(int row, long data);
    long GetItemData(int row) const;
    bool SetItemWarning(int row, bool warning);
    bool IsItemWarning(int row) const;
    bool SetItemToolTip(int row, const std::string& text);
    std::string GetItemToolTip(int row) const;
    void DeleteAllItems();
    const std::vector<ListRow>& GetRows() const { return rows_; }

    bool IsSelected(int row) const;
    // Selects or deselects a row as the user does; the owner is told of the change.
    void SetSelected(int row, bool selected);
    // The lowest-numbered selected row, or -1.
    int GetFirstSelected() const;
    std::vector<int> GetSelectedRows() const;
    bool AllowsMultipleSelection() const { return (GetStyle() & kSingleSelection) == 0; }

private:
    bool Valid(int row) const { return row >= 0 && row < GetItemCount(); }

    std::vector<ListColumn> columns_;
    std::vector<ListRow> rows_;
};

} // namespace frame
