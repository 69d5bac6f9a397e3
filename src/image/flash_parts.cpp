// Exporting the MCU part or the KEL area alone, and removing the MCU part.

#include <functional>

#include "base/replace_file.h"
#include "image/flash.h"

namespace {

// A failed export leaves an existing target as it was and no partial file behind.
bool WriteExport(const std::string& path, const std::function<bool(base::Stream&)>& write) {
    return base::ReplaceFile(path, CkelNokiaFlash::WorkPathFor(path),
                             base::DiskFile::Mode::createWrite,
                             write) == base::ReplaceResult::replaced;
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
