#pragma once
// What a pop-up of the main menu should show, made from the menu resource and
// the operations' enabling rule, so that a test of a face's menus follows the
// table instead of a list of its own. Header only: the Win32 tests take it
// without the test support library.

#include <string>
#include <vector>

#include "app/operations.h"
#include "app/resources.h"
#include "frame/resource.h"

namespace test {

// The pop-up of the main menu (or of one of its pop-ups) that holds the
// command, or none.
inline const frame::MenuItemResource* MenuPopupHolding(const frame::MenuItemResource& popup,
                                                       int command) {
    for (const frame::MenuItemResource& item : popup.items) {
        if (item.id == command && !item.IsPopup())
            return &popup;
        if (item.IsPopup())
            if (const frame::MenuItemResource* inner = MenuPopupHolding(item, command))
                return inner;
    }
    return nullptr;
}

inline const frame::MenuItemResource* MainMenuPopupHolding(int command) {
    for (const frame::MenuItemResource& popup : res::MainMenu().items)
        if (const frame::MenuItemResource* found = MenuPopupHolding(popup, command))
            return found;
    return nullptr;
}

// Each item of the pop-up holding command as "TEXT=1" (enabled) or "TEXT=0",
// "-" for a separator: a command of an operation is enabled when the
// operation's needs are met by doc (none: no document open), any other
// command and every nested pop-up's entry always.
inline std::vector<std::string> ExpectedMenuStates(int command, const CkelNokiaFlash* doc) {
    std::vector<std::string> states;
    const frame::MenuItemResource* popup = MainMenuPopupHolding(command);
    if (!popup)
        return states;
    for (const frame::MenuItemResource& item : popup->items) {
        if (item.separator) {
            states.push_back("-");
            continue;
        }
        const DocumentOperation* operation = item.IsPopup() ? nullptr : FindOperation(item.id);
        const bool enabled = !operation || CheckNeeds(operation->needs, doc);
        states.push_back(item.text + (enabled ? "=1" : "=0"));
    }
    return states;
}

} // namespace test
