// Writing the image, and saving it so that the file under the target's name is
// at every instant either the old image or the complete new one.

#include <algorithm>
#include <cstring>

#include "base/path.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "image/flash.h"

namespace {

const char kChunksDoNotFit[] = "the chunks no longer fit the KEL area";
const char kLargerThan4GiB[] = "image larger than 4 GiB";
const char kDescriptionFileCause[] =
    "is the description the image is opened from, or one of its part files";

} // namespace

base::Result CkelNokiaFlash::WriteMcu(base::Stream& file, base::Stream* mcuSource) const {
    if (mcuSource && HasMcu()) {
        try {
            const uint64_t start = file.GetPosition();
            // Only shared blocks beat writing the bytes held in memory.
            if (file.CopyFrom(*mcuSource, 0, GetMcuLength(), base::CopyMethod::reflink) !=
                base::CopyMethod::write) {
                // A source changed while it was copied is no copy of the part:
                // the part is written from memory over it.
                if (base::IdentityOfOpenFile(mcuSource->GetDescriptor()) == identity_)
                    return {};
                file.Seek(static_cast<int64_t>(start), base::SeekFrom::begin);
            }
        } catch (const base::FileException& e) {
            return base::Result::FromException(e);
        }
    }
    return mcu_.SaveToFile(file);
}

base::Result CkelNokiaFlash::WriteKelHeader(base::Stream& file) const {
    return kelHeader_.SaveToFile(file);
}

std::vector<bool> CkelNokiaFlash::ChunksUnderShortFields() const {
    std::vector<bool> under(chunks_.size());
    uint64_t start = 0;
    uint64_t fieldsEnd = 0; // where the fields read of the chunks so far end
    for (size_t i = 0; i < chunks_.size(); ++i) {
        under[i] = start < fieldsEnd;
        fieldsEnd = std::max(fieldsEnd, start + kChunkFieldsRead);
        start += chunks_[i]->GetLength();
    }
    return under;
}

base::Result CkelNokiaFlash::CheckShortChunkFields() const {
    for (size_t j = 0; j < chunks_.size(); ++j) {
        if (chunks_[j]->GetLength() >= kChunkFieldsRead)
            continue;
        // The bytes the walk will read as this chunk's fields, from it and
        // the chunks after it, against those it read when it was loaded.
        uint8_t fields[kChunkFieldsRead];
        uint32_t have = 0;
        for (size_t i = j; i < chunks_.size() && have < kChunkFieldsRead; ++i)
            have += chunks_[i]->GetSegment().Read(fields + have, 0, kChunkFieldsRead - have);
        if (std::memcmp(fields, chunks_[j]->GetHeaderCopy(), have) != 0)
            return base::Result::Failure(
                base::Format("chunk %zu is shorter than its fields, and a change to the chunk "
                             "after it would change them",
                             j));
    }
    return {};
}

base::Result CkelNokiaFlash::WriteChunks(base::Stream& file) const {
    if (base::Result kept = CheckShortChunkFields(); !kept)
        return kept;
    for (const auto& chunk : chunks_)
        if (base::Result written = chunk->WriteTo(file); !written)
            return written;
    return {};
}

base::Result CkelNokiaFlash::PadToTail(base::Stream& file, uint32_t end) const {
    uint64_t p;
    try {
        p = file.GetPosition();
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    if (p + kTailSize > end)
        return base::Result::Failure(kChunksDoNotFit);
    return FillFile(file, 0xFF, static_cast<uint32_t>(end - kTailSize - p), base::kCurrentPosition);
}

base::Result CkelNokiaFlash::WriteChecksumTail(base::Stream& file) const {
    return tail_.SaveToFile(file);
}

base::Result CkelNokiaFlash::WriteKelArea(base::Stream& file, uint32_t end) const {
    if (base::Result r = WriteKelHeader(file); !r)
        return r;
    if (base::Result r = WriteChunks(file); !r)
        return r;
    if (base::Result r = PadToTail(file, end); !r)
        return r;
    return WriteChecksumTail(file);
}

base::Result CkelNokiaFlash::WriteImage(base::Stream& file, base::Stream* mcuSource) const {
    uint64_t end = uint64_t{GetMcuLength()} + kelLength_;
    if (end > 0xFFFFFFFFu)
        return base::Result::Failure(kLargerThan4GiB);
    if (base::Result r = WriteMcu(file, mcuSource); !r)
        return r;
    return WriteKelArea(file, static_cast<uint32_t>(end));
}

bool CkelNokiaFlash::ChunksFit() const {
    uint64_t used = uint64_t{kKelHeaderSize} + kTailSize;
    for (const auto& chunk : chunks_)
        used += chunk->GetLength();
    return used <= kelLength_;
}

base::Result CkelNokiaFlash::WriteImageTo(base::Stream& file, base::Stream* mcuSource) const {
    if (!ChunksFit())
        return base::Result::Failure(kChunksDoNotFit);
    if (uint64_t{GetMcuLength()} + kelLength_ > 0xFFFFFFFFu)
        return base::Result::Failure(kLargerThan4GiB);
    return WriteImage(file, mcuSource);
}

std::unique_ptr<base::Stream> CkelNokiaFlash::OpenMcuSource() const {
    if (!mcuInFile_ || !HasMcu() || identityPath_.empty() || !base::DiskFile::CopiesBetweenFiles())
        return nullptr;
    std::unique_ptr<base::Stream> source;
    try {
        source = base::OpenStream(identityPath_, base::DiskFile::Mode::read);
    } catch (const base::FileException&) {
        return nullptr; // the part is written from memory
    }
    if (!(base::IdentityOfOpenFile(source->GetDescriptor()) == identity_) ||
        source->GetLength() < GetMcuLength())
        return nullptr;
    return source;
}

base::Result CkelNokiaFlash::SaveGuard(const std::string& path, base::WriteGuard& guard) const {
    const std::string target = base::ResolveLinks(path);
    // A description's image saved over the description or one of its parts
    // would destroy what it is read from: by name (a part that does not exist
    // yet included) or as the same file under another name.
    if (!descriptionFiles_.empty()) {
        const base::FileIdentity targetId = base::IdentityOf(target);
        for (size_t i = 0; i < descriptionFiles_.size(); ++i)
            if (base::SamePath(target, descriptionFiles_[i]) ||
                targetId.SameFile(descriptionIds_[i]))
                return base::Result::Failure(kDescriptionFileCause, path);
        for (const base::FileIdentity& id : descriptionIds_)
            if (id.exists)
                guard.protect.push_back(id);
    }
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
    // Bytes mapped from a file that changed under them are not saved.
    if (view_)
        guard.sources.push_back(view_);
    return {};
}

base::Result CkelNokiaFlash::CheckSaveTarget(const std::string& path) const {
    base::WriteGuard guard;
    if (base::Result r = SaveGuard(path, guard); !r)
        return r;
    return base::CheckReplaceable(path, guard).WithPath(path);
}

base::Result CkelNokiaFlash::OnSaveDocument(const std::string& path) {
    // A save in place opens the file for writing, which the bytes' own lease
    // would hold back: the bytes are copied first.
    if (view_)
        view_->TakeCopy();
    base::WriteGuard guard;
    if (base::Result r = SaveGuard(path, guard); !r)
        return r;
    const std::string target = base::ResolveLinks(path);
    base::FileIdentity written;
    // The MCU part, often nearly all of the image and rarely changed, comes
    // from the file it is the start of without passing through memory; the
    // rest is written.
    std::unique_ptr<base::Stream> mcuSource = OpenMcuSource();
    base::Result result = base::ReplaceFile(
        path, [&](base::Stream& file) { return WriteImageTo(file, mcuSource.get()); }, guard,
        &written);
    if (mcuSource)
        mcuSource->Abort();
    if (!result)
        return result.WithPath(path);
    identityPath_ = target;
    identity_ = written;
    mcuInFile_ = true;
    SetModifiedFlag(false);
    SetRefreshPending(true);
    return {};
}
