#pragma once
// Translation files of the TEXT chunk: one gettext PO file per language and one
// CSV table of all languages. Both are written from the chunk's bytes and read
// back into the strings of the languages already there: an import sets strings
// at their index, and never adds, removes or reorders strings or languages.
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

class CkelNokiaFlash;
class CkelNokiaFlash_Chunk_Text;

// One language of a TEXT chunk, strings included, as the chunk's bytes hold it.
struct TextLanguage {
    uint32_t number = 0;
    std::string name; // the four name bytes cut at the first zero byte
    uint32_t flags = 0;
    std::vector<std::string> strings; // single-byte texts, in order
};

// The languages of the chunk in record order, each with the strings the text
// export writes for it. A record that reaches past the chunk's end is left out.
std::vector<TextLanguage> ReadTextLanguages(const CkelNokiaFlash_Chunk_Text& chunk);

// The document's first TEXT chunk, or a failure naming why there is none.
base::Result FindTextChunk(const CkelNokiaFlash& doc, CkelNokiaFlash_Chunk_Text*& chunk);

// Single-byte text as UTF-8, as described above.
std::string TextToUtf8(const std::string& bytes);

// The string at index of language becomes bytes.
struct TextChange {
    size_t language = 0;
    size_t index = 0;
    std::string bytes;
};

// Sets the strings the changes name and rebuilds the chunk from the language
// list, exactly as the text import does. When no string differs from what the
// chunk holds, the chunk is left as it is and changed is false.
base::Result ApplyTextChanges(CkelNokiaFlash_Chunk_Text& chunk, std::vector<TextLanguage> languages,
                              const std::vector<TextChange>& changes, bool& changed);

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

// Writes one PO file per language into folder, named by PoFileNames, all put
// in place together.
base::Result ExportPoFiles(const CkelNokiaFlash& doc, const std::string& folder,
                           const std::string& source, const PoExportInfo& info);
// Reads every file and applies their changes together; on any failure the
// image is left as it was. Two files naming the same language are refused.
base::Result ImportPoFiles(CkelNokiaFlash& doc, const std::vector<std::string>& paths);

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

base::Result ExportCsvFile(const CkelNokiaFlash& doc, const std::string& path);
base::Result ImportCsvFile(CkelNokiaFlash& doc, const std::string& path);
