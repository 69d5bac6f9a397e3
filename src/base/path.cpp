#include "base/path.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

PathParts SplitPath(const std::string& path) {
    PathParts parts;
    size_t slash = path.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    parts.directory = path.substr(0, nameStart);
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
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    if (!extension.empty() && extension.front() != '.')
        out += '.';
    out += extension;
    return out;
}

std::string FolderOf(const std::string& path) {
    return SplitPath(path).directory;
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MakeAbsolute(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char buffer[4096];
        std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        full = cwd + "/" + full;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos)
            j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
    if (::geteuid() == 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false;
        return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
    }
    return ::access(path.c_str(), W_OK) != 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string CreateTempFile(const std::string& prefix) {
    // The name is whole before the file exists, so that nothing can fail
    // between the file's creation and the return of its name.
    std::string name = TempFolder() + prefix + "XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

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

std::vector<std::string> FindFiles(const std::string& pattern) {
    std::vector<std::string> found;
    std::string folder = FolderOf(pattern);
    std::string filePattern = FileNameOf(pattern);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                            ::closedir);
    if (!dir)
        return found;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!WildcardMatch(filePattern, name))
            continue;
        std::string full = folder + name;
        if (FileExists(full))
            found.push_back(full);
    }
    dir.reset();
    std::sort(found.begin(), found.end());
    return found;
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace base
