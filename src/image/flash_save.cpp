// Writing the image, and saving it so that the file under the target's name is
// at every instant either the old image or the complete new one.

#include "base/path.h"
#include "base/write_policy.h"
#include "image/flash.h"

namespace {

const char kChunksDoNotFit[] = "the chunks no longer fit the KEL area";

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

bool CkelNokiaFlash::ChunksFit() const {
    uint64_t used = uint64_t{kKelHeaderSize} + kTailSize;
    for (const auto& chunk : chunks_)
        used += chunk->GetLength();
    return used <= kelLength_;
}

base::Result CkelNokiaFlash::WriteImageTo(base::Stream& file) const {
    if (!ChunksFit())
        return base::Result::Failure(kChunksDoNotFit);
    if (uint64_t{GetMcuLength()} + kelLength_ > 0xFFFFFFFFu)
        return base::Result::Failure("image larger than 4 GiB");
    return base::WriteWith([this](base::Stream& f) { return WriteImage(f); },
                           "the image could not be written")(file);
}

base::Result CkelNokiaFlash::OnSaveDocument(const std::string& path) {
    base::WriteGuard guard;
    const std::string target = base::ResolveLinks(path);
    if (!descriptionImage_.empty() &&
        (path == descriptionImage_ || target == base::ResolveLinks(descriptionImage_))) {
        // A description that names no image bears its folder's path.
        if (base::FileNameOf(descriptionImage_).empty())
            return base::Result::Failure(
                "the description names no image file ([Split_Name]) to save to", path);
        // The image a description names lies in its folder, links followed,
        // as its parts do.
        guard.within = descriptionFolder_;
    }
    // Saving over the file this document was read from or last saved to must
    // find it as it was then, unless the user confirmed replacing it.
    if (!identityPath_.empty() && (target == identityPath_ || path == identityPath_) &&
        !IsReplaceConfirmed())
        guard.expected = identity_;
    base::FileIdentity written;
    base::Result result = base::ReplaceFile(
        path, [this](base::Stream& file) { return WriteImageTo(file); }, guard, &written);
    if (!result)
        return result.WithPath(path);
    identityPath_ = target;
    identity_ = written;
    SetModifiedFlag(false);
    SetRefreshPending(true);
    return {};
}
