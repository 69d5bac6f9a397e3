#include "frame/recent_files.h"

#include <algorithm>
#include <climits>

#include "base/path.h"
#include "base/text.h"
#include "frame/command.h"
#include "frame/menu.h"

namespace frame {

RecentFileList::RecentFileList(int firstCommand, std::string section, std::string entryFormat,
                               int size, int maxDisplayLength)
    : firstCommand_(firstCommand), section_(std::move(section)),
      entryFormat_(std::move(entryFormat)), size_(size), maxDisplayLength_(maxDisplayLength) {}

bool RecentFileList::IsStorable(const std::string& path) {
    return !path.empty() && path.size() < PATH_MAX && path.find('\0') == std::string::npos;
}

void RecentFileList::Add(const std::string& path) {
    if (path.empty())
        return;
    std::string full = base::MakeAbsolute(path);
    if (!IsStorable(full))
        return;
    auto it = std::find(entries_.begin(), entries_.end(), full);
    if (it != entries_.end())
        entries_.erase(it);
    entries_.insert(entries_.begin(), full);
    if (entries_.size() > static_cast<size_t>(size_))
        entries_.resize(static_cast<size_t>(size_));
}

void RecentFileList::Remove(int index) {
    if (index >= 0 && index < GetCount())
        entries_.erase(entries_.begin() + index);
}

void RecentFileList::ReadList(SettingsStore& settings) {
    entries_.clear();
    for (int i = 1; i <= size_; ++i) {
        std::string value = settings.GetString(section_, base::Format(entryFormat_.c_str(), i));
        if (IsStorable(value))
            entries_.push_back(std::move(value));
    }
}

void RecentFileList::WriteList(SettingsStore& settings) const {
    SettingsValues values;
    for (const auto& entry : entries_)
        if (!entry.empty())
            values.emplace_back(
                base::Format(entryFormat_.c_str(), static_cast<int>(values.size()) + 1), entry);
    settings.WriteSection(section_, values);
}

std::string RecentFileList::AbbreviatePath(const std::string& path, size_t maxLength) {
    if (path.size() <= maxLength)
        return path;
    std::string name = base::FileNameOf(path);
    const std::string root = !path.empty() && path[0] == '/' ? "/" : "";
    const std::string dots = root + ".../";
    if (dots.size() + name.size() > maxLength)
        return name;
    // Keep the longest tail of whole components that fits after "/.../".
    size_t start = path.size() - name.size();
    while (start > root.size()) {
        size_t slash = path.rfind('/', start - 2);
        if (slash == std::string::npos || slash < root.size())
            break;
        if (dots.size() + path.size() - (slash + 1) > maxLength)
            break;
        start = slash + 1;
    }
    return dots + path.substr(start);
}

std::string RecentFileList::GetDisplayName(int index, const std::string& currentFolder) const {
    if (index < 0 || index >= GetCount())
        return {};
    const std::string& entry = entries_[static_cast<size_t>(index)];
    std::string folder = currentFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    if (!folder.empty() && base::FolderOf(entry) == folder)
        return base::FileNameOf(entry);
    return AbbreviatePath(entry, static_cast<size_t>(maxDisplayLength_));
}

void RecentFileList::UpdateMenu(CommandState& state) {
    Menu* menu = state.menu;
    if (!menu || state.subMenu)
        return;
    if (placeholder_.empty() && state.index < menu->GetItemCount())
        placeholder_ = menu->ItemAt(state.index).text;
    int position = state.index;
    // Take out the entries shown before, and the placeholder.
    for (int id = firstCommand_; id < firstCommand_ + size_; ++id) {
        int at;
        while ((at = menu->FindItem(id)) >= 0) {
            menu->DeleteItemById(id);
            if (at < position)
                --position;
        }
    }
    // The working folder, as the system's path functions give it (UTF-8 on
    // every platform).
    const std::string folder = base::MakeAbsolute(".");
    if (entries_.empty()) {
        menu->InsertItem(position, placeholder_, firstCommand_);
        menu->ItemAt(position).enabled = false;
        state.index = position;
    } else {
        for (int i = 0; i < GetCount(); ++i) {
            std::string shown;
            for (char c : GetDisplayName(i, folder)) {
                if (c == '&')
                    shown += '&';
                shown += c;
            }
            menu->InsertItem(position + i, base::Format("&%d %s", i + 1, shown.c_str()),
                             firstCommand_ + i);
        }
        state.index = position + GetCount() - 1;
    }
    state.indexMax = menu->GetItemCount();
}

} // namespace frame
