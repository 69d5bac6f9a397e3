#pragma once
// The differences between two flash images, as the program loads them: the
// header fields, the MCU part, and the chunks with what their records hold
// (the strings of each TEXT language, the tones, the dictionaries, the
// countries and their operators). The free bytes between the last chunk and
// the tail are no part of a loaded image and are not compared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CkelNokiaFlash;

enum class DiffState { same, changed, added, removed };

// "same", "changed", "added", "removed"
const char* DiffStateName(DiffState state);

// One field that differs. Texts are escaped as in the strings file (a
// backslash doubled, bytes below 0x20 and from 0x80 as \xHH).
struct FieldDiff {
    std::string field;
    std::string a;
    std::string b;
    bool text = false; // a and b are texts (quoted in the text form), not numbers
};

// Two runs of bytes: how many differ (bytes beyond the shorter run counted
// too) and the offset of the first that does.
struct BytesDiff {
    uint64_t aLength = 0;
    uint64_t bLength = 0;
    uint64_t differing = 0;
    uint64_t firstOffset = 0; // meaningful when differing > 0
};

// A string of a language, escaped; absent on the side that lacks the index.
struct StringDiff {
    size_t index = 0;
    bool inA = false;
    bool inB = false;
    std::string a;
    std::string b;
};

// A language of both images is the one of the same number and name; where a
// language of a number was renamed (its name is in neither image's other
// languages of that number), the two are matched by number, the rename one
// of its fields.
struct LanguageDiff {
    DiffState state = DiffState::same;
    uint32_t number = 0;
    std::string name;  // escaped; a's where the language was renamed
    std::string bName; // escaped; differs from name where the language was renamed
    size_t aStrings = 0;
    size_t bStrings = 0;
    size_t unchanged = 0;          // strings the same at the same index in both
    std::vector<FieldDiff> fields; // name (where renamed), flags
    std::vector<StringDiff> strings;

    bool Renamed() const { return state == DiffState::changed && bName != name; }
};

// A tone, an LDB dictionary, a PLMN country, or one of a country's operators.
struct RecordDiff {
    DiffState state = DiffState::same;
    std::string kind; // "tone", "dictionary", "country", "operator"
    std::string id;   // the tone's or dictionary's number, "CZ (230)", "230-01"
    std::string name; // escaped: B's, or A's for a removed record
    uint32_t aLength = 0;
    uint32_t bLength = 0;
    std::vector<FieldDiff> fields;
    std::vector<RecordDiff> operators; // of a country
};

struct ChunkDiff {
    DiffState state = DiffState::same;
    std::string name;
    int aIndex = -1; // position in each image's chunk list; -1 on the side without it
    int bIndex = -1;
    uint32_t aLength = 0;
    uint32_t bLength = 0;
    std::vector<FieldDiff> fields; // version, checksum
    std::vector<LanguageDiff> languages;
    std::vector<RecordDiff> records;
};

struct ImageDiff {
    std::vector<FieldDiff> header;
    BytesDiff mcu;
    std::vector<ChunkDiff> chunks; // every chunk of either image, same ones included

    bool Same() const;
};

// Chunks are matched by name and by their order among the chunks of that name
// (the second TEXT chunk of A with the second of B), so that a chunk added or
// removed does not make every later one differ. Records are matched the same
// way: languages by number and name, tones and dictionaries by number,
// countries by name and MCC, operators by MNC.
ImageDiff DiffImages(const CkelNokiaFlash& a, const CkelNokiaFlash& b);

// The text form (kelman diff without --json): "--- A" and "+++ B", then one line
// per fact, each beginning with "=" (same), "~" (changed), "+" (added, only in
// B) or "-" (removed, only in A), facts about a chunk indented beneath it.
std::string DiffText(const ImageDiff& diff, const std::string& aName, const std::string& bName);
