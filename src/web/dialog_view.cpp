#include <algorithm>

#include "base/text.h"
#include "frame/ids.h"
#include "web/web_ports.h"

namespace web {

namespace {

const char* KindName(frame::ControlKind kind) {
    switch (kind) {
    case frame::ControlKind::etchedLine:
        return "line";
    case frame::ControlKind::icon:
        return "icon";
    case frame::ControlKind::label:
        return "label";
    case frame::ControlKind::edit:
        return "edit";
    case frame::ControlKind::listView:
        return "list";
    case frame::ControlKind::pushButton:
        return "button";
    case frame::ControlKind::checkBox:
        return "check";
    case frame::ControlKind::radioButton:
        return "radio";
    case frame::ControlKind::groupBox:
        return "group";
    }
    return "label";
}

const char* AlignName(frame::TextAlign align) {
    switch (align) {
    case frame::TextAlign::center:
        return "center";
    case frame::TextAlign::right:
        return "right";
    case frame::TextAlign::left:
        break;
    }
    return "left";
}

// A menu or button text as shown: without its "&" marks ("&&" shows one
// "&"), the character after the first single one as its access key, and
// where that stands in the shown text ("keyAt", in UTF-16 units as the
// page's strings count, -1 for none); the accelerator's name after a tab.
Json ShownText(const std::string& text) {
    std::string label = text;
    std::string accelerator;
    if (const size_t tab = text.find('\t'); tab != std::string::npos) {
        label = text.substr(0, tab);
        accelerator = text.substr(tab + 1);
    }
    std::string shown;
    std::string key;
    long keyAt = -1;
    long units = 0;
    for (size_t i = 0; i < label.size(); ++i) {
        bool marked = false;
        if (label[i] == '&') {
            if (++i == label.size())
                break;
            marked = label[i] != '&';
        }
        // One whole character, so that a key beyond ASCII stays UTF-8.
        const auto lead = static_cast<unsigned char>(label[i]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::string character = label.substr(i, length);
        if (marked && key.empty()) {
            key = character;
            keyAt = units;
        }
        shown += character;
        units += length == 4 ? 2 : 1;
        i += character.size() - 1;
    }
    return {{"label", shown}, {"accel", accelerator}, {"key", key}, {"keyAt", keyAt}};
}

// The text of a control's edit field with line ends as the page shows them.
std::string PlainLines(std::string text) {
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos)
        text.erase(at, 1);
    return text;
}

// A row or item number the page gave, or -1 for anything else.
int IndexOf(const Json& value) {
    if (!value.is_number_integer())
        return -1;
    const long long index = value.get<long long>();
    return index >= 0 && index <= 0x7fffffff ? static_cast<int>(index) : -1;
}

} // namespace

DialogView::DialogView(frame::Dialog& dialog, WebPorts& ports, int handle)
    : dialog_(dialog), ports_(ports), handle_(handle) {}

DialogView::~DialogView() = default;

Json DialogView::ControlState(const frame::Control& control) const {
    const frame::ControlResource& r = control.GetResource();
    Json state = {{"id", control.GetId()},
                  {"enabled", control.IsEnabled()},
                  {"visible", control.IsVisible()}};
    switch (control.GetKind()) {
    case frame::ControlKind::label:
    case frame::ControlKind::groupBox:
        // A label without a buddy shows its text without the mnemonics.
        state["text"] = (r.style & frame::kNoPrefix) ? control.GetText()
                                                     : base::WithoutMnemonics(control.GetText());
        break;
    case frame::ControlKind::edit:
        state["text"] = PlainLines(control.GetText());
        break;
    case frame::ControlKind::pushButton:
    case frame::ControlKind::checkBox:
    case frame::ControlKind::radioButton: {
        const Json shown = ShownText(control.GetText());
        state["text"] = shown["label"];
        state["key"] = shown["key"];
        break;
    }
    case frame::ControlKind::listView: {
        const auto& list = static_cast<const frame::ListControl&>(control);
        Json columns = Json::array();
        for (int c = 0; c < list.GetColumnCount(); ++c) {
            const frame::ListColumn& column = list.GetColumn(c);
            columns.push_back({{"heading", column.heading},
                               {"align", AlignName(column.align)},
                               {"width", column.width}});
        }
        Json rows = Json::array();
        const size_t shown = std::max<size_t>(columns.size(), 1);
        for (const frame::ListRow& row : list.GetRows()) {
            Json cells = Json::array();
            for (size_t c = 0; c < shown; ++c)
                cells.push_back(c < row.cells.size() ? row.cells[c] : std::string());
            rows.push_back({{"cells", std::move(cells)},
                            {"selected", row.selected},
                            {"warning", row.warning},
                            {"tip", row.toolTip}});
        }
        state["columns"] = std::move(columns);
        state["rows"] = std::move(rows);
        break;
    }
    case frame::ControlKind::etchedLine:
    case frame::ControlKind::icon:
        break;
    }
    return state;
}

Json DialogView::MenuItems(frame::Menu& menu) const {
    Json items = Json::array();
    for (int i = 0; i < menu.GetItemCount(); ++i) {
        const frame::MenuItem& item = menu.ItemAt(i);
        if (item.separator) {
            items.push_back({{"separator", true}});
            continue;
        }
        Json entry = ShownText(item.text);
        entry["id"] = item.id;
        entry["enabled"] = item.enabled;
        entry["popup"] = item.popup != nullptr;
        items.push_back(std::move(entry));
    }
    return items;
}

frame::Menu* DialogView::PopupAt(const Json& path) const {
    frame::Menu* menu = dialog_.GetMenu();
    if (!menu || !path.is_array() || path.empty())
        return nullptr;
    for (const Json& step : path) {
        const int index = IndexOf(step);
        if (index < 0 || index >= menu->GetItemCount() || !menu->ItemAt(index).popup)
            return nullptr;
        menu = menu->ItemAt(index).popup.get();
    }
    return menu;
}

void DialogView::Open(bool main) {
    const frame::DialogResource& resource = dialog_.GetResource();
    pending_.clear();
    captionChanged_ = focusChanged_ = visibilityChanged_ = false;
    Json controls = Json::array();
    std::string lastLabel;
    for (const auto& owned : dialog_.GetControls()) {
        const frame::Control& control = *owned;
        const frame::ControlResource& r = control.GetResource();
        Json entry = ControlState(control);
        entry["kind"] = KindName(control.GetKind());
        entry["rect"] = {r.x, r.y, r.width, r.height};
        entry["align"] = AlignName(r.align);
        entry["tabStop"] = control.IsTabStop();
        entry["readOnly"] = (r.style & frame::kReadOnly) != 0;
        entry["multiLine"] = (r.style & frame::kMultiLine) != 0;
        entry["border"] = (r.style & frame::kBorder) != 0;
        entry["vscroll"] = (r.style & frame::kVScroll) != 0;
        entry["defaultButton"] = (r.style & frame::kDefaultButton) != 0;
        entry["report"] = (r.style & frame::kReportView) != 0;
        entry["icon"] = r.iconId;
        if (control.GetKind() == frame::ControlKind::listView)
            entry["multiple"] =
                static_cast<const frame::ListControl&>(control).AllowsMultipleSelection();
        // An edit field is named by the label before it in the resource.
        if (control.GetKind() == frame::ControlKind::label)
            lastLabel = base::WithoutMnemonics(control.GetText());
        else if (control.GetKind() == frame::ControlKind::edit)
            entry["name"] = lastLabel;
        controls.push_back(std::move(entry));
    }
    Json menu = Json::array();
    if (frame::Menu* bar = dialog_.GetMenu())
        menu = MenuItems(*bar);
    PageSend({{"op", "dialog"},
              {"handle", handle_},
              {"id", resource.id},
              {"caption", dialog_.GetWindowText()},
              {"size", {resource.width, resource.height}},
              {"font", resource.fontPoints},
              {"main", main},
              {"closeBox", (resource.style & frame::kSystemMenu) != 0},
              {"acceptFiles", (resource.style & frame::kAcceptFiles) != 0},
              {"icon", dialog_.GetIcon()},
              {"controls", std::move(controls)},
              {"menu", std::move(menu)},
              {"focus", dialog_.GetFocusId()},
              {"visible", dialog_.IsWindowVisible()}});
}

void DialogView::Flush() {
    if (pending_.empty() && !captionChanged_ && !focusChanged_ && !visibilityChanged_)
        return;
    Json message = {{"op", "update"}, {"handle", handle_}};
    Json controls = Json::array();
    // In the resource's order, so that a test sees one order every time.
    for (const auto& owned : dialog_.GetControls())
        if (pending_.count(owned.get()))
            controls.push_back(ControlState(*owned));
    message["controls"] = std::move(controls);
    if (captionChanged_)
        message["caption"] = dialog_.GetWindowText();
    if (focusChanged_)
        message["focus"] = dialog_.GetFocusId();
    if (visibilityChanged_)
        message["visible"] = dialog_.IsWindowVisible();
    pending_.clear();
    captionChanged_ = focusChanged_ = visibilityChanged_ = false;
    PageSend(message);
}

void DialogView::KickIdle() {
    if (dialog_.IsEnded())
        return;
    // The dialog may ask for more idle calls; a bound keeps a busy one from
    // starving the page.
    for (int i = 0; i < 16 && dialog_.OnKickIdle(); ++i) {
    }
}

void DialogView::Dispatch(const Json& event) {
    const std::string type = TextField(event, "type");
    if (dialog_.IsEnded())
        return;
    if (type == "command") {
        dialog_.OnCommand(IntField(event, "id"));
    } else if (type == "menu") {
        dialog_.OnMenuCommand(IntField(event, "id"));
    } else if (type == "popup") {
        // The menu update pass runs each time a pop-up opens; it may change
        // the items, which the page then draws afresh.
        const auto path = event.find("path");
        if (path == event.end())
            return;
        if (frame::Menu* popup = PopupAt(*path)) {
            dialog_.OnInitMenuPopup(*popup);
            PageSend({{"op", "popup"},
                      {"handle", handle_},
                      {"path", *path},
                      {"items", MenuItems(*popup)}});
        }
    } else if (type == "key") {
        OnKey(event);
    } else if (type == "close") {
        dialog_.OnClose();
    } else if (type == "select") {
        OnSelect(event);
    } else if (type == "activate") {
        frame::ListControl* list = dialog_.GetListControl(IntField(event, "id"));
        const int row = IntField(event, "row", -1);
        if (list && row >= 0 && row < list->GetItemCount())
            dialog_.OnListDoubleClick(list->GetId(), row);
    } else if (type == "focus") {
        const int id = IntField(event, "id");
        if (id != 0 && id != dialog_.GetFocusId() && dialog_.GetDlgItem(id)) {
            applyingFocus_ = true;
            dialog_.SetFocus(id);
            applyingFocus_ = false;
        }
    } else if (type == "drop") {
        if (!(dialog_.GetResource().style & frame::kAcceptFiles))
            return;
        if (IntField(event, "directory")) {
            ports_.OpenDroppedFolder(event, [this] { dialog_.OnMenuCommand(frame::kIdFileOpen); });
            return;
        }
        const std::vector<std::string> paths = ports_.TakeFiles(event);
        if (!paths.empty())
            dialog_.OnDropFiles(paths);
    }
}

void DialogView::OnKey(const Json& event) {
    frame::KeyPress press;
    press.key = IntField(event, "key");
    press.ctrl = IntField(event, "ctrl") != 0;
    press.shift = IntField(event, "shift") != 0;
    press.alt = IntField(event, "alt") != 0;
    if (press.key == 0)
        return;
    // Accelerators come before dialog navigation.
    if (dialog_.PreTranslateKey(press))
        return;
    if (const int command = dialog_.KeyCommand(press, dialog_.GetDlgItem(dialog_.GetFocusId())))
        dialog_.OnCommand(command);
}

void DialogView::OnSelect(const Json& event) {
    frame::ListControl* list = dialog_.GetListControl(IntField(event, "id"));
    const auto rows = event.find("rows");
    if (!list || rows == event.end() || !rows->is_array())
        return;
    std::vector<bool> wanted(static_cast<size_t>(list->GetItemCount()), false);
    for (const Json& row : *rows)
        if (const int index = IndexOf(row); index >= 0 && index < list->GetItemCount())
            wanted[static_cast<size_t>(index)] = true;
    if (!list->AllowsMultipleSelection() && std::count(wanted.begin(), wanted.end(), true) > 1)
        return;
    // The list reports each row whose state changed: the rows that lost the
    // selection first, then those that gained it, the current one last.
    std::vector<int> gained;
    for (int r = 0; r < list->GetItemCount(); ++r) {
        if (!wanted[static_cast<size_t>(r)] && list->IsSelected(r))
            list->SetSelected(r, false);
        else if (wanted[static_cast<size_t>(r)] && !list->IsSelected(r))
            gained.push_back(r);
    }
    const int current = IntField(event, "current", -1);
    auto at = std::find(gained.begin(), gained.end(), current);
    if (at != gained.end())
        std::rotate(at, at + 1, gained.end());
    for (int r : gained)
        list->SetSelected(r, true);
}

void DialogView::OnControlChanged(frame::Control& control) {
    pending_.insert(&control);
}

void DialogView::OnCaptionChanged(frame::Dialog&) {
    captionChanged_ = true;
}

void DialogView::OnFocusChanged(frame::Dialog&) {
    if (!applyingFocus_)
        focusChanged_ = true;
}

void DialogView::OnVisibilityChanged(frame::Dialog&) {
    visibilityChanged_ = true;
}

} // namespace web
