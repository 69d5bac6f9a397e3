#pragma once
// A live menu: items with their texts, command numbers and greyed states, built
// from a menu resource. The enabling queries change it; a binding draws it.

#include <memory>
#include <string>
#include <vector>

#include "frame/resource.h"

namespace frame {

class Menu;

struct MenuItem {
    std::string text;
    int id = 0;
    bool separator = false;
    bool enabled = true;
    std::unique_ptr<Menu> popup;
};

class Menu {
public:
    Menu() = default;
    explicit Menu(const std::vector<MenuItemResource>& items);

    int GetItemCount() const { return static_cast<int>(items_.size()); }
    // 0 for a separator, -1 for a pop-up entry, otherwise the command number.
    int GetItemId(int index) const;
    MenuItem& ItemAt(int index) { return items_.at(static_cast<size_t>(index)); }
    const MenuItem& ItemAt(int index) const { return items_.at(static_cast<size_t>(index)); }
    Menu* GetSubMenu(int index) const;

    void InsertItem(int index, const std::string& text, int id);
    void AppendSeparator();
    void AppendItem(const std::string& text, int id);
    // Removes the first item with this command number; false when there is none.
    bool DeleteItemById(int id);
    // The position of the first item with this command number, or -1.
    int FindItem(int id) const;

    // The item with this command number in this menu or below, or none; the
    // pop-up that holds it is given through parent.
    MenuItem* FindCommand(int id, Menu** parent = nullptr);
    // The pop-up of the menu bar (or below) that directly holds the command, or none.
    Menu* FindPopupHolding(int id);

private:
    std::vector<MenuItem> items_;
};

} // namespace frame
