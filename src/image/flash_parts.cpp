// Exporting the MCU part or the KEL area alone, and removing the MCU part.

#include "image/flash.h"

bool CkelNokiaFlash::ExportMcu(const std::string& path) const {
    (void)path;
    return false;
}

bool CkelNokiaFlash::ExportKel(const std::string& path) const {
    (void)path;
    return false;
}

bool CkelNokiaFlash::RemoveMcu() { return false; }
