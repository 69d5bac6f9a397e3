/*
 * Puts finished work files in the place of their targets, one at a time through a writing callback
 * or several as a group. ReplaceFile checks the target, lets the callback fill the work stream,
 * flushes and closes it, carries over the permission bits, renames it and then syncs the folder.
 * For a group, WorkFor registers each target before the caller writes its work file, and Commit
 * syncs them all before it renames the first. The entries still listed in entries_ decide which
 * work files the destructor removes.
 */
#include "base/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"

namespace base {

namespace {

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The contents of existing count only when exists comes back true; a target that is not there may
// be replaced.
bool MayReplace(const std::string& target, struct stat& existing, bool& exists) {
    exists = ::stat(target.c_str(), &existing) == 0;
    return !(exists && (S_ISDIR(existing.st_mode) || IsReadOnly(target)));
}

bool SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ReplaceResult ReplaceFile(const std::string& target, const std::string& work, DiskFile::Mode mode,
                          const std::function<bool(Stream&)>& write,
                          std::optional<FileException>* openError) {
    struct stat existing {};
    bool targetExists = false;
    if (!MayReplace(target, existing, targetExists))
        return ReplaceResult::refused;

    std::unique_ptr<Stream> file;
    try {
        file = OpenStream(work, mode);
    } catch (const FileException& e) {
        if (openError)
            *openError = e;
        return ReplaceResult::openFailed;
    }

    bool ok = false;
    try {
        ok = write(*file);
        if (ok) {
            // Contents must reach the disk before the rename, or a crash could leave the target's
            // name on incomplete data.
            file->Flush();
            file->Close();
        }
    } catch (const FileException&) {
        ok = false;
    }
    // Done before the rename, so the target's name never shows the work file's own permissions;
    // the mask drops the file type, turning 0100644 into 0644.
    if (ok && targetExists)
        ok = ::chmod(work.c_str(), existing.st_mode & 07777) == 0;
    if (ok)
        ok = ::rename(work.c_str(), target.c_str()) == 0;
    if (!ok) {
        file->Abort();
        RemoveFile(work);
        return ReplaceResult::failed;
    }
    SyncFolder(FolderOf(target));
    return ReplaceResult::replaced;
}

FileReplacement::~FileReplacement() {
    for (const Entry& e : entries_)
        RemoveFile(e.work);
}

std::string FileReplacement::WorkFor(const std::string& target) {
    Entry entry;
    struct stat existing {};
    if (!MayReplace(target, existing, entry.existed))
        throw FileException(FileException::Cause::accessDenied, EACCES, target);
    entry.target = target;
    entry.work = target + ".work";
    entry.mode = existing.st_mode & 07777;
    entries_.push_back(entry);
    return entry.work;
}

bool FileReplacement::Commit() {
    // A failure in this loop leaves every target untouched, as no rename has happened yet.
    for (const Entry& e : entries_)
        if (!SyncFile(e.work) || (e.existed && ::chmod(e.work.c_str(), e.mode) != 0))
            return false;
    // A set, so that a folder shared by several targets is synced once.
    std::set<std::string> folders;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (::rename(entries_[i].work.c_str(), entries_[i].target.c_str()) != 0) {
            // The ones renamed already stay in place; the rest are removed.
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i));
            return false;
        }
        folders.insert(FolderOf(entries_[i].target));
    }
    entries_.clear();
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return true;
}

} // namespace base
