// Reading a flash image into segments and the chunk list.

#include <cstring>
#include <new>

#include "base/path.h"
#include "base/text.h"
#include "chunks/chunk_factory.h"
#include "image/flash.h"

namespace {
const uint8_t kKelMagic[5] = {'K', 'E', 'L', 0, 'V'};
const char kShortForHeaderAndTail[] = "file too short for a KEL header and tail";

// A part of which the file delivers fewer bytes than it should hold (it
// shrank while being read) is said to be one that could not be read.
base::Result ShortAs(base::Result read, const char* cause) {
    if (!read && read.Cause() == kShortCopyCause)
        return base::Result::Failure(cause);
    return read;
}
} // namespace

CkelNokiaFlash::CkelNokiaFlash() = default;
CkelNokiaFlash::~CkelNokiaFlash() = default;

void CkelNokiaFlash::DeleteContents() {
    view_.reset();
    ClearChunks();
    mcu_.Free();
    kelHeader_.Free();
    tail_.Free();
}

void CkelNokiaFlash::OnCloseDocument() {
    CkelDocument::OnCloseDocument();
}

void CkelNokiaFlash::ClearChunks() {
    chunks_.clear();
}

size_t CkelNokiaFlash::IndexOf(const CkelNokiaFlash_Chunk& chunk) const {
    for (size_t i = 0; i < chunks_.size(); ++i)
        if (chunks_[i].get() == &chunk)
            return i;
    return chunks_.size();
}

CkelNokiaFlash_Chunk* CkelNokiaFlash::FindChunk(const char* name) const {
    uint32_t code = base::NameCodeOf(name);
    for (const auto& chunk : chunks_)
        if (chunk->GetNameCode() == code)
            return chunk.get();
    return nullptr;
}

base::Result CkelNokiaFlash::OnOpenDocument(const std::string& path) {
    return OpenImage(path, true);
}

base::WriteGuard CkelNokiaFlash::ExportGuard() const {
    base::WriteGuard guard;
    for (const std::string* path : {&GetPathName(), &openedFrom_})
        if (!path->empty())
            if (base::FileIdentity id = base::IdentityOf(*path); id.exists)
                guard.protect.push_back(id);
    if (view_)
        guard.sources.push_back(view_);
    return guard;
}

base::Result CkelNokiaFlash::CheckBytesUnchanged() const {
    return view_ ? view_->CheckUnchanged() : base::Result();
}

base::Result CkelNokiaFlash::OpenImage(const std::string& named, bool writable, Bytes bytes) {
    // The one place an allocation failure of an open ends: the stream is
    // dropped and the document left empty, as by any failed open, and the
    // failure names the file as the user named it.
    std::unique_ptr<base::Stream> file;
    try {
        return OpenImageFrom(named, writable, bytes, file);
    } catch (const std::bad_alloc&) {
        if (file)
            file->Abort();
        file.reset();
        DeleteContents();
        SetModifiedFlag(true);
        SetRefreshPending(true);
        return base::Result::OutOfMemory().WithPath(named);
    }
}

base::Result CkelNokiaFlash::OpenImageFrom(const std::string& named, bool writable, Bytes bytes,
                                           std::unique_ptr<base::Stream>& file) {
    DeleteContents();
    SetModifiedFlag(true);
    SetRefreshPending(true);
    identity_ = {};
    identityPath_.clear();
    mcuInFile_ = false;
    openedFrom_.clear();
    descriptionFolder_.clear();
    descriptionImage_.clear();
    descriptionFiles_.clear();
    descriptionIds_.clear();

    std::string path;
    if (base::Result resolved = base::ResolveLinksChecked(named, path); !resolved)
        return resolved;
    std::string imagePath;
    bool isDescription = false;
    base::Result assembled = OpenExploded(path, imagePath, file, isDescription);
    const bool exploded = isDescription && assembled;

    base::Result result;
    // An image opened to be changed must be one that may be written: a file
    // without any write bit counts as read-only for every user, root too, as
    // the save counts it.
    if (writable && !exploded && base::FileExists(path) && base::IsReadOnly(path))
        result = base::Result::Failure(base::kReadOnlyCause, path);
    if (result && !exploded) {
        try {
            // Mapped bytes are read through a descriptor for reading only:
            // whether the file may be written is the save's check, made by
            // kelman before any work.
            if (bytes == Bytes::mapped)
                file = base::OpenMappedStream(path);
            else
                file = base::OpenStream(path, writable ? base::DiskFile::Mode::readWrite
                                                       : base::DiskFile::Mode::read);
        } catch (const base::FileException& e) {
            result = base::Result::FromException(e).WithPath(path);
        }
    }
    // The version read is the one the descriptor holds, taken before the
    // first byte is read: a save in place later finds whether it is still
    // the file under the name.
    base::FileIdentity read;
    if (result && !exploded)
        read = file->GetDescriptor() >= 0 ? base::IdentityOfOpenFile(file->GetDescriptor())
                                          : base::IdentityOf(path);
    if (result && exploded)
        SetPathName(imagePath);
    if (result) {
        result = LoadImage(*file);
        // A description whose parts did not assemble is tried as an image
        // too; when that fails as well, the description's cause is the one.
        if (!result && isDescription && !assembled)
            result = assembled;
        result.WithPath(path);
    }
    if (!result) {
        // The message names the file as the user named it.
        if (result.Path() == path)
            result = base::Result::Failure(result.Cause(), named);
        if (file)
            file->Abort();
        DeleteContents();
        SetModifiedFlag(true);
        SetRefreshPending(true);
        return result;
    }
    if (!exploded)
        view_ = file->GetView();
    try {
        file->Close();
    } catch (const base::FileException&) {
        // Nothing was written; the bytes are already in memory.
    }
    openedFrom_ = path;
    if (exploded) {
        identityPath_ = imagePath;
        identity_ = base::IdentityOf(imagePath);
        descriptionFolder_ = base::FolderOf(path);
        descriptionImage_ = imagePath;
    } else {
        identityPath_ = path;
        identity_ = read;
        mcuInFile_ = true;
    }
    SetModifiedFlag(exploded);
    SetRefreshPending(true);
    return {};
}

base::Result CkelNokiaFlash::LoadImage(base::Stream& file) {
    // The parts' readers say their own stream errors; this is the one for
    // the file's length and position between them.
    try {
        return LoadParts(file);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
}

base::Result CkelNokiaFlash::LoadParts(base::Stream& file) {
    uint64_t size = file.GetLength();
    if (size > 0xFFFFFFFFu)
        return base::Result::Failure("file larger than 4 GiB");
    uint32_t n = static_cast<uint32_t>(size);
    if (base::Result found = FindKelArea(file); !found)
        return found;
    uint32_t k = static_cast<uint32_t>(file.GetPosition());
    // The header and the tail must both be there.
    if (n - k < kKelHeaderSize + kTailSize)
        return base::Result::Failure(kShortForHeaderAndTail);
    kelOffset_ = k;
    kelLength_ = n - k;
    // An MCU part that cannot be read in full would be dropped by the next save.
    if (k > 0)
        if (base::Result read = ReadMcu(file); !read)
            return read;
    if (base::Result read = ReadKelHeader(file, static_cast<uint32_t>(file.GetPosition())); !read)
        return read;
    if (base::Result read = ReadChunkList(file); !read)
        return read;
    return ShortAs(tail_.LoadFromFile(file, kTailSize, n - kTailSize),
                   "the checksum tail could not be read");
}

base::Result CkelNokiaFlash::FindKelArea(base::Stream& file) {
    uint64_t n = 0;
    try {
        n = file.GetLength();
        for (uint64_t offset = 0; offset < n; offset += kKelAlignment) {
            file.Seek(static_cast<int64_t>(offset), base::SeekFrom::begin);
            uint8_t bytes[5];
            if (file.Read(bytes, 5) == 5 && std::memcmp(bytes, kKelMagic, 5) == 0) {
                file.Seek(static_cast<int64_t>(offset), base::SeekFrom::begin);
                return {};
            }
        }
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return base::Result::Failure(n < kKelHeaderSize + kTailSize
                                     ? kShortForHeaderAndTail
                                     : "no KEL area at any multiple of 64 KiB");
}

base::Result CkelNokiaFlash::ReadMcu(base::Stream& file) {
    base::Result read =
        ShortAs(mcu_.LoadFromFile(file, kelOffset_, 0), "the MCU part could not be read");
    if (read && mcu_.GetLength() > 0) {
        try {
            uint64_t position = file.GetPosition();
            uint8_t word[2];
            if (mcu_.Read(word, 34, 2) == 2)
                mcuChecksum_ = base::ReadU16BE(word);
            file.Seek(static_cast<int64_t>(position), base::SeekFrom::begin);
        } catch (const base::FileException&) {
        }
    }
    return read;
}

base::Result CkelNokiaFlash::ReadKelHeader(base::Stream& file, uint32_t position) {
    const char kNotRead[] = "the KEL header could not be read";
    try {
        file.Seek(position, base::SeekFrom::begin);
        uint8_t header[kKelHeaderSize];
        if (file.Read(header, sizeof header) != sizeof header)
            return base::Result::Failure(kNotRead);
        std::memcpy(magic_, header, 4);
        std::memcpy(versionText_, header + 4, 32);
        std::memcpy(reserved_, header + 36, 4);
        std::memcpy(package_, header + 40, 4);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return ShortAs(kelHeader_.LoadFromFile(file, kKelHeaderSize, position), kNotRead);
}

std::unique_ptr<CkelNokiaFlash_Chunk> CkelNokiaFlash::ReadChunk(base::Stream& file) {
    try {
        uint64_t p = file.GetPosition();
        uint8_t head[kChunkFieldsRead];
        if (file.Read(head, sizeof head) != sizeof head)
            return nullptr;
        file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);

        uint32_t length = base::ReadU32BE(head + 4);
        if (length == 0 || length >= kelLength_)
            return nullptr;
        // A chunk that runs past the end of the file is refused like any other.
        if (p + length > file.GetLength())
            return nullptr;
        std::string name = base::FieldText(head + 8, 4);
        for (unsigned char c : name)
            if (c < 0x20 || c >= 0x80)
                return nullptr;

        uint32_t code;
        std::memcpy(&code, head + 8, 4);
        auto chunk = CreateChunkForName(code);
        base::Result loaded = chunk->Load(file);
        if (loaded && chunk->GetLength() != length)
            loaded = base::Result::Failure(kShortCopyCause);
        if (!loaded) {
            chunkReadFailure_ = std::move(loaded);
            return nullptr;
        }
        chunk->Validate();
        return chunk;
    } catch (const base::FileException& e) {
        // Unlike a refused header, a failing stream says nothing about where
        // the chunks end: the walk must not pass for complete.
        chunkReadFailure_ = base::Result::FromException(e);
        return nullptr;
    }
}

base::Result CkelNokiaFlash::ReadChunkList(base::Stream& file) {
    ClearChunks();
    chunkReadFailure_ = {};
    while (auto chunk = ReadChunk(file)) {
        bool end = chunk->IsEndMarker();
        chunks_.push_back(std::move(chunk));
        if (end)
            break;
    }
    // A chunk shorter than the length and name fields the walk read from it
    // takes its name from the bytes after it. The walk goes on over it, so
    // that every chunk after it is kept; but where the walk ends after it,
    // those bytes are no part of the image, a save would not keep them, and
    // the saved image would read otherwise: such a last chunk ends the walk.
    while (!chunks_.empty() && !chunks_.back()->IsEndMarker() &&
           chunks_.back()->GetLength() < kChunkFieldsRead)
        chunks_.pop_back();
    if (!chunkReadFailure_)
        return ShortAs(chunkReadFailure_, chunks_.empty() ? "no chunk after the KEL header"
                                                          : "a chunk could not be read");
    if (chunks_.empty())
        return base::Result::Failure("no chunk after the KEL header");
    return {};
}
