// Exporting the MCU part or the KEL area alone, and removing the MCU part.

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "image/flash.h"

namespace {

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes an export into a work file beside the target and renames it into
// place once complete: a failed export leaves an existing target as it was and
// no partial file behind.
bool WriteExport(const std::string& path, const std::function<bool(base::Stream&)>& write) {
    struct stat target {};
    bool targetExists = ::stat(path.c_str(), &target) == 0;
    if (targetExists && (S_ISDIR(target.st_mode) || base::IsReadOnly(path)))
        return false;

    const std::string work = CkelNokiaFlash::WorkPathFor(path);
    std::unique_ptr<base::Stream> file;
    try {
        file = base::OpenStream(work, base::DiskFile::Mode::createWrite);
    } catch (const base::FileException&) {
        return false;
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
    if (ok && targetExists)
        ok = ::chmod(work.c_str(), target.st_mode & 07777) == 0;
    if (ok)
        ok = ::rename(work.c_str(), path.c_str()) == 0;
    if (!ok) {
        file->Abort();
        base::RemoveFile(work);
        return false;
    }
    SyncFolder(base::FolderOf(path));
    return true;
}

} // namespace

bool CkelNokiaFlash::ExportMcu(const std::string& path) const {
    return WriteExport(path, [this](base::Stream& file) { return WriteMcu(file); });
}

bool CkelNokiaFlash::ExportKel(const std::string& path) const {
    return WriteExport(path, [this](base::Stream& file) {
        return WriteKelHeader(file) && WriteChunks(file) && PadToTail(file, kelLength_) &&
               WriteChecksumTail(file);
    });
}

bool CkelNokiaFlash::RemoveMcu() {
    mcu_.Free();
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return true;
}
