/*
 * Builds a tree of menu items, in which a pop-up entry owns the menu below it, and edits or
 * searches that tree. FindItem and DeleteItemById stay on one level, while FindCommand and
 * FindPopupHolding also go down through the pop-ups.
 */
#include "frame/menu.h"

namespace frame {

Menu::Menu(const std::vector<MenuItemResource>& items) {
    for (const auto& r : items) {
        MenuItem item;
        item.text = r.text;
        item.id = r.id;
        item.separator = r.separator;
        if (r.IsPopup())
            item.popup = std::make_unique<Menu>(r.items);
        items_.push_back(std::move(item));
    }
}

int Menu::GetItemId(int index) const {
    const MenuItem& item = ItemAt(index);
    if (item.separator)
        return 0;
    if (item.popup)
        return -1;
    return item.id;
}

Menu* Menu::GetSubMenu(int index) const {
    return ItemAt(index).popup.get();
}

void Menu::InsertItem(int index, const std::string& text, int id) {
    MenuItem item;
    item.text = text;
    item.id = id;
    // A position outside 0 to the item count appends, so -1 adds at the end.
    if (index < 0 || index > GetItemCount())
        index = GetItemCount();
    items_.insert(items_.begin() + index, std::move(item));
}

void Menu::AppendSeparator() {
    MenuItem item;
    item.separator = true;
    items_.push_back(std::move(item));
}

void Menu::AppendItem(const std::string& text, int id) {
    InsertItem(GetItemCount(), text, id);
}

bool Menu::DeleteItemById(int id) {
    int index = FindItem(id);
    if (index < 0)
        return false;
    items_.erase(items_.begin() + index);
    return true;
}

int Menu::FindItem(int id) const {
    // The comparison uses GetItemId, so 0 also matches a separator and -1 a pop-up entry; the same
    // holds for DeleteItemById.
    for (int i = 0; i < GetItemCount(); ++i)
        if (GetItemId(i) == id)
            return i;
    return -1;
}

// Searches depth first in item order and skips a pop-up entry's own number. parent is written only
// on a match, by the menu that directly holds the item. The result points into items_, so
// inserting into or deleting from that menu can invalidate it.
MenuItem* Menu::FindCommand(int id, Menu** parent) {
    for (auto& item : items_) {
        if (item.popup) {
            if (MenuItem* found = item.popup->FindCommand(id, parent))
                return found;
        } else if (!item.separator && item.id == id) {
            if (parent)
                *parent = this;
            return &item;
        }
    }
    return nullptr;
}

Menu* Menu::FindPopupHolding(int id) {
    Menu* parent = nullptr;
    return FindCommand(id, &parent) ? parent : nullptr;
}

} // namespace frame
