// The half of the file views for a platform without them (the browser): no
// view is made, so every image is read into memory of its own.

#include "base/file_view.h"

namespace base {

std::shared_ptr<FileView> FileView::Map(int, const std::string&, uint64_t) {
    return nullptr;
}

FileView::~FileView() = default;

Result FileView::CheckUnchanged() const {
    return {};
}

void FileView::ReleaseFile() {}

bool TouchViewBytes(const void*, size_t) {
    return false;
}

} // namespace base
