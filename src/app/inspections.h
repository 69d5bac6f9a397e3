#pragma once
// The looks kelman takes at images and files without changing any, beside the
// document operations: the verdict on every checksum of an image, and what an
// import of a strings file would probably get wrong. The main window marks
// stale rows with the same verdicts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

class CkelNokiaFlash;

// One checksum: "ok", "stale", "end" (the end record), "invalid" (none can be
// computed) or "none" (no MCU part, so no image checksum); stored and
// computed for ok and stale.
struct ChecksumVerdict {
    std::string state;
    uint32_t stored = 0;
    uint32_t computed = 0;

    bool Bad() const { return state == "stale" || state == "invalid"; }
    bool HasValues() const { return state == "ok" || state == "stale"; }
    // The state, and for a stale one both values: "stale stored=0x%08X computed=0x%08X".
    std::string Text() const;
};

struct ChunkVerdict {
    size_t index = 0;
    std::string name;
    ChecksumVerdict verdict;
};

struct ImageVerdicts {
    std::vector<ChunkVerdict> chunks;
    ChecksumVerdict image;

    // No checksum is stale or invalid.
    bool Ok() const;
};

ImageVerdicts VerifyChecksums(const CkelNokiaFlash& doc);

struct StringsFileRead;

// What check-text finds in the strings file at path and its language file,
// one "FILE:LINE: text" line each; fails when the files cannot be read. With
// read, the files as read and parsed are kept there for an import of them.
base::Result CheckStringsFile(const std::string& path, std::vector<std::string>& lines,
                              StringsFileRead* read = nullptr);

// What check-po finds in translation files (PO by the extension .po or .pot,
// otherwise CSV) against doc: everything their import would refuse or leave
// out, one "FILE:LINE: text" line each; fails when a file cannot be read or
// the options are wrong. language and encoding are import-po's --language
// and import-csv's --encoding.
base::Result CheckTranslations(const CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                               const std::string& language, const std::string& encoding,
                               std::vector<std::string>& lines);
