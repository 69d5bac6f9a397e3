// Exporting the MCU part or the KEL area alone, and removing the MCU part.

#include "base/write_policy.h"
#include "image/flash.h"

base::Result CkelNokiaFlash::ExportMcu(const std::string& path) const {
    if (!HasMcu())
        return base::Result::Failure("the image has no MCU part");
    return base::ReplaceFile(
        path, [this](base::Stream& file) { return WriteMcu(file); }, ExportGuard());
}

base::Result CkelNokiaFlash::ExportKel(const std::string& path) const {
    if (!ChunksFit())
        return base::Result::Failure("the chunks no longer fit the KEL area");
    // The area starts at position 0 of the exported file, so its end is kelLength_ alone, where a
    // full image adds the MCU length.
    return base::ReplaceFile(
        path, [this](base::Stream& file) { return WriteKelArea(file, kelLength_); }, ExportGuard());
}

base::Result CkelNokiaFlash::RemoveMcu() {
    if (!HasMcu())
        return base::Result::Failure("the image has no MCU part");
    // Only the copy in memory goes; the file on disk keeps the part until a save writes the image
    // without it.
    mcu_.Free();
    SetModifiedFlag(true);
    SetRefreshPending(true);
    return {};
}
