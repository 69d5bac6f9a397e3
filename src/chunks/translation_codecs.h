#pragma once
// Translation files of the TEXT chunk, as codecs over its model: one gettext PO
// file per language and one CSV table of all languages. Both are written from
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

// --- PO files -------------------------------------------------------------------

// The language LANG names: the first language of that name, else the first one
// whose number LANG is (in decimal).
base::Result FindLanguage(const std::vector<TextLanguage>& languages, const std::string& lang,
                          size_t& index);

// The file name of each language's PO file: the name with every byte other than
// an ASCII letter, digit, '-' or '_' made '_' ("unnamed" for an empty name),
// then ".po". A language whose file name an earlier language has already taken
// (letter case ignored, for file systems that ignore it) gets its position in
// the chunk, counted from 1, before the extension: Engl.po, then Engl.3.po.
std::vector<std::string> PoFileNames(const std::vector<TextLanguage>& languages);

struct PoExportInfo {
    std::string imageName;    // the image's file name, for the header
    std::string revisionDate; // PO-Revision-Date, such as "2024-05-01 12:00+0000"
};

// The PO file of languages[language]: a header entry naming the image and the
// language's position, number, name and flags, then one entry per string with
// msgctxt the string's index, msgid the string of languages[source] at that
// index and msgstr the language's own string.
//
// A msgid cannot be empty (the empty msgid is the header): an empty source
// string is written as "<empty>", an index the source language does not have as
// "<none>", each with a comment saying so. An entry whose msgstr begins or ends
// with a line break where its msgid does not (or the other way round) is marked
// fuzzy, as msgfmt would refuse it otherwise; its comment says why.
std::string MakePoText(const std::vector<TextLanguage>& languages, size_t language, size_t source,
                       const PoExportInfo& info);

// Reads a PO file as gettext tools write it and collects the changes it makes
// to the language its header names (language is set to that one's position).
// Entries with an empty msgstr, fuzzy entries and obsolete (#~) entries change
// nothing. Failures name the line: an index the language does not have, a
// character beyond Latin-1, a string over 255 bytes, a syntax error, a bad
// escape, a header that names no language of these.
base::Result ReadPoChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                           std::vector<TextChange>& changes, size_t& language);

// The same with every finding at once. An entry applies when its msgid is the
// string of the file's source language (X-KEL-Source-Language, else the first
// language) at its index. The language is the one options.language names,
// else the header's X-KEL-Language (the comment above the header is read only
// when the header has no such field, as after a filter changed its text). A
// file merged from several (msgcat's #-#-#-#-# markers, two language fields)
// is refused; a file made by msginit from an export of the source language
// (its Language field set while X-KEL-Language is still the source's) needs
// the language given. A byte-order mark at the start is skipped.
TranslationRead ReadPoFile(const std::string& text, const std::vector<TextLanguage>& languages,
                           const TranslationReadOptions& options = {});

// The PO template of the languages: the header without a language, then one
// entry per string of languages[source] with msgctxt the index, msgid the
// string (as MakePoText writes it) and an empty msgstr.
std::string MakePotText(const std::vector<TextLanguage>& languages, size_t source,
                        const PoExportInfo& info);

// --- CSV ------------------------------------------------------------------------

// RFC 4180, UTF-8, lines ending in CR LF: a header row "index" and the language
// names, then one row per index up to the largest string count. A language
// with fewer strings has empty cells in the rows it does not reach.
std::string MakeCsvText(const std::vector<TextLanguage>& languages);

// Reads the table back. Columns name their language (the n-th column of a name
// is the n-th language of that name; a language without a column is left as it
// is); the first cell of a row is its index. An empty cell changes nothing, so
// the cells a language does not reach may stay empty; a non-empty one at an
// index the language does not have fails, as do a character beyond Latin-1 and
// a string over 255 bytes, each with its line.
base::Result ReadCsvChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                            std::vector<TextChange>& changes);

// The same with every finding at once, for tables as spreadsheets save them:
// comma, semicolon or TAB between cells, whichever the header row uses most;
// the text in options.encoding; columns that name neither the index nor a
// language of the image left out with one note. A row whose source cell (the
// first language's column) is not the image's string at its index but that
// of another index is a mismatch, as of a table made from another image.
// translate-toolkit's po2csv layout (location, source, target) is read as
// well: each row goes to the index whose string of the first language is its
// source (the first such index after the previous row's), its target into
// the language options.language names.
TranslationRead ReadCsvFile(const std::string& text, const std::vector<TextLanguage>& languages,
                            const TranslationReadOptions& options = {});
