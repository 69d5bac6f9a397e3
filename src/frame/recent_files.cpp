#include "frame/recent_files.h"

#include <algorithm>
#include <climits>

#include "base/path.h"
#include "base/text.h"
#include "frame/command.h"
#include "frame/menu.h"

namespace frame {

namespace {

const char* Separators(PathStyle style) {
    return style == PathStyle::windows ? "/\\" : "/";
}

bool IsSeparator(PathStyle style, char c) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The drive or share at the start of a Windows path ("C:", "\\\\server\\share").
size_t DriveLength(PathStyle style, const std::string& path) {
    if (style != PathStyle::windows)
        return 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    if (path.size() > 2 && IsSeparator(style, path[0]) && IsSeparator(style, path[1]) &&
        !IsSeparator(style, path[2])) {
        const size_t server = path.find_first_of(Separators(style), 2);
        if (server == std::string::npos)
            return path.size();
        const size_t share = path.find_first_of(Separators(style), server + 1);
        return share == std::string::npos ? path.size() : share;
    }
    return 0;
}

// Where the file name starts: after the last separator, never inside the drive.
size_t NameStart(PathStyle style, const std::string& path) {
    const size_t slash = path.find_last_of(Separators(style));
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return std::max(start, DriveLength(style, path));
}

// Characters of a UTF-8 text: every byte but the continuation bytes counts.
size_t CharacterCount(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Whether two folders, each with its trailing separator, are the same as the
// style compares them.
bool SameFolder(PathStyle style, std::string a, std::string b) {
    if (style == PathStyle::posix)
        return a == b;
    std::replace(a.begin(), a.end(), '/', '\\');
    std::replace(b.begin(), b.end(), '/', '\\');
    if (style == kNativePathStyle)
        return base::SamePath(a, b); // as the system itself compares names
    // Windows' rule where it is not the system's (only the tests ask for it):
    // ASCII letters without regard to case, the rest as it is.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

} // namespace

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
    auto it = std::find_if(entries_.begin(), entries_.end(), [&full](const std::string& entry) {
        return base::SamePath(entry, full);
    });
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
        // An unusable value is skipped and later ones close up, so a position here can differ from
        // the number in the store.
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

std::string RecentFileList::AbbreviatePath(const std::string& path, size_t maxLength,
                                           PathStyle style) {
    if (CharacterCount(path) <= maxLength)
        return path;
    const size_t nameStart = NameStart(style, path);
    const std::string name = path.substr(nameStart);
    const size_t drive = DriveLength(style, path);
    const size_t rootLength =
        drive + (drive < path.size() && IsSeparator(style, path[drive]) ? 1 : 0);
    const std::string root = path.substr(0, rootLength);
    // "..." takes the separator the path itself uses before its name.
    const char separator = nameStart > 0 && IsSeparator(style, path[nameStart - 1])
                               ? path[nameStart - 1]
                               : Separators(style)[style == PathStyle::windows ? 1 : 0];
    const std::string dots = root + "..." + separator;
    const size_t dotsLength = CharacterCount(dots);
    if (dotsLength + CharacterCount(name) > maxLength)
        return name;
    // Keep the longest tail of whole components that fits after the dots.
    size_t start = nameStart;
    while (start >= 2 && start > rootLength) {
        const size_t slash = path.find_last_of(Separators(style), start - 2);
        if (slash == std::string::npos || slash < rootLength)
            break;
        if (dotsLength + CharacterCount(path.substr(slash + 1)) > maxLength)
            break;
        start = slash + 1;
    }
    return dots + path.substr(start);
}

std::string RecentFileList::GetDisplayName(int index, const std::string& currentFolder,
                                           PathStyle style) const {
    if (index < 0 || index >= GetCount())
        return {};
    const std::string& entry = entries_[static_cast<size_t>(index)];
    // The folder with a separator after it, as the entry's folder has one.
    std::string folder = currentFolder;
    if (!folder.empty() && !IsSeparator(style, folder.back()))
        folder += Separators(style)[style == PathStyle::windows ? 1 : 0];
    const size_t nameStart = NameStart(style, entry);
    if (!folder.empty() && SameFolder(style, entry.substr(0, nameStart), folder))
        return entry.substr(nameStart);
    return AbbreviatePath(entry, static_cast<size_t>(maxDisplayLength_), style);
}

void RecentFileList::UpdateMenu(CommandState& state) {
    Menu* menu = state.menu;
    if (!menu || state.subMenu)
        return;
    if (placeholder_.empty() && state.index < menu->GetItemCount())
        placeholder_ = menu->ItemAt(state.index).text;
    int position = state.index;
    // Take out the entries shown before, and the placeholder (which a list
    // that keeps no entries shows as well).
    for (int id = firstCommand_; id < firstCommand_ + std::max(size_, 1); ++id) {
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
