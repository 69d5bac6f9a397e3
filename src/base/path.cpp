/*
 * Takes paths apart, joins them and tests file names by their spelling alone, without asking the
 * file system. What counts as a separator, a drive or a forbidden character comes from the
 * platform functions, so the same code serves "/" paths and "C:" or share paths. SplitPath does
 * the cutting, FolderOf builds on it, and the drive length keeps a drive from being taken for part
 * of a name.
 */
#include "base/path.h"

#include <algorithm>
#include <cstring>

#include "base/platform.h"

namespace base {

// The last dot starts the extension, so "/dir/a.tar.gz" gives "/dir/", "a.tar" and ".gz", while
// ".profile" has an empty name and is all extension.
PathParts SplitPath(const std::string& path) {
    PathParts parts;
    const size_t drive = platform::DriveLength(path);
    parts.drive = path.substr(0, drive);
    size_t slash = path.find_last_of(platform::PathSeparators());
    // A separator inside the drive part, as in "\\server\share", does not end a folder.
    size_t nameStart = slash == std::string::npos || slash < drive ? drive : slash + 1;
    parts.directory = path.substr(drive, nameStart - drive);
    std::string file = path.substr(nameStart);
    size_t dot = file.find_last_of('.');
    if (dot == std::string::npos) {
        parts.name = file;
    } else {
        parts.name = file.substr(0, dot);
        parts.extension = file.substr(dot);
    }
    return parts;
}

std::string MakePath(const std::string& drive, const std::string& directory,
                     const std::string& name, const std::string& extension) {
    std::string out = drive + directory;
    // A bare drive gets no separator: "C:" and "a" join to "C:a", which is relative to that
    // drive's current folder, not to its root.
    if (!out.empty() && !std::strchr(platform::PathSeparators(), out.back()) &&
        out.size() > platform::DriveLength(out))
        out += '/';
    out += name;
    if (!extension.empty() && extension.front() != '.')
        out += '.';
    out += extension;
    return out;
}

std::string FolderOf(const std::string& path) {
    PathParts parts = SplitPath(path);
    return parts.drive + parts.directory;
}

std::string FileNameOf(const std::string& path) {
    size_t start = path.find_last_of(platform::PathSeparators());
    start = start == std::string::npos ? 0 : start + 1;
    return path.substr(std::max(start, platform::DriveLength(path)));
}

// Only the last '*' is ever retried, one byte longer each time. With "a*bc" and "abbc", 'c' fails
// on the second 'b', so matching resumes after the '*' at that 'b' and succeeds.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        // A '*' in the pattern is a wildcard even where the text holds a '*'.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool IsDeviceFileName(const std::string& name) {
    // The system takes the name up to its first dot, without trailing spaces.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kNames)
        if (stem == device)
            return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The zero byte needs its own search, since a C string of forbidden characters cannot list it.
    return name.find_first_of(platform::PathSeparators()) == std::string::npos &&
           name.find_first_of(platform::ForbiddenNameChars()) == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace base
