/*
 * Holds the checks a mapping half makes before it maps anything.
 */
#include "base/file_view.h"

#include <cstdint>

namespace base {

std::unique_ptr<FileView> FileView::Unmapped(int fd, const std::string& path, uint64_t length) {
    // Half of SIZE_MAX leaves room for the mapping halves to round the length up to whole pages.
    if (length == 0 || length > SIZE_MAX / 2)
        return nullptr;
    const FileIdentity identity = IdentityOfOpenFile(fd);
    if (!identity.exists || identity.size < 0 || static_cast<uint64_t>(identity.size) != length)
        return nullptr;
    std::unique_ptr<FileView> view(new FileView);
    view->path_ = path;
    view->identity_ = identity;
    view->length_ = static_cast<size_t>(length);
    return view;
}

} // namespace base
