/*
 * Reads a stream in blocks of 64 KiB into one string, testing the size before each append, and
 * turns file and allocation exceptions into a Result that carries the path.
 */
#include "base/whole_file.h"

#include <cstdint>
#include <memory>
#include <new>

#include "base/stream.h"
#include "base/text.h"

namespace base {

Result ReadWholeFile(const std::string& path, std::string& text, size_t limit, const char* beyond) {
    try {
        std::unique_ptr<Stream> in = OpenStream(path, DiskFile::Mode::read);
        text.clear();
        // The length only sizes the reservation; the test in the loop enforces the limit, even
        // when the file grows meanwhile.
        if (const uint64_t length = in->GetLength(); length <= limit)
            text.reserve(static_cast<size_t>(length));
        char block[65536];
        while (size_t n = in->Read(block, sizeof block)) {
            if (text.size() + n > limit) {
                in->Abort();
                return Result::Failure(Format("larger than %zu MiB, %s", limit >> 20, beyond),
                                       path);
            }
            text.append(block, n);
        }
        in->Close();
        return {};
    } catch (const FileException& e) {
        return Result::FromException(e).WithPath(path);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(path);
    }
}

} // namespace base
