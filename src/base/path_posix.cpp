// The POSIX half of the paths: one separator, no drives, the working folder
// of getcwd and the folders of readdir.

#include "base/path.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"

namespace base {

const char* platform::PathSeparators() {
    return "/";
}

size_t platform::DriveLength(const std::string&) {
    return 0;
}

const char* platform::ForbiddenNameChars() {
    return "";
}

bool SamePath(const std::string& a, const std::string& b) {
    return a == b;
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

} // namespace base
