#include "app/inspections.h"

#include "app/translation_files.h"
#include "base/text.h"
#include "chunks/chunk.h"
#include "chunks/text_check.h"
#include "image/flash.h"

std::string ChecksumVerdict::Text() const {
    if (state == "stale")
        return base::Format("stale stored=0x%08X computed=0x%08X", stored, computed);
    return state;
}

// The states "end" and "none" do not count as bad, so an image without an MCU part can still pass.
bool ImageVerdicts::Ok() const {
    if (image.Bad())
        return false;
    for (const ChunkVerdict& chunk : chunks)
        if (chunk.verdict.Bad())
            return false;
    return true;
}

namespace {

ChecksumVerdict VerdictOf(const CkelNokiaFlash_Chunk& chunk) {
    const ChunkChecksumCheck sum = CheckChunkChecksum(chunk);
    // Starts as invalid, so a state that no case below changes stays bad rather than passing as
    // ok.
    ChecksumVerdict verdict{"invalid", sum.stored, sum.computed};
    switch (sum.state) {
    case ChunkChecksumState::ok:
        verdict.state = "ok";
        break;
    case ChunkChecksumState::stale:
        verdict.state = "stale";
        break;
    case ChunkChecksumState::end:
        verdict.state = "end";
        break;
    case ChunkChecksumState::invalid:
        break;
    }
    return verdict;
}

ChecksumVerdict ImageVerdictOf(const CkelNokiaFlash& doc) {
    ChecksumVerdict verdict;
    // Without an MCU part both values stay 0 and mean nothing; HasValues is false for "none".
    if (!doc.HasMcu()) {
        verdict.state = "none";
        return verdict;
    }
    verdict.stored = doc.GetStoredImageChecksum();
    // None when the chunks no longer fit the KEL area: nothing to compute.
    if (!doc.ComputeImageChecksum(verdict.computed))
        verdict.state = "invalid";
    else
        verdict.state = verdict.computed == verdict.stored ? "ok" : "stale";
    return verdict;
}

} // namespace

ImageVerdicts VerifyChecksums(const CkelNokiaFlash& doc) {
    ImageVerdicts verdicts;
    for (size_t i = 0; i < doc.GetChunkCount(); ++i) {
        const CkelNokiaFlash_Chunk& chunk = *doc.GetChunk(i);
        verdicts.chunks.push_back({i, chunk.GetName(), VerdictOf(chunk)});
    }
    verdicts.image = ImageVerdictOf(doc);
    return verdicts;
}

base::Result CheckStringsFile(const std::string& path, std::vector<std::string>& lines,
                              StringsFileRead* read) {
    std::vector<TextFinding> findings;
    base::Result r = CheckTextFiles(path, findings, read);
    lines.clear();
    for (const TextFinding& f : findings)
        lines.push_back(f.Line());
    return r;
}

base::Result CheckTranslations(const CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                               const std::string& language, const std::string& encoding,
                               std::vector<std::string>& lines) {
    TranslationImportOptions options;
    options.language = language;
    // An encoding that is not accepted returns here, before CheckTranslationFiles is called, and
    // leaves lines as the caller passed it.
    if (base::Result r = EncodingOf(encoding, options.encoding); !r)
        return r;
    return CheckTranslationFiles(doc, paths, options, lines);
}
