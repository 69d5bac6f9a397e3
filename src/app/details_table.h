#pragma once
// The tables of the details dialog, computed from the document without a
// window: for one chunk kind, its columns, its rows and its summary line (the
// kinds registry makes them). The details dialogs show exactly these, and the
// command-line tool prints them.

#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk_kinds.h"

class CkelNokiaFlash;

// Finds the first chunk of the kind's name in the document and parses it
// afresh; no such chunk (or no document) gives the columns, no rows and the
// summary with a zero count.
DetailsTable BuildDetailsTable(const CkelNokiaFlash* doc, DetailsKind kind);

// The kind whose details dialog a chunk with this name code gets; false for
// the names of no kind.
bool DetailsKindForName(uint32_t nameCode, DetailsKind& kind);

// The names of the kinds that have details, as kelman takes them.
std::vector<std::string> DetailsChunkNames();

// The whole table as the clipboard gets it: cells cut at 1023 characters and
// joined by TAB, every row ending in CR LF. Headings and summary are not copied.
std::string DetailsClipboardText(const DetailsTable& table);
