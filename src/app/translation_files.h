#pragma once
// The translation files as document operations: the PO files, the PO template
// and the CSV table of the document's TEXT chunk, written from its languages
// and read back as one all-or-nothing change of the chunk (the codecs:
// chunks/po_file.h, chunks/csv_file.h).

#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/csv_file.h"
#include "chunks/po_file.h"
#include "chunks/text_chunk.h"
#include "chunks/translation_codecs.h"

class CkelNokiaFlash;

// The document's first TEXT chunk, or a failure naming why there is none.
base::Result FindTextChunk(const CkelNokiaFlash& doc, CkelNokiaFlash_Chunk_Text*& chunk);

// Writes one PO file per language into folder, named by PoFileNames, all put
// in place together. Without replace, files that exist and differ from what
// would be written (other than in their date) are refused, named, and nothing
// is written.
base::Result ExportPoFiles(const CkelNokiaFlash& doc, const std::string& folder,
                           const std::string& source, const PoExportInfo& info,
                           bool replace = true);
// The PO template of the source language (MakePotText) to path.
base::Result ExportPotFile(const CkelNokiaFlash& doc, const std::string& path,
                           const std::string& source, const PoExportInfo& info,
                           bool replace = true);

struct TranslationImportOptions {
    std::string language = {}; // the language the files go to, by name or number
    std::string name = {};     // the new name of that language (UTF-8, at most 4 bytes)
    bool force = false;        // apply the matching entries of files that mismatch
    TableEncoding encoding = TableEncoding::utf8;
};

// The table encoding a name gives ("utf-8", "latin1", "cp1252" and their
// other spellings; empty for UTF-8), or the failure naming the choices.
base::Result EncodingOf(const std::string& name, TableEncoding& encoding);

// Reads every file and applies their changes together; on any failure the
// image is left as it was. Two files naming the same language are refused.
// Every refusal of every file is in the failure: a single one as its line's
// cause, several as "N mistakes:" and one "FILE:LINE: text" line each, with
// how to merge a file made from another image. report, when given, gets one
// line of what the import did with its entries for each file that left some
// as they are (fuzzy, untranslated, not matching) or whose columns were left out.
base::Result ImportPoFiles(CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                           const TranslationImportOptions& options = {},
                           std::vector<std::string>* report = nullptr);

base::Result ExportCsvFile(const CkelNokiaFlash& doc, const std::string& path, bool replace = true);
base::Result ImportCsvFile(CkelNokiaFlash& doc, const std::string& path,
                           const TranslationImportOptions& options = {},
                           std::vector<std::string>* report = nullptr);

// Everything an import of the files (CSV tables by their extension .csv,
// otherwise PO) would refuse or leave out, one "FILE:LINE: text" line each;
// fails when a file cannot be read.
base::Result CheckTranslationFiles(const CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                                   const TranslationImportOptions& options,
                                   std::vector<std::string>& lines);
