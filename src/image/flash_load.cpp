// Reading a flash image into segments and the chunk list.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/file_lease.h"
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
    return OpenImage(path, true, Bytes::leased);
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
            // Leased bytes only where this process takes lease breaks (the
            // desktop's); elsewhere they are copied, as they always were.
            if (bytes == Bytes::leased && !base::LeaseBreaksHeld())
                bytes = Bytes::copied;
            if (bytes != Bytes::copied)
                file = base::OpenMappedStream(path);
            if (bytes == Bytes::leased) {
                const std::shared_ptr<base::FileView> view = file->GetView();
                if (!view || !view->HoldLease())
                    file.reset();
            }
            if (!file)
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
    auto searched = std::make_unique<base::MemFile>(kKelAlignment);
    if (base::Result found = FindKelArea(file, searched.get()); !found)
        return found;
    uint32_t k = static_cast<uint32_t>(file.GetPosition());
    // The header and the tail must both be there.
    if (n - k < kKelHeaderSize + kTailSize)
        return base::Result::Failure(kShortForHeaderAndTail);
    kelOffset_ = k;
    kelLength_ = n - k;
    // The bytes the search read begin with the whole MCU part: they become it.
    if (k > 0 && searched->GetLength() >= k) {
        searched->SetLength(k);
        mcu_.Adopt(std::move(searched));
        TakeMcuChecksum();
    } else if (k > 0) {
        // An MCU part that cannot be read in full would be dropped by the next save.
        if (base::Result read = ReadMcu(file); !read)
            return read;
    }
    if (base::Result read = ReadKelHeader(file, static_cast<uint32_t>(file.GetPosition())); !read)
        return read;
    if (base::Result read = ReadChunkList(file); !read)
        return read;
    return ShortAs(tail_.LoadFromFile(file, kTailSize, n - kTailSize),
                   "the checksum tail could not be read");
}

namespace {
// The first offset from `from` on, in steps of 64 KiB, at which the KEL magic
// starts within bytes[0, length); `next` is where a search continues once
// more bytes are there.
bool FindMagic(const uint8_t* bytes, uint64_t length, uint64_t from, uint64_t& found,
               uint64_t& next) {
    uint64_t at = from;
    for (; at + sizeof kKelMagic <= length; at += kKelAlignment)
        if (std::memcmp(bytes + at, kKelMagic, sizeof kKelMagic) == 0) {
            found = at;
            return true;
        }
    next = at;
    return false;
}

// Reads for the search start at this size and double up to the largest, so
// that a small image costs little memory past its MCU part and a large one
// few system calls (each a round trip to the Wine server on Wine).
constexpr size_t kFirstSearchRead = 256 * 1024;
constexpr size_t kLargestSearchRead = 16 * 1024 * 1024;
// The most of a file the search keeps for the MCU part; an MCU part larger
// than this is read again once the KEL area is found.
constexpr uint64_t kMostKeptBySearch = uint64_t{1} << 30;
} // namespace

base::Result CkelNokiaFlash::FindKelArea(base::Stream& file, base::MemFile* readBytes) {
    uint64_t n = 0;
    try {
        n = file.GetLength();
        uint64_t found = 0;
        uint64_t next = 0;
        // Bytes already in memory, mapped or held, are searched where they lie.
        const uint8_t* inMemory = nullptr;
        if (std::shared_ptr<base::FileView> view = file.GetView(); view && view->GetLength() == n)
            inMemory = view->Data();
        else if (base::MemFile* mem = file.AsMemFile())
            inMemory = mem->Data();
        if (inMemory || n == 0) {
            if (n > 0 && FindMagic(inMemory, n, 0, found, next)) {
                file.Seek(static_cast<int64_t>(found), base::SeekFrom::begin);
                return {};
            }
        } else {
            // Otherwise the file is read from its start in large blocks, kept
            // in readBytes: they hold the MCU part, which then needs no
            // second read. What is kept is bounded, and is none where memory
            // runs out: a large file that holds no image must not take all
            // memory to say so. Blocks past it are searched in a buffer of
            // their own (every block starts at a step of 64 KiB).
            base::MemFile own(kKelAlignment);
            base::MemFile& bytes = readBytes ? *readBytes : own;
            bytes.SetLength(0);
            uint64_t keep = std::min<uint64_t>(n, kMostKeptBySearch);
            uint8_t* kept = nullptr;
            try {
                kept = bytes.WritableRange(0, static_cast<size_t>(keep));
            } catch (const base::FileException& e) {
                if (e.GetCause() != base::FileException::Cause::outOfMemory)
                    throw;
                keep = 0;
            }
            std::vector<uint8_t> scratch;
            uint64_t have = 0;
            size_t block = kFirstSearchRead;
            file.Seek(0, base::SeekFrom::begin);
            while (have < n) {
                size_t want = static_cast<size_t>(std::min<uint64_t>(block, n - have));
                uint8_t* into;
                if (have < keep) {
                    want = static_cast<size_t>(std::min<uint64_t>(want, keep - have));
                    into = kept + have;
                } else {
                    scratch.resize(kLargestSearchRead);
                    want = std::min(want, scratch.size());
                    into = scratch.data();
                }
                size_t got = 0;
                while (got < want) {
                    const size_t r = file.Read(into + got, want - got);
                    if (r == 0)
                        break;
                    got += r;
                }
                const bool inKept = have < keep;
                const uint64_t start = have;
                have += got;
                if (inKept ? FindMagic(kept, have, next, found, next)
                           : FindMagic(into, got, 0, found, next)) {
                    if (!inKept)
                        found += start;
                    bytes.SetLength(std::min(have, keep));
                    file.Seek(static_cast<int64_t>(found), base::SeekFrom::begin);
                    return {};
                }
                // The file ended early: it shrank while being read.
                if (got < want)
                    break;
                if (inKept && have == keep)
                    next = have;
                block = std::min(block * 2, kLargestSearchRead);
            }
            bytes.SetLength(std::min(have, keep));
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
    if (read)
        TakeMcuChecksum();
    return read;
}

void CkelNokiaFlash::TakeMcuChecksum() {
    uint8_t word[2];
    if (mcu_.Read(word, 34, 2) == 2)
        mcuChecksum_ = base::ReadU16BE(word);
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
