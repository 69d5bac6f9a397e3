#include "web/web_ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/path.h"
#include "frame/document.h"
#include "web/string_editor.h"

namespace web {

namespace {

const char* IconName(frame::MessageIcon icon) {
    switch (icon) {
    case frame::MessageIcon::information:
        return "information";
    case frame::MessageIcon::warning:
        return "warning";
    case frame::MessageIcon::question:
        return "question";
    case frame::MessageIcon::error:
        return "error";
    case frame::MessageIcon::none:
        break;
    }
    return "none";
}

const char* ResultName(frame::MessageResult result) {
    switch (result) {
    case frame::MessageResult::ok:
        return "ok";
    case frame::MessageResult::cancel:
        return "cancel";
    case frame::MessageResult::yes:
        return "yes";
    case frame::MessageResult::no:
        return "no";
    }
    return "cancel";
}

std::string CrLfToLf(std::string text) {
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos)
        text.erase(at, 1);
    return text;
}

// The page's "accept" list of a file chooser from the filter's patterns:
// ".fls,.exploded"; empty (every file) when a pattern takes any name.
std::string AcceptList(const std::vector<frame::FileFilter>& filters) {
    std::string accept;
    for (const frame::FileFilter& filter : filters) {
        size_t start = 0;
        while (start <= filter.pattern.size()) {
            const size_t end = std::min(filter.pattern.find(';', start), filter.pattern.size());
            std::string pattern = filter.pattern.substr(start, end - start);
            while (!pattern.empty() && pattern.front() == ' ')
                pattern.erase(0, 1);
            while (!pattern.empty() && pattern.back() == ' ')
                pattern.pop_back();
            start = end + 1;
            if (pattern == "*" || pattern == "*.*")
                return "";
            if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 &&
                pattern.find_first_of("*?", 2) == std::string::npos)
                accept += (accept.empty() ? "" : ",") + pattern.substr(1);
        }
    }
    return accept;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The types of the browser's own file picker from the filters: each
// filter's label with its "*.ext" patterns; none for a filter of any name.
Json PickerTypes(const std::vector<frame::FileFilter>& filters) {
    Json types = Json::array();
    for (const frame::FileFilter& filter : filters) {
        const std::string accept = AcceptList({filter});
        if (accept.empty())
            continue;
        Json extensions = Json::array();
        size_t start = 0;
        while (start <= accept.size()) {
            const size_t end = std::min(accept.find(',', start), accept.size());
            extensions.push_back(accept.substr(start, end - start));
            start = end + 1;
        }
        types.push_back({{"description", filter.label},
                         {"accept", {{"application/octet-stream", extensions}}}});
    }
    return types;
}

// The browser hands over files, not a folder: for a request of one file the
// user may pick several (a description with the parts beside it, such as an
// "Exploded" file with its parts), all copied into one folder. The one taken
// is the one a pattern of the filters singles out, the only picked file it
// matches ("*.Exploded" beside nine "*.fls"); else the first picked.
std::string TheFileSingledOut(const std::vector<frame::FileFilter>& filters,
                              const std::vector<std::string>& paths) {
    for (const frame::FileFilter& filter : filters) {
        size_t start = 0;
        while (start <= filter.pattern.size()) {
            const size_t end = std::min(filter.pattern.find(';', start), filter.pattern.size());
            std::string pattern = filter.pattern.substr(start, end - start);
            start = end + 1;
            pattern.erase(0, pattern.find_first_not_of(' '));
            pattern.erase(pattern.find_last_not_of(' ') + 1);
            if (pattern.empty())
                continue;
            const std::string* only = nullptr;
            int matches = 0;
            for (const std::string& path : paths)
                if (base::WildcardMatch(Lower(pattern), Lower(base::FileNameOf(path)))) {
                    only = &path;
                    ++matches;
                }
            if (matches == 1)
                return *only;
        }
    }
    return paths.front();
}

// Of the files of a folder picked for a request of several files, those a
// pattern of the first filter takes, as a desktop file dialog lists the
// folder under its first filter ("*.po" beside a stray "notes.txt"); all
// when it takes none.
std::vector<std::string> TheFilesTheFilterTakes(const std::vector<frame::FileFilter>& filters,
                                                const std::vector<std::string>& paths) {
    if (filters.empty())
        return paths;
    std::vector<std::string> patterns;
    const std::string& all = filters.front().pattern;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = std::min(all.find(';', start), all.size());
        std::string pattern = all.substr(start, end - start);
        start = end + 1;
        pattern.erase(0, pattern.find_first_not_of(' '));
        pattern.erase(pattern.find_last_not_of(' ') + 1);
        if (!pattern.empty())
            patterns.push_back(Lower(pattern));
    }
    std::vector<std::string> taken;
    for (const std::string& path : paths)
        if (std::any_of(patterns.begin(), patterns.end(), [&path](const std::string& pattern) {
                return base::WildcardMatch(pattern, Lower(base::FileNameOf(path)));
            }))
            taken.push_back(path);
    return taken.empty() ? paths : taken;
}

} // namespace

int IntField(const Json& event, const char* name, int otherwise) {
    const auto found = event.find(name);
    if (found == event.end())
        return otherwise;
    if (found->is_boolean())
        return found->get<bool>() ? 1 : 0;
    if (found->is_number_integer()) {
        const long long value = found->get<long long>();
        if (value >= -2147483647LL && value <= 2147483647LL)
            return static_cast<int>(value);
    }
    return otherwise;
}

std::string TextField(const Json& event, const char* name) {
    const auto found = event.find(name);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

PageSettingsStore::PageSettingsStore() : IniSettingsStore("/kel/settings/kelmanager.ini") {}

// Counts a modal loop of the ports for as long as it runs.
class WebPorts::LoopEntry {
public:
    LoopEntry(std::vector<Loop>& loops, int handle, DialogView* view) : loops_(loops) {
        loops_.push_back({handle, view});
    }
    ~LoopEntry() { loops_.pop_back(); }
    LoopEntry(const LoopEntry&) = delete;
    LoopEntry& operator=(const LoopEntry&) = delete;

private:
    std::vector<Loop>& loops_;
};

WebPorts::WebPorts() = default;
WebPorts::~WebPorts() = default;

int WebPorts::OwnerHandle(const frame::Dialog* owner) const {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
        if (it->view && (!owner || &it->view->GetDialog() == owner))
            return it->handle;
    return loops_.empty() ? 0 : loops_.back().handle;
}

Json WebPorts::Wait(int handle) {
    for (;;) {
        // Only the loop of the innermost dialog runs its idle pass; while a
        // message box or file dialog runs above it, nothing does.
        if (!loops_.empty() && loops_.back().handle == handle && loops_.back().view) {
            loops_.back().view->KickIdle();
            // What the last command wrote goes to the user once it is done.
            // A write back the browser refused is said, and the file is
            // downloaded instead, so that nothing saved is lost.
            for (FileExchange::Refused& refused : files_.Deliver()) {
                ShowMessageBox({"\"" + TextField(refused.delivery, "name") +
                                    "\" could not be written back to the file it was opened "
                                    "from:\n" +
                                    refused.cause + "\n\nIt is downloaded instead.",
                                appName_ ? appName_() : std::string(), frame::MessageIcon::warning,
                                frame::MessageButtons::ok, nullptr});
                refused.delivery["download"] = true;
                PageDeliver(refused.delivery);
            }
            if (loops_.size() == 1 && openDocument_)
                files_.Release(openDocument_());
        }
        for (const Loop& loop : loops_)
            if (loop.view)
                loop.view->Flush();
        // A posted event of a loop that has ended goes with it.
        std::erase_if(deferred_, [this](const Json& event) {
            const int target = IntField(event, "handle");
            return std::none_of(loops_.begin(), loops_.end(),
                                [target](const Loop& loop) { return loop.handle == target; });
        });
        for (auto it = deferred_.begin(); it != deferred_.end(); ++it)
            if (IntField(*it, "handle") == handle) {
                Json event = std::move(*it);
                deferred_.erase(it);
                return event;
            }
        Json event = PageNextEvent();
        const int target = IntField(event, "handle");
        if (target == handle)
            return event;
        // Events of windows below the innermost one are not theirs to take
        // while it runs (the page shows them as blocked); a close posted to
        // one waits until its loop runs again.
        if (IntField(event, "posted") &&
            std::any_of(loops_.begin(), loops_.end(),
                        [target](const Loop& loop) { return loop.handle == target; }))
            deferred_.push_back(std::move(event));
    }
}

void WebPorts::OpenDroppedFolder(const Json& event, const std::function<void()>& open) {
    droppedFolder_ = event;
    open();
    // Not taken (the command asked nothing, or was cancelled first): the
    // staged files go.
    if (droppedFolder_) {
        droppedFolder_.reset();
        files_.DropStaged(event);
    }
}

bool WebPorts::ReportUnreadable(const Json& event) {
    const auto unreadable = event.find("unreadable");
    if (unreadable == event.end())
        return false;
    files_.DropStaged(event);
    std::string name = TextField(*unreadable, "name");
    std::string cause = TextField(*unreadable, "cause");
    // The browser's words are shown, not trusted: a line each, of a
    // readable length.
    constexpr size_t kLongest = 300;
    for (std::string* text : {&name, &cause}) {
        std::replace_if(
            text->begin(), text->end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; },
            ' ');
        if (text->size() > kLongest) {
            // Cut before a whole character, so the text stays UTF-8.
            size_t end = kLongest;
            while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80)
                --end;
            text->resize(end);
        }
    }
    if (cause.empty())
        cause = "The browser could not read the file.";
    if (frame::DocumentHost* host = frame::GetDocumentHost())
        host->ShowDocumentError({frame::kFailedToOpenText, name, cause});
    return true;
}

std::vector<std::string> WebPorts::TakeFiles(const Json& event) {
    if (ReportUnreadable(event))
        return {};
    const std::string folder = files_.NewFolder("dropped");
    std::vector<std::string> paths = files_.TakeStaged(event, folder);
    files_.Watch(folder, "", false);
    return paths;
}

frame::MessageResult WebPorts::ShowMessageBox(const frame::MessageBoxRequest& request) {
    return ShowMessageBox(request, std::nullopt);
}

frame::MessageResult WebPorts::ShowMessageBox(const frame::MessageBoxRequest& request,
                                              std::optional<frame::MessageResult> first) {
    using frame::MessageButtons;
    using frame::MessageResult;
    std::vector<MessageResult> buttons;
    switch (request.buttons) {
    case MessageButtons::ok:
        buttons = {MessageResult::ok};
        break;
    case MessageButtons::okCancel:
        buttons = {MessageResult::ok, MessageResult::cancel};
        break;
    case MessageButtons::yesNo:
        buttons = {MessageResult::yes, MessageResult::no};
        break;
    case MessageButtons::yesNoCancel:
        buttons = {MessageResult::yes, MessageResult::no, MessageResult::cancel};
        break;
    }
    // Esc answers Cancel where there is one, else the one way out (No, or OK).
    MessageResult escape = buttons.back();
    Json shown = Json::array();
    for (MessageResult button : buttons) {
        static const std::map<MessageResult, const char*> kLabels = {
            {MessageResult::ok, "OK"},
            {MessageResult::cancel, "Cancel"},
            {MessageResult::yes, "Yes"},
            {MessageResult::no, "No"}};
        shown.push_back({{"label", kLabels.at(button)}, {"result", ResultName(button)}});
    }
    size_t offered = 0;
    if (first)
        offered = static_cast<size_t>(std::find(buttons.begin(), buttons.end(), *first) -
                                      buttons.begin()) %
                  buttons.size();
    const int handle = NewHandle();
    PageSend({{"op", "message"},
              {"default", offered},
              {"handle", handle},
              {"owner", OwnerHandle(request.owner)},
              {"caption", request.caption},
              {"text", CrLfToLf(request.text)},
              {"icon", IconName(request.icon)},
              {"buttons", shown},
              {"escape", ResultName(escape)}});
    MessageResult answer = escape;
    {
        LoopEntry entry(loops_, handle, nullptr);
        for (bool answered = false; !answered;) {
            const Json event = Wait(handle);
            const std::string type = TextField(event, "type");
            const std::string result = TextField(event, "result");
            if (type == "close") {
                answered = true;
            } else if (type == "answer") {
                for (MessageResult button : buttons)
                    if (result == ResultName(button)) {
                        answer = button;
                        answered = true;
                    }
            }
        }
    }
    PageSend({{"op", "end"}, {"handle", handle}});
    return answer;
}

std::string WebPorts::AskSaveName(const frame::FileDialogRequest& request, int handle,
                                  const std::string& caption) {
    const bool folder = (request.flags & frame::kChooseFolder) != 0;
    PageSend({{"op", "save"},
              {"handle", handle},
              {"owner", OwnerHandle(request.owner)},
              {"caption", caption},
              {"label", folder ? "Name of the zip file (the folder's name):" : "File name:"},
              {"name", base::FileNameOf(request.fileName)},
              {"save", "Save"},
              {"cancel", "Cancel"}});
    for (;;) {
        const Json event = Wait(handle);
        const std::string type = TextField(event, "type");
        if (type == "cancel" || type == "close")
            return "";
        if (type != "save")
            continue;
        std::string name = TextField(event, "name");
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        if (name.empty())
            continue;
        if (!base::IsPlainFileName(name) || name.find('\\') != std::string::npos) {
            ShowMessageBox({"\"" + name +
                                "\" is not a file name: it may not hold \"/\" or \"\\\", "
                                "nor be \".\" or \"..\".",
                            caption, frame::MessageIcon::warning, frame::MessageButtons::ok,
                            request.owner});
            continue;
        }
        return name;
    }
}

bool WebPorts::RunFileDialog(const frame::FileDialogRequest& request,
                             std::vector<std::string>& paths) {
    paths.clear();
    const bool chooseFolder = (request.flags & frame::kChooseFolder) != 0;
    const std::string caption = request.caption ? *request.caption
                                : request.open  ? "Open"
                                                : "Save As";
    const int handle = NewHandle();
    LoopEntry entry(loops_, handle, nullptr);
    if (request.open && !chooseFolder) {
        // The browser's own file chooser; the files it gives are copied into
        // a folder of their own, several ("Exploded" and its parts) together.
        // A folder dropped on the page answers the request without it.
        std::optional<Json> answered = std::move(droppedFolder_);
        droppedFolder_.reset();
        if (!answered)
            PageSend({{"op", "open"},
                      {"handle", handle},
                      {"caption", caption},
                      {"owner", OwnerHandle(request.owner)},
                      {"multiple", true},
                      {"accept", AcceptList(request.filters)},
                      {"types", PickerTypes(request.filters)},
                      {"choose", "Choose files..."},
                      {"chooseFolder", "Choose a folder..."},
                      {"cancel", "Cancel"}});
        for (;;) {
            const Json event = answered ? *answered : Wait(handle);
            const std::string type = TextField(event, "type");
            if (type == "cancel" || type == "close") {
                PageSend({{"op", "end"}, {"handle", handle}});
                return false;
            }
            if (type != "files" && !answered)
                continue;
            if (!answered)
                PageSend({{"op", "end"}, {"handle", handle}});
            if (ReportUnreadable(event))
                return false;
            const std::string folder = files_.NewFolder("picked");
            paths = files_.TakeStaged(event, folder);
            files_.Watch(folder, "", false);
            if (!(request.flags & frame::kAllowMultiSelect) && paths.size() > 1)
                paths = {TheFileSingledOut(request.filters, paths)};
            else if (IntField(event, "directory") && !paths.empty())
                paths = TheFilesTheFilterTakes(request.filters, paths);
            return !paths.empty();
        }
    }
    // A file or folder to write: the user names it; the files written there
    // go to the user as a download, or a zip.
    std::string name = AskSaveName(request, handle, caption);
    PageSend({{"op", "end"}, {"handle", handle}});
    if (name.empty())
        return false;
    if (!chooseFolder && !request.defaultExtension.empty() &&
        base::FileNameOf(name).find('.') == std::string::npos) {
        std::string extension = request.defaultExtension;
        while (!extension.empty() && extension.front() == '.')
            extension.erase(0, 1);
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!extension.empty())
            name += "." + extension;
    }
    const std::string folder = files_.NewFolder("saved");
    std::string zipName = name;
    if (!chooseFolder)
        if (const size_t dot = zipName.rfind('.'); dot != std::string::npos && dot > 0)
            zipName.resize(dot);
    // A folder chosen is there already, as one picked in a folder dialog is.
    if (chooseFolder)
        ::mkdir((folder + "/" + name).c_str(), 0777);
    files_.Watch(folder, zipName + ".zip", chooseFolder);
    paths.push_back(folder + "/" + name);
    return true;
}

int WebPorts::RunModalDialog(frame::Dialog& dialog) {
    frame::DialogView* previousView = dialog.GetView();
    const int handle = NewHandle();
    auto view = std::make_unique<DialogView>(dialog, *this, handle);
    dialog.SetView(view.get());
    dialog.InitDialog();
    if (!dialog.IsEnded()) {
        // The first dialog is the program's main window; the others are its dialogs.
        const bool main = std::none_of(loops_.begin(), loops_.end(),
                                       [](const Loop& loop) { return loop.view != nullptr; });
        LoopEntry entry(loops_, handle, view.get());
        view->Open(main);
        while (!dialog.IsEnded())
            view->Dispatch(Wait(handle));
        view->Flush();
        PageSend({{"op", "end"}, {"handle", handle}});
    }
    dialog.SetView(previousView);
    return dialog.GetResult();
}

bool WebPorts::SetClipboardText(const std::string& text) {
    return PageWriteClipboard(text);
}

void WebPorts::BeginWaitCursor() {
    if (waitCursor_++ == 0)
        PageSend({{"op", "wait"}, {"on", true}});
}

void WebPorts::EndWaitCursor() {
    if (waitCursor_ > 0 && --waitCursor_ == 0)
        PageSend({{"op", "wait"}, {"on", false}});
}

void WebPorts::PostClose(frame::Dialog& dialog) {
    for (const Loop& loop : loops_)
        if (loop.view && &loop.view->GetDialog() == &dialog)
            PostEvent({{"type", "close"}, {"handle", loop.handle}, {"posted", true}});
}

bool WebPorts::EditTexts(frame::TextTable& table) {
    const int handle = NewHandle();
    LoopEntry entry(loops_, handle, nullptr);
    StringEditor editor(table, *this, handle);
    const bool accepted = editor.Run();
    PageSend({{"op", "end"}, {"handle", handle}});
    return accepted;
}

} // namespace web
