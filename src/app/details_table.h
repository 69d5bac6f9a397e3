#pragma once
// The tables of the details dialog, computed from the document without a
// window: for one chunk kind, its columns, its rows and its summary line. The
// details dialogs show exactly these, and the command-line tool prints them.

#include <string>
#include <vector>

class CkelNokiaFlash;

enum class DetailsKind { tone, text, ldb, plmn };

struct DetailsColumn {
    enum class Align { left, right, center };
    std::string heading;
    Align align = Align::left;
    int width = 0; // pixels
};

struct DetailsTable {
    std::vector<DetailsColumn> columns;
    std::vector<std::vector<std::string>> rows; // one text per column
    std::string summary;                        // such as "Total count of languages: 3"
};

// Finds the first chunk of the kind's name in the document and parses it
// afresh; no such chunk (or no document) gives the columns, no rows and the
// summary with a zero count.
DetailsTable BuildDetailsTable(const CkelNokiaFlash* doc, DetailsKind kind);

// The kind whose details dialog a chunk with this name code gets ("TONE",
// "TEXT", "LDB" with its zero byte, "PLMN", compared in this order); false for others.
bool DetailsKindForName(uint32_t nameCode, DetailsKind& kind);

// The whole table as the clipboard gets it: cells cut at 1023 characters and
// joined by TAB, every row ending in CR LF. Headings and summary are not copied.
std::string DetailsClipboardText(const DetailsTable& table);
