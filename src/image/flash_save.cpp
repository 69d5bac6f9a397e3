// Writing the image, and saving it so that the file under the target's name is
// at every instant either the old image or the complete new one.

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "image/flash.h"

namespace {

const char kFailedToSave[] = "Failed to save document.";

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool CkelNokiaFlash::WriteMcu(base::Stream& file) const { return mcu_.SaveToFile(file); }

bool CkelNokiaFlash::WriteKelHeader(base::Stream& file) const { return kelHeader_.SaveToFile(file); }

bool CkelNokiaFlash::WriteChunks(base::Stream& file) const {
    for (const auto& chunk : chunks_)
        if (!chunk->WriteTo(file))
            return false;
    return true;
}

bool CkelNokiaFlash::PadToTail(base::Stream& file, uint32_t end) const {
    uint64_t p;
    try {
        p = file.GetPosition();
    } catch (const base::FileException&) {
        return false;
    }
    if (p + kTailSize > end)
        return false;
    return FillFile(file, 0xFF, static_cast<uint32_t>(end - kTailSize - p), base::kCurrentPosition);
}

bool CkelNokiaFlash::WriteChecksumTail(base::Stream& file) const { return tail_.SaveToFile(file); }

bool CkelNokiaFlash::WriteImage(base::Stream& file) const {
    uint64_t end = uint64_t{GetMcuLength()} + kelLength_;
    if (end > 0xFFFFFFFFu)
        return false;
    return WriteMcu(file) && WriteKelHeader(file) && WriteChunks(file) &&
           PadToTail(file, static_cast<uint32_t>(end)) && WriteChecksumTail(file);
}

std::string CkelNokiaFlash::WorkPathFor(const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    std::string work = base::MakePath(parts.drive, parts.directory, parts.name, ".work");
    // A target that is itself named like its work file must not be emptied
    // before the new image is complete.
    if (work == path)
        work += ".new";
    return work;
}

bool CkelNokiaFlash::OnSaveDocument(const std::string& path) {
    const std::string work = WorkPathFor(path);

    struct stat target {};
    bool targetExists = ::stat(path.c_str(), &target) == 0;
    if (targetExists && (S_ISDIR(target.st_mode) || base::IsReadOnly(path))) {
        ReportSaveLoadException(path, nullptr, true, kFailedToSave);
        return false;
    }

    std::unique_ptr<base::Stream> file;
    try {
        file = base::OpenStream(work, base::DiskFile::Mode::createReadWrite);
    } catch (const base::FileException& e) {
        ReportSaveLoadException(path, &e, true, kFailedToSave);
        return false;
    }

    bool ok = false;
    try {
        ok = WriteImage(*file);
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
        ReportSaveLoadException(path, nullptr, true, kFailedToSave);
        return false;
    }
    SyncFolder(base::FolderOf(path));

    SetModifiedFlag(false);
    SetRefreshPending(true);
    return true;
}
