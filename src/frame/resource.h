#pragma once
// Resources as data: string tables, dialog templates with their controls in
// dialog units, menus and accelerator tables. A binding draws them; the shell
// logic reads them.

#include <map>
#include <string>
#include <vector>

#include "frame/ids.h"

namespace frame {

class StringTable {
public:
    StringTable() = default;
    StringTable(std::initializer_list<std::pair<const int, std::string>> strings)
        : strings_(strings) {}
    void Set(int id, const std::string& text) { strings_[id] = text; }
    void Merge(const StringTable& other);
    // The text of a string number; empty when there is none.
    std::string Load(int id) const;
    bool Has(int id) const { return strings_.count(id) != 0; }

private:
    std::map<int, std::string> strings_;
};

enum class ControlKind {
    etchedLine, // horizontal etched frame line
    icon,       // static picture showing an icon resource
    label,      // static text
    edit,
    listView,
    pushButton,
    checkBox,
    radioButton,
    groupBox,
};

enum class TextAlign { left, center, right };

// Style bits of a control.
enum ControlStyle : unsigned {
    kTabStop = 1u << 0,
    kHidden = 1u << 1,
    kReadOnly = 1u << 2,
    kBorder = 1u << 3,
    kAutoHScroll = 1u << 4,
    kMultiLine = 1u << 5,
    kVScroll = 1u << 6,
    kDefaultButton = 1u << 7,
    kNoPrefix = 1u << 8,   // "&" in a label shows as itself
    kReportView = 1u << 9, // list view with column headings
    kSingleSelection = 1u << 10,
    kAutoCheck = 1u << 11, // automatic check box, three-state box or radio button
};

struct ControlResource {
    int id = kNoControlId;
    ControlKind kind = ControlKind::label;
    std::string text;                        // caption, or the icon number as text for an icon
    int x = 0, y = 0, width = 0, height = 0; // dialog units
    unsigned style = 0;
    TextAlign align = TextAlign::left;
    int iconId = 0; // for ControlKind::icon
};

// Style bits of a dialog window.
enum DialogStyle : unsigned {
    kCaption = 1u << 0,
    kSystemMenu = 1u << 1,
    kModalFrame = 1u << 2,
    kMinimizeBox = 1u << 3,
    kMaximizeBox = 1u << 4,
    kPopup = 1u << 5,
    kAppWindow = 1u << 6, // own taskbar button
    kAcceptFiles = 1u << 7,
};

struct DialogResource {
    int id = 0;
    int width = 0, height = 0; // dialog units
    std::string caption;
    std::string fontName;
    int fontPoints = 8;
    unsigned style = 0;
    int menuId = 0;                        // 0: no menu
    std::vector<ControlResource> controls; // in tab order

    const ControlResource* Find(int controlId) const;
};

// A menu item: a command, a separator or a pop-up with items of its own.
struct MenuItemResource {
    std::string text;
    int id = 0; // 0 for separators and pop-ups
    bool separator = false;
    std::vector<MenuItemResource> items; // not empty for a pop-up

    bool IsPopup() const { return !separator && !items.empty(); }
};

struct MenuResource {
    int id = 0;
    std::vector<MenuItemResource> items; // the menu bar's pop-ups
};

// Keys are given as upper-case letters and digits, or as these codes.
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeyF1 = 0x70;

struct KeyPress {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

struct Accelerator {
    KeyPress key;
    int command = 0;
};

struct AcceleratorTable {
    int id = 0;
    std::vector<Accelerator> entries;

    // The command for a key, or 0.
    int Translate(const KeyPress& key) const;
};

} // namespace frame
