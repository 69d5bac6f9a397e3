#pragma once
// Translation files of the TEXT chunk, as codecs over its model: one gettext PO
// file per language (po_file.h) and one CSV table of all languages
// (csv_file.h); this header holds what they share. Both are written from
// the languages and read back as changes to the strings of the languages
// already there: an import sets strings at their index, and never adds,
// removes or reorders strings or languages.
//
// Texts are single bytes; the files are UTF-8. A byte 0x01 to 0xFF stands for
// the code point of the same number (so 0x80 to 0xFF read as Latin-1), and the
// zero byte for U+2400 (SYMBOL FOR NULL), since gettext tools cut a string at a
// zero. Reading turns U+2400 back into the zero byte and refuses any other
// character beyond U+00FF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"

// Single-byte text as UTF-8, as described above.
std::string TextToUtf8(const std::string& bytes);

// The string at index of language becomes bytes.
struct TextChange {
    size_t language = 0;
    size_t index = 0;
    std::string bytes;
};

// Sets the strings the changes name in languages; changed tells whether any
// string now differs from what it was.
base::Result ApplyTextChanges(std::vector<TextLanguage>& languages,
                              const std::vector<TextChange>& changes, bool& changed);

// Reads a translation file whole; a file larger than a translation file can
// sensibly be is refused before it fills memory.
base::Result ReadTranslationFile(const std::string& path, std::string& text);

// Something in a translation file that its import refuses or leaves out: the
// line (0 for the file as a whole) and what it is.
struct TranslationFinding {
    int line = 0;
    std::string text;

    bool operator<(const TranslationFinding& other) const { return line < other.line; }
};

// "FILE:LINE: text", or "FILE: text" for a finding of the file as a whole.
std::string FindingLine(const std::string& path, const TranslationFinding& finding);

// The failure of findings that refuse an operation: "N mistakes:" and one
// line each, in the same form for one mistake as for many.
base::Result MistakesFailure(const std::vector<std::string>& lines);

// The character set of a CSV table: spreadsheets save in the one of their
// locale unless told otherwise.
enum class TableEncoding { utf8, latin1, cp1252 };

struct TranslationReadOptions {
    // The language the file goes to, by name or number (import-po --language);
    // empty: the one the file names.
    std::string language = {};
    // The image's file name, for a file whose X-KEL-Image names another.
    std::string imageName = {};
    TableEncoding encoding = TableEncoding::utf8;
    // The user takes the file as it is: a table's columns that name no
    // language are left out, and cells a spreadsheet seems to have rewritten
    // are imported as they stand.
    bool force = false;
    // False for a look at the findings alone: the changes are not kept.
    bool keepChanges = true;
};

// What a file would do to the languages. An entry applies only when its
// source text (msgid, or the table's source column) is the image's source
// string at its index: the others are mismatches, which refuse the import
// unless it is forced, and are never applied.
struct TranslationRead {
    std::vector<TextChange> changes = {};
    std::vector<TranslationFinding> errors = {};     // each refuses the file
    std::vector<TranslationFinding> mismatches = {}; // each refuses the file unless forced
    std::vector<TranslationFinding> skipped = {};    // fuzzy and untranslated entries
    std::vector<std::string> notes = {};             // said after the import
    size_t language = 0;                             // of a PO file: the language it goes to
    size_t fuzzy = 0;                                // entries left out as fuzzy
    size_t empty = 0;     // entries left out as untranslated (an empty msgstr or cell)
    size_t unmatched = 0; // entries (rows) among the mismatches
    bool headerNamesOtherImage = false;

    // The findings that refuse the file, in the order of their lines.
    std::vector<TranslationFinding> Refusals(bool force) const;
};
