// Melody files: one tone record per file, exported from the TONE chunk,
// imported back in place of all tones, or appended after them.

#include <memory>
#include <new>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "chunks/melody_check.h"
#include "chunks/record_walk.h"
#include "chunks/segment.h"
#include "chunks/tone_chunk.h"
#include "chunks/translation_codecs.h"

namespace {

constexpr size_t kToneChunkGrowBytes = 20000;
constexpr int kMaxImportIndex = 399;

// Fills the chunk being built with 0xFF up to a multiple of 4, so that the
// next record starts where the record walk looks for it. Raises what the
// memory file raises.
void PadRecord(base::MemFile& chunk) {
    static const uint8_t kFiller[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (const uint64_t excess = chunk.GetLength() % 4; excess != 0)
        chunk.Write(kFiller, static_cast<size_t>(4 - excess));
}

const char kRecordPastChunk[] = "the tone record reaches past the TONE chunk";

// Appends the whole content of the file at path to the chunk being built.
base::Result AppendMelodyFile(const std::string& path, base::MemFile& chunk) {
    std::unique_ptr<base::Stream> in;
    try {
        in = base::OpenStream(path, base::DiskFile::Mode::read);
        uint64_t size = in->GetLength();
        if (size > 0xFFFFFFFFu - chunk.GetLength())
            return base::Result::Failure("file too large for the TONE chunk", path);
        const uint64_t start = chunk.GetPosition();
        if (base::Result copied =
                CopyFileRange(*in, chunk, 0, static_cast<uint32_t>(size), base::kCurrentPosition);
            !copied)
            return copied.WithPath(path);
        in->Close();
        // A file that is no sound tone record would hide every later record
        // from the chunk's walk.
        if (base::Result record = CheckMelodyFile(chunk.Data() + start, static_cast<size_t>(size));
            !record)
            return MistakesFailure({path + ": " + record.Cause()});
        PadRecord(chunk);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e).WithPath(path);
    }
    return {};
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

std::vector<std::string> CkelNokiaFlash_Chunk_Tone::ExportTargets(const std::string& path) {
    std::vector<std::string> files;
    if (ParseTones()) {
        int index = 0;
        for (const auto& tone : tones_)
            files.push_back(MelodyFilePath(path, tone->GetDisplayName(), index++));
    }
    return files;
}

base::Result CkelNokiaFlash_Chunk_Tone::ExportTones(const std::string& path,
                                                    const base::WriteGuard& guard) {
    // The files the plan names, the n-th for the n-th tone.
    const std::vector<std::string> targets = ExportTargets(path);
    if (!GetSegment().GetMemFile())
        return base::Result::Failure("the TONE chunk has no bytes");
    base::MemFile& mem = *GetSegment().GetMemFile();
    base::FileSet files(guard);
    for (size_t index = 0; index < targets.size() && index < tones_.GetSize(); ++index) {
        const std::string& file = targets[index];
        const Sub& record = *tones_[index];
        if (base::Result r =
                files.Add(file,
                          [&](base::Stream& out) {
                              if (uint64_t{record.start} + record.length > mem.GetLength())
                                  return base::Result::Failure(kRecordPastChunk);
                              return CopyFileRange(mem, out, record.start, record.length,
                                                   base::kCurrentPosition);
                          });
            !r)
            return r;
    }
    return files.Commit();
}

base::Result CkelNokiaFlash_Chunk_Tone::BuildWith(
    const std::function<base::Result(base::MemFile&)>& writeRecords,
    std::unique_ptr<base::MemFile>& out) const {
    try {
        auto chunk = std::make_unique<base::MemFile>(kToneChunkGrowBytes);
        chunk->Write(GetHeaderCopy(), kChunkHeaderSize);
        if (base::Result r = writeRecords(*chunk); !r)
            return r;
        chunk->Write(kEndRecord, sizeof kEndRecord);
        if (!FinishChunkBytes(*chunk))
            return base::Result::Failure("the TONE chunk would be larger than 4 GiB");
        out = std::move(chunk);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    return {};
}

base::Result CkelNokiaFlash_Chunk_Tone::PutInPlace(base::Result built,
                                                   std::unique_ptr<base::MemFile> bytes) {
    if (!built)
        return built;
    ReplaceBytes(std::move(bytes));
    // The chunk is written; its list of tones is made again from the bytes
    // whenever it is needed, so a list that cannot be made now stays empty.
    try {
        ParseTones();
    } catch (const std::bad_alloc&) {
        GetSubChunks().DeleteAll();
    }
    return {};
}

base::Result CkelNokiaFlash_Chunk_Tone::ImportTones(const std::string& path) {
    std::unique_ptr<base::MemFile> bytes;
    base::Result built = BuildImport(path, bytes);
    return PutInPlace(std::move(built), std::move(bytes));
}

base::Result CkelNokiaFlash_Chunk_Tone::AddTones(const std::vector<std::string>& paths) {
    std::unique_ptr<base::MemFile> bytes;
    base::Result built = BuildAddition(paths, bytes);
    return PutInPlace(std::move(built), std::move(bytes));
}

base::Result CkelNokiaFlash_Chunk_Tone::BuildImport(const std::string& path,
                                                    std::unique_ptr<base::MemFile>& out) const {
    return BuildWith(
        [&](base::MemFile& chunk) -> base::Result {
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
                    if (!base::WildcardMatch(pattern, name) ||
                        name.compare(0, stem.size(), stem) != 0)
                        continue;
                    if (base::Result r = AppendMelodyFile(match, chunk); !r)
                        return r;
                    break;
                }
            }
            return {};
        },
        out);
}

base::Result CkelNokiaFlash_Chunk_Tone::BuildAddition(const std::vector<std::string>& paths,
                                                      std::unique_ptr<base::MemFile>& out) {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem || !ParseTones())
        return base::Result::Failure("the TONE chunk has no bytes");
    return BuildWith(
        [&](base::MemFile& chunk) -> base::Result {
            if (!tones_.IsEmpty()) {
                // The existing records as one block, from the first record's start
                // to the end of the last one.
                uint32_t first = tones_[0]->start;
                const Sub& last = *tones_[tones_.GetSize() - 1];
                uint32_t end = last.start + last.length;
                if (uint64_t{end} > mem->GetLength())
                    return base::Result::Failure(kRecordPastChunk);
                if (base::Result copied =
                        CopyFileRange(*mem, chunk, first, end - first, base::kCurrentPosition);
                    !copied)
                    return copied;
                PadRecord(chunk);
            }
            for (const std::string& path : paths)
                if (base::Result r = AppendMelodyFile(path, chunk); !r)
                    return r;
            return {};
        },
        out);
}
