// Writing the image, and saving it so that the file under the target's name is
// at every instant either the old image or the complete new one.

#include "base/path.h"
#include "base/replace_file.h"
#include "image/flash.h"

namespace {

const char kFailedToSave[] = "Failed to save document.";

} // namespace

bool CkelNokiaFlash::WriteMcu(base::Stream& file) const {
    return mcu_.SaveToFile(file);
}

bool CkelNokiaFlash::WriteKelHeader(base::Stream& file) const {
    return kelHeader_.SaveToFile(file);
}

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

bool CkelNokiaFlash::WriteChecksumTail(base::Stream& file) const {
    return tail_.SaveToFile(file);
}

bool CkelNokiaFlash::WriteImage(base::Stream& file) const {
    uint64_t end = uint64_t{GetMcuLength()} + kelLength_;
    if (end > 0xFFFFFFFFu)
        return false;
    return WriteMcu(file) && WriteKelHeader(file) && WriteChunks(file) &&
           PadToTail(file, static_cast<uint32_t>(end)) && WriteChecksumTail(file);
}

std::string CkelNokiaFlash::WorkPathFor(const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    // A name that fits the file system must not get a work name that does not.
    constexpr size_t kMaxName = 255;
    std::string stem = parts.name.substr(0, kMaxName - 5);
    std::string work = base::MakePath(parts.drive, parts.directory, stem, ".work");
    // A target that is itself named like its work file must not be emptied
    // before the new image is complete.
    if (work == path)
        work += ".new";
    return work;
}

bool CkelNokiaFlash::OnSaveDocument(const std::string& path) {
    std::optional<base::FileException> openError;
    base::ReplaceResult result = base::ReplaceFile(
        path, WorkPathFor(path), base::DiskFile::Mode::createReadWrite,
        [this](base::Stream& file) { return WriteImage(file); }, &openError);
    if (result != base::ReplaceResult::replaced) {
        ReportSaveLoadException(path, openError ? &*openError : nullptr, true, kFailedToSave);
        return false;
    }
    SetModifiedFlag(false);
    SetRefreshPending(true);
    return true;
}
