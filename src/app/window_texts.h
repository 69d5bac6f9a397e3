#pragma once
// The texts of the main window, computed from the document without a window:
// the four fields and the rows of the chunk list. The main window fills its
// controls from exactly these, and the command-line tool prints them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CkelNokiaFlash;

struct WindowListRow {
    std::array<std::string, 4> cells; // Chunk, Version, CRC, Length
    int itemData = -1;                // the chunk's index, or -1 for the MCU and KEL rows
    // A stored checksum that differs from the one the bytes give: the row
    // shows as a warning, its tool tip (UTF-8) naming both values and the
    // command that puts them right. Its cells stay as they are.
    bool stale = false;
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0;
    std::string toolTip; // empty unless stale
};

struct WindowTexts {
    bool loaded = false;  // a document with at least one chunk
    std::string pathName; // hidden field 1007
    std::string model;    // field 1008, "%s (%s)"
    std::string version;  // field 1014
    std::string date;     // field 1016
    std::string package;  // field 1015
    std::vector<WindowListRow> rows;
    uint32_t imageChecksum = 0; // the computed one behind the KEL row's cell (0: none)
};

// An empty result (loaded false, no rows) for no document or one without chunks.
WindowTexts ComputeWindowTexts(const CkelNokiaFlash* doc);

// Whether the KEL row's image checksum is stale: the computed value is not 0
// and differs from the stored one.
bool KelChecksumStale(uint32_t stored, uint32_t computed);

// The KEL row's checksum cell: the computed value with "!" when it is stale,
// otherwise the stored value.
std::string KelChecksumCell(uint32_t stored, uint32_t computed);
