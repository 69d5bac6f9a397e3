/*
 * Makes a uniquely named folder next to a target file, lets an export be written there, then
 * renames the results into the target's folder. The constructor creates the folder, Commit checks
 * and moves its files, and the destructor deletes whatever is left. A non-empty folder_ marks the
 * folder as existing, so Ok(), Commit and RemoveAll all depend on it.
 */
#include "cli/staging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/path.h"

namespace kelman {

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string ErrnoCause(int error) {
    return std::string(std::strerror(error)) + ".";
}

} // namespace

StagingFolder::StagingFolder(const std::string& target) {
    const std::string absolute = base::MakeAbsolute(target);
    targetFolder_ = base::FolderOf(absolute);
    // Being beside the target keeps Commit's renames within one file system, which rename
    // requires. Names are appended to targetFolder_ directly, so it must end in a separator.
    std::string templ = targetFolder_ + ".kelman-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        cause_ = ErrnoCause(errno);
        return;
    }
    folder_ = name.data();
    standIn_ = folder_ + "/" + base::FileNameOf(absolute);
}

StagingFolder::~StagingFolder() {
    RemoveAll();
}

bool StagingFolder::Commit(const std::vector<std::string>& keep) {
    if (!Ok())
        return false;
    const std::vector<std::string> names = FilesIn(folder_);
    // Device and inode are compared instead of paths, so a link to a kept file or another spelling
    // of its path is caught too. This runs before the first rename, so a refusal moves nothing.
    for (const std::string& path : keep) {
        struct stat kept {};
        if (::stat(path.c_str(), &kept) != 0)
            continue;
        for (const std::string& name : names) {
            struct stat existing {};
            const std::string to = targetFolder_ + name;
            if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == kept.st_dev &&
                existing.st_ino == kept.st_ino) {
                cause_ = "The export would replace the image itself.";
                return false;
            }
        }
    }
    for (const std::string& name : names) {
        const std::string from = folder_ + "/" + name;
        const std::string to = targetFolder_ + name;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            cause_ = ErrnoCause(errno);
            return false;
        }
    }
    return true;
}

void StagingFolder::RemoveAll() {
    if (folder_.empty())
        return;
    // rmdir removes only an empty folder, so the files go first.
    for (const std::string& name : FilesIn(folder_))
        ::unlink((folder_ + "/" + name).c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
}

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Unsigned, so that bytes from 0x80 up do not turn negative. For example 0xE9 gives 0xC0 | 3 =
    // 0xC3, then 0x80 | 0x29 = 0xA9.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace kelman
