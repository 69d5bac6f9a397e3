// The document's TEXT and TONE operations.

#include "image/flash.h"

bool CkelNokiaFlash::ExportTextChunk(const std::string& path) const {
    (void)path;
    return false;
}

bool CkelNokiaFlash::ImportTextChunk(const std::string& path) {
    (void)path;
    return false;
}

bool CkelNokiaFlash::ExportToneChunk(const std::string& path) const {
    (void)path;
    return false;
}

bool CkelNokiaFlash::ImportToneChunk(const std::string& path) {
    (void)path;
    return false;
}

bool CkelNokiaFlash::AddMelodyFiles(const std::vector<std::string>& paths) {
    (void)paths;
    return false;
}
