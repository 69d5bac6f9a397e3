// Reading a flash image into segments and the chunk list.

#include <cstring>

#include "base/path.h"
#include "base/text.h"
#include "chunks/chunk_factory.h"
#include "image/flash.h"

namespace {
const uint8_t kKelMagic[5] = {'K', 'E', 'L', 0, 'V'};
const char kFailedToOpen[] = "Failed to open document.";
} // namespace

CkelNokiaFlash::CkelNokiaFlash() = default;
CkelNokiaFlash::~CkelNokiaFlash() = default;

void CkelNokiaFlash::DeleteContents() {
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

CkelNokiaFlash_Chunk* CkelNokiaFlash::FindChunk(const char* name) const {
    uint32_t code = base::NameCodeOf(name);
    for (const auto& chunk : chunks_)
        if (chunk->GetNameCode() == code)
            return chunk.get();
    return nullptr;
}

bool CkelNokiaFlash::OnOpenDocument(const std::string& path) {
    DeleteContents();
    SetModifiedFlag(true);
    SetRefreshPending(true);

    std::string imagePath;
    std::string tempPath;
    bool exploded = OpenExploded(path, imagePath, tempPath);
    // The temporary image goes on every way out, the ones that throw included.
    struct TempImageRemover {
        const std::string* path;
        ~TempImageRemover() {
            if (path)
                base::RemoveFile(*path);
        }
    } tempRemover{exploded ? &tempPath : nullptr};

    std::unique_ptr<base::Stream> file;
    try {
        file = base::OpenStream(exploded ? tempPath : path, base::DiskFile::Mode::readWrite);
    } catch (const base::FileException& e) {
        ReportSaveLoadException(path, &e, false, kFailedToOpen);
        return false;
    }
    if (exploded)
        SetPathName(imagePath);

    bool loaded = false;
    try {
        loaded = LoadImage(*file);
    } catch (const base::FileException&) {
        loaded = false;
    }
    if (!loaded) {
        file->Abort();
        DeleteContents();
        ReportSaveLoadException(path, nullptr, false, kFailedToOpen);
        SetModifiedFlag(true);
    } else {
        try {
            file->Close();
        } catch (const base::FileException&) {
            // Nothing was written; the bytes are already in memory.
        }
        SetModifiedFlag(exploded);
    }
    SetRefreshPending(true);
    return loaded;
}

bool CkelNokiaFlash::LoadImage(base::Stream& file) {
    uint64_t size = file.GetLength();
    if (size > 0xFFFFFFFFu)
        return false;
    uint32_t n = static_cast<uint32_t>(size);
    if (!FindKelArea(file))
        return false;
    uint32_t k = static_cast<uint32_t>(file.GetPosition());
    // The header and the tail must both be there.
    if (n - k < kKelHeaderSize + kTailSize)
        return false;
    kelOffset_ = k;
    kelLength_ = n - k;
    // An MCU part that cannot be read in full would be dropped by the next save.
    if (k > 0 && !ReadMcu(file))
        return false;
    if (!ReadKelHeader(file, static_cast<uint32_t>(file.GetPosition())))
        return false;
    if (!ReadChunkList(file))
        return false;
    return tail_.LoadFromFile(file, kTailSize, n - kTailSize);
}

bool CkelNokiaFlash::FindKelArea(base::Stream& file) {
    try {
        uint64_t n = file.GetLength();
        for (uint64_t offset = 0; offset < n; offset += kKelAlignment) {
            file.Seek(static_cast<int64_t>(offset), base::SeekFrom::begin);
            uint8_t bytes[5];
            if (file.Read(bytes, 5) == 5 && std::memcmp(bytes, kKelMagic, 5) == 0) {
                file.Seek(static_cast<int64_t>(offset), base::SeekFrom::begin);
                return true;
            }
        }
    } catch (const base::FileException&) {
    }
    return false;
}

bool CkelNokiaFlash::ReadMcu(base::Stream& file) {
    bool ok = mcu_.LoadFromFile(file, kelOffset_, 0);
    if (ok && mcu_.GetLength() > 0) {
        try {
            uint64_t position = file.GetPosition();
            uint8_t word[2];
            if (mcu_.Read(word, 34, 2) == 2)
                mcuChecksum_ = base::ReadU16BE(word);
            file.Seek(static_cast<int64_t>(position), base::SeekFrom::begin);
        } catch (const base::FileException&) {
        }
    }
    return ok;
}

bool CkelNokiaFlash::ReadKelHeader(base::Stream& file, uint32_t position) {
    try {
        file.Seek(position, base::SeekFrom::begin);
        uint8_t header[kKelHeaderSize];
        if (file.Read(header, sizeof header) != sizeof header)
            return false;
        std::memcpy(magic_, header, 4);
        std::memcpy(versionText_, header + 4, 32);
        std::memcpy(reserved_, header + 36, 4);
        std::memcpy(package_, header + 40, 4);
        return kelHeader_.LoadFromFile(file, kKelHeaderSize, position);
    } catch (const base::FileException&) {
        return false;
    }
}

std::unique_ptr<CkelNokiaFlash_Chunk> CkelNokiaFlash::ReadChunk(base::Stream& file) {
    try {
        uint64_t p = file.GetPosition();
        uint8_t head[12];
        if (file.Read(head, sizeof head) != sizeof head)
            return nullptr;
        file.Seek(static_cast<int64_t>(p), base::SeekFrom::begin);

        uint32_t length = base::ReadU32BE(head + 4);
        if (length == 0 || length >= kelLength_)
            return nullptr;
        // A chunk too short to hold the length and name just read from it would
        // lose them on saving, and the saved image would no longer load.
        if (length < sizeof head)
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
        auto chunk = CreateChunkForName(code, this);
        chunk->Load(file);
        if (chunk->GetLength() != length) {
            chunkReadFailed_ = true;
            return nullptr;
        }
        chunk->Validate();
        return chunk;
    } catch (const base::FileException&) {
        // Unlike a refused header, a failing stream says nothing about where
        // the chunks end: the walk must not pass for complete.
        chunkReadFailed_ = true;
        return nullptr;
    }
}

bool CkelNokiaFlash::ReadChunkList(base::Stream& file) {
    ClearChunks();
    chunkReadFailed_ = false;
    while (auto chunk = ReadChunk(file)) {
        bool end = chunk->IsEndMarker();
        chunks_.push_back(std::move(chunk));
        if (end)
            break;
    }
    return !chunks_.empty() && !chunkReadFailed_;
}
