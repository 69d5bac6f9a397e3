#pragma once
// The recent-file list: most recent first, a fixed number of entries, kept in
// the settings store and shown in the File menu.

#include <string>
#include <vector>

#include "frame/ports.h"

namespace frame {

class CommandState;

// How the list's paths are spelled and compared: POSIX ('/' alone, names
// byte for byte) or Windows (a drive or share first, '/' and '\' both
// separators, names without regard to case). The list takes the system's
// own; the other is there so that both rules can be checked on either.
enum class PathStyle { posix, windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

class RecentFileList {
public:
    RecentFileList(int firstCommand, std::string section, std::string entryFormat, int size,
                   int maxDisplayLength = 30);

    int GetSize() const { return size_; }
    int GetCount() const { return static_cast<int>(entries_.size()); }
    const std::string& operator[](int index) const {
        return entries_.at(static_cast<size_t>(index));
    }
    const std::vector<std::string>& Entries() const { return entries_; }

    // Puts the path, made absolute, at the front; an entry naming the same
    // file (as the system compares paths) moves there,
    // and when the list is full the last entry drops off. A path no file can
    // have (longer than the system's path limit) is not taken.
    void Add(const std::string& path);
    void Remove(int index);

    // Entries are paths as bytes; what no file can have is left out.
    void ReadList(SettingsStore& settings);
    // Replaces the section by every entry, most recent first, in one write.
    void WriteList(SettingsStore& settings) const;
    // Whether a path can stand in the list: not empty and shorter than the
    // system's path limit.
    static bool IsStorable(const std::string& path);

    // The entry as the menu shows it: by name alone when it lies in
    // currentFolder, otherwise shortened to the display length.
    std::string GetDisplayName(int index, const std::string& currentFolder,
                               PathStyle style = kNativePathStyle) const;
    // Replaces the menu's entries at the state's position with the list's, or
    // with the disabled placeholder while the list is empty.
    void UpdateMenu(CommandState& state);

    // A path shortened to at most maxLength characters (not bytes: a name
    // with accents is as long as it looks): the root, "...", and as many of
    // its last components as fit; the file name alone when even that is too
    // long.
    static std::string AbbreviatePath(const std::string& path, size_t maxLength,
                                      PathStyle style = kNativePathStyle);

private:
    int firstCommand_;
    std::string section_;
    std::string entryFormat_;
    int size_;
    int maxDisplayLength_;
    std::vector<std::string> entries_;
    std::string placeholder_; // the menu's own "Recent File" text
};

} // namespace frame
