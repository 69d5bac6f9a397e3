// The POSIX half of the paths: one separator, no drives, the working folder
// of getcwd and the folders of readdir.

#include "base/path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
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

// Nothing is special between single quotes but the quote itself, so each one closes the word,
// stands escaped and opens it again: it's becomes 'it'\''s'. An empty path becomes a pair of
// quotes, still one word.
std::string ShellWord(const std::string& path) {
    if (!path.empty() &&
        path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789/._-+,:@") == std::string::npos)
        return path;
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Works on the spelling alone, so ".." removes the component before it even when that is a link;
// WalkLinks is the one that looks at the disk.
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
            // At the root ".." stays there: "/a/../../b" gives "/b".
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

// Moves components one by one from rest to done, which holds no link unless the walk stopped at
// one. A link's target is put in front of rest, so its own components are walked by the same
// rules.
LinkWalk WalkLinks(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        char buffer[4096];
        std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        full = cwd + "/" + full;
    }
    std::deque<std::string> rest;
    // Empty components from doubled or trailing slashes are dropped here.
    auto pushFront = [&rest](const std::string& text) {
        std::vector<std::string> parts;
        for (size_t i = 0; i <= text.size();) {
            size_t j = text.find('/', i);
            if (j == std::string::npos)
                j = text.size();
            if (j > i)
                parts.push_back(text.substr(i, j - i));
            i = j + 1;
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    };
    pushFront(full);
    LinkWalk walk;
    std::string done; // resolved so far, without a trailing '/'; empty: the root
    int links = 0;
    // True while done names something that could not be looked up; components are then joined
    // without asking the disk.
    bool lexical = false;
    auto joinRest = [&]() {
        for (const std::string& part : rest)
            done += "/" + part;
        rest.clear();
    };
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == ".")
            continue;
        // The links in done are already followed, so cutting its last component gives the real
        // parent. In "/a/none/../b" the missing "none" turns lexical on, and going back to the
        // existing "/a" turns it off, so that "b" is looked up again.
        if (part == "..") {
            done.resize(done.empty() ? 0 : done.find_last_of('/'));
            struct stat back {};
            lexical = lexical && ::lstat(done.empty() ? "/" : done.c_str(), &back) != 0;
            continue;
        }
        std::string next = done + "/" + part;
        struct stat st {};
        const bool missing = lexical || ::lstat(next.c_str(), &st) != 0;
        if (missing || !S_ISLNK(st.st_mode)) {
            // Past a component that does not exist, nothing is a link.
            lexical = missing;
            done = std::move(next);
            continue;
        }
        // st comes from lstat and so holds the owner of the link itself, not of its target. The
        // folder is the one that holds the link.
        struct stat folder {};
        if (::stat(done.empty() ? "/" : done.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) {
            walk.refusedLink = next;
            done = std::move(next);
            joinRest();
            break;
        }
        char target[PATH_MAX];
        ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        // The 41st link ends the walk as a loop. A link that cannot be read ends it too, but
        // leaves loop false.
        if (++links > 40 || n <= 0) {
            walk.loop = n > 0;
            done = std::move(next);
            joinRest();
            break;
        }
        std::string to(target, static_cast<size_t>(n));
        // An absolute target starts again from the root. A relative one goes on from done, which
        // still names the link's folder: "/a/l" pointing to "../b" leads to "/b".
        if (to.front() == '/')
            done.clear();
        pushFront(to);
    }
    walk.resolved = done.empty() ? "/" : done;
    return walk;
}

// stat follows links, so a link whose target is missing gives none with ENOENT, though PathExists
// is true for it.
PathKind KindOf(const std::string& path, int* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return PathKind::none;
    }
    return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int MakeFolder(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

// On success the value in error means nothing; callers should look at it only after -1.
int CreateUnnamedTempFile(int& error) {
    const std::string folder = TempFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are how a kernel or file system without O_TMPFILE answers, and only they
    // lead to the named file. Others, such as a missing folder, are returned at once.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        error = errno;
        return fd;
    }
    std::string name = folder + "KELXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Saved before unlink, which may set errno itself. The open descriptor keeps the file alive
    // after its name is gone.
    error = errno;
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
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
        // access lets the superuser past the permission bits, so these are tested apart; it still
        // reports a file system mounted read-only.
        return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
    }
    return ::access(path.c_str(), W_OK) != 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

// The result ends with a slash, so callers append a name directly. An empty TMPDIR counts as
// unset.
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
    // mkstemp writes the chosen letters over the X's in name and creates the file for this user
    // alone. Removing it is left to the caller.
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
    // A pattern without a folder searches the working folder, and its results are then bare names.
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
        // Links are followed here: one to a file is kept, one to a folder or to nothing is left
        // out.
        if (FileExists(full))
            found.push_back(full);
    }
    dir.reset();
    // readdir gives entries in no set order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace base
