// Melody files: one tone record per file, exported from the TONE chunk,
// imported back in place of all tones, or appended after them.

#include <memory>
#include <new>

#include "base/path.h"
#include "base/replace_file.h"
#include "base/stream.h"
#include "base/text.h"
#include "chunks/record_walk.h"
#include "chunks/segment.h"
#include "chunks/tone_chunk.h"

namespace {

constexpr size_t kToneChunkGrowBytes = 20000;
constexpr int kMaxImportIndex = 399;

enum class AppendResult { appended, notOpened, failed };

// Fills the chunk being built with 0xFF up to a multiple of 4, so that the
// next record starts where the record walk looks for it.
bool PadRecord(base::MemFile& chunk) {
    uint64_t excess = chunk.GetLength() % 4;
    return excess == 0 ||
           FillFile(chunk, 0xFF, static_cast<uint32_t>(4 - excess), base::kCurrentPosition);
}

// Appends the whole content of the file at path to the chunk being built.
AppendResult AppendMelodyFile(const std::string& path, base::MemFile& chunk) {
    std::unique_ptr<base::Stream> in;
    try {
        in = base::OpenStream(path, base::DiskFile::Mode::read);
    } catch (const base::FileException&) {
        return AppendResult::notOpened;
    }
    try {
        uint64_t size = in->GetLength();
        if (size > 0xFFFFFFFFu - chunk.GetLength())
            return AppendResult::failed;
        if (!CopyFileRange(*in, chunk, 0, static_cast<uint32_t>(size), base::kCurrentPosition))
            return AppendResult::failed;
        in->Close();
    } catch (const base::FileException&) {
        return AppendResult::failed;
    }
    return PadRecord(chunk) ? AppendResult::appended : AppendResult::failed;
}

} // namespace

std::string MelodyFilePath(const std::string& path, const std::string& displayName, int index) {
    base::PathParts parts = base::SplitPath(path);
    return base::Format("%s%s%s.%s.%03i", parts.drive.c_str(), parts.directory.c_str(),
                        parts.name.c_str(), SafeFileNamePart(displayName).c_str(), index);
}

std::string MelodyImportBase(const std::string& path) {
    base::PathParts once = base::SplitPath(path);
    base::PathParts twice =
        base::SplitPath(base::MakePath(once.drive, once.directory, once.name, ""));
    return base::MakePath(twice.drive, twice.directory, twice.name, "");
}

bool CkelNokiaFlash_Chunk_Tone::ExportTones(const std::string& path) {
    if (!ParseTones())
        return false;
    base::MemFile& mem = *GetSegment().GetMemFile();
    bool allWritten = true;
    int index = 0;
    for (const auto& tone : tones_) {
        std::string file = MelodyFilePath(path, tone->GetDisplayName(), index++);
        // Each file is written beside its target and put in place when
        // complete; a file that fails keeps what it held, and the export goes
        // on with the next tone and reports the failure at the end.
        bool written =
            base::ReplaceFile(file, file + ".work", base::DiskFile::Mode::createWrite,
                              [&](base::Stream& out) {
                                  return CopyFileRange(mem, out, tone->start, tone->length,
                                                       base::kCurrentPosition);
                              }) == base::ReplaceResult::replaced;
        allWritten = allWritten && written;
    }
    return allWritten;
}

bool CkelNokiaFlash_Chunk_Tone::WriteChunkWith(
    const std::function<bool(base::MemFile&)>& writeRecords) {
    try {
        auto chunk = std::make_unique<base::MemFile>(kToneChunkGrowBytes);
        if (!WriteHeader(*chunk) || !writeRecords(*chunk) || !WriteEndMarker(*chunk) ||
            !FinishWrite(chunk.get()))
            return false;
        GetSegment().Adopt(std::move(chunk));
    } catch (const base::FileException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    ParseTones();
    return true;
}

bool CkelNokiaFlash_Chunk_Tone::ImportTones(const std::string& path) {
    return WriteChunkWith([&](base::MemFile& chunk) {
        std::string importBase = MelodyImportBase(path);
        std::string stem = base::FileNameOf(importBase);
        // One look at the folder; its names, sorted, are sorted out by the
        // index their last three characters give.
        std::vector<std::vector<std::string>> byIndex(kMaxImportIndex + 1);
        for (std::string& match : base::FindFiles(importBase + ".*.*")) {
            std::string name = base::FileNameOf(match);
            if (name.size() < 4 || name[name.size() - 4] != '.')
                continue;
            int index = 0;
            bool digits = true;
            for (size_t i = name.size() - 3; i < name.size(); ++i) {
                digits = digits && name[i] >= '0' && name[i] <= '9';
                index = index * 10 + (name[i] - '0');
            }
            if (digits && index <= kMaxImportIndex)
                byIndex[static_cast<size_t>(index)].push_back(std::move(match));
        }
        for (int index = 0; index <= kMaxImportIndex; ++index) {
            std::string pattern =
                base::FileNameOf(base::Format("%s.*.%03i", importBase.c_str(), index));
            for (const std::string& match : byIndex[static_cast<size_t>(index)]) {
                // Only a file whose name begins with the stem, byte for byte, is
                // taken; the first such match is this index's file.
                std::string name = base::FileNameOf(match);
                if (!base::WildcardMatch(pattern, name) || name.compare(0, stem.size(), stem) != 0)
                    continue;
                if (AppendMelodyFile(match, chunk) == AppendResult::failed)
                    return false;
                break;
            }
        }
        return true;
    });
}

bool CkelNokiaFlash_Chunk_Tone::AddTones(const std::vector<std::string>& paths) {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem || !ParseTones())
        return false;
    return WriteChunkWith([&](base::MemFile& chunk) {
        if (!tones_.IsEmpty()) {
            // The existing records as one block, from the first record's start
            // to the end of the last one.
            uint32_t first = tones_[0]->start;
            const Sub& last = *tones_[tones_.GetSize() - 1];
            uint32_t end = last.start + last.length;
            if (!CopyFileRange(*mem, chunk, first, end - first, base::kCurrentPosition) ||
                !PadRecord(chunk))
                return false;
        }
        for (const std::string& path : paths)
            if (AppendMelodyFile(path, chunk) == AppendResult::failed)
                return false;
        return true;
    });
}
