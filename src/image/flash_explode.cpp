// Exploding an image into part files, and reassembling one from its description.

#include "image/flash.h"

bool CkelNokiaFlash::Explode(const std::string& path, std::string& descriptionPath) const {
    (void)path;
    descriptionPath.clear();
    return false;
}

bool CkelNokiaFlash::OpenExploded(const std::string& path, std::string& imagePath, std::string& tempPath) {
    (void)path;
    (void)imagePath;
    (void)tempPath;
    return false;
}
