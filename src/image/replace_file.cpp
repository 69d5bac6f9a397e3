/*
 * Checks the target, lets the caller's function fill a work file, then moves that file into the
 * target's place. Once the work file is open, any failure up to and including the rename removes
 * it and leaves the target alone. The folder sync comes last, and its errors are ignored because
 * the replacement has already happened.
 */
#include "image/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"

namespace {

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

ReplaceResult ReplaceFile(const std::string& target, const std::string& work, base::DiskFile::Mode mode,
                          const std::function<bool(base::Stream&)>& write,
                          std::optional<base::FileException>* openError) {
    struct stat existing {};
    bool targetExists = ::stat(target.c_str(), &existing) == 0;
    if (targetExists && (S_ISDIR(existing.st_mode) || base::IsReadOnly(target)))
        return ReplaceResult::refused;

    std::unique_ptr<base::Stream> file;
    try {
        file = base::OpenStream(work, mode);
    } catch (const base::FileException& e) {
        if (openError)
            *openError = e;
        return ReplaceResult::openFailed;
    }

    bool ok = false;
    try {
        ok = write(*file);
        if (ok) {
            file->Flush();
            file->Close();
        }
    } catch (const base::FileException&) {
        ok = false;
    }
    // Done before the rename, so the new file never stands under the target's name with other
    // bits. The mask drops the file type: 0100644 gives 0644.
    if (ok && targetExists)
        ok = ::chmod(work.c_str(), existing.st_mode & 07777) == 0;
    if (ok)
        ok = ::rename(work.c_str(), target.c_str()) == 0;
    if (!ok) {
        file->Abort();
        base::RemoveFile(work);
        return ReplaceResult::failed;
    }
    SyncFolder(base::FolderOf(target));
    return ReplaceResult::replaced;
}
