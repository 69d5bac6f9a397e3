#pragma once
// The CSV table of the TEXT chunk: one column per language, one row per index.

#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"
#include "chunks/translation_codecs.h"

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
