#pragma once
// The translation files as document operations: the PO files and the CSV
// table of the document's TEXT chunk, written from its languages and read back
// as one all-or-nothing change of the chunk (the codecs: chunks/translation_codecs.h).

#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_chunk.h"
#include "chunks/translation_codecs.h"

class CkelNokiaFlash;

// The document's first TEXT chunk, or a failure naming why there is none.
base::Result FindTextChunk(const CkelNokiaFlash& doc, CkelNokiaFlash_Chunk_Text*& chunk);

// Writes one PO file per language into folder, named by PoFileNames, all put
// in place together.
base::Result ExportPoFiles(const CkelNokiaFlash& doc, const std::string& folder,
                           const std::string& source, const PoExportInfo& info);
// Reads every file and applies their changes together; on any failure the
// image is left as it was. Two files naming the same language are refused.
base::Result ImportPoFiles(CkelNokiaFlash& doc, const std::vector<std::string>& paths);

base::Result ExportCsvFile(const CkelNokiaFlash& doc, const std::string& path);
base::Result ImportCsvFile(CkelNokiaFlash& doc, const std::string& path);
