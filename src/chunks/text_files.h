#pragma once
// The two text files of a TEXT chunk: the strings file (index, language name
// and escaped text per line) and the ".pck" language file beside it (number,
// name and flags per line), and the escaping that keeps every string on one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"

// The value of a hexadecimal digit, -1 for any other character; inline, as the
// readers of the strings file take every digit of every line through it.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The language file that pairs with a strings file: same folder and name, ".pck".
std::string MakePckPath(const std::string& path);

// Backslash becomes two backslashes; bytes below 0x20 and from 0x80 become \xHH.
std::string EscapeText(const uint8_t* bytes, size_t count);
// The inverse of EscapeText. False, with bytes undefined, for a backslash-x
// whose next character is not a hexadecimal digit.
bool UnescapeText(const std::string& text, std::vector<uint8_t>& bytes);

// One line of the strings file: the index is skipped, then the name token and
// the text after the character that follows it. A line without a leading
// integer or without a name gives an empty name and an empty text.
void ParseStringsLine(const std::string& line, std::string& name, std::string& text);
// The same in place: name and text are parts of line.
void ParseStringsLine(std::string_view line, std::string_view& name, std::string_view& text);

struct LanguageLine {
    uint32_t number = 0;
    std::string name;
    uint32_t flags = 0;
};
// One line of the language file: integer (0x for hexadecimal, a leading 0 for
// octal), name token, hexadecimal flags; fields missing from the line stay 0 or empty.
LanguageLine ParseLanguageLine(std::string_view line);

// The two files of the languages: the strings file, one line per string of
// every whole language, and the language file, one line per language (the
// one that is not whole included, and none after it).
void MakeTextFiles(const std::vector<TextLanguage>& languages, std::string& strings,
                   std::string& pck);
// A UTF-8 line as single bytes, each character the byte of its code point
// (scratch is the buffer it is made in); false, with line as it was, where a
// character has none or a byte is not UTF-8, the cause naming it.
bool Utf8ToSingleBytes(std::string& line, std::string& scratch, std::string& cause);

// How the bytes of the two files stand for the single-byte texts.
enum class StringsEncoding {
    // A file that begins with a UTF-8 byte-order mark is UTF-8; one whose
    // bytes are valid UTF-8 with characters of several bytes is refused, since
    // whether those bytes are meant can only be said by the user; any other
    // file is taken byte for byte.
    automatic,
    latin1, // byte for byte
    utf8,   // UTF-8, converted to single bytes
};

// The strings file and its language file as a look before the import read
// them (CheckTextFiles): their bytes, and where the strings file's bytes are
// its texts as they stand, the parts of each of its lines. An import handed
// this reads neither file again and parses no line a second time. The parts
// point into strings, so the record is neither copied nor moved.
struct StringsFileRead {
    // A line of the strings file, its parts in place in strings.
    struct Line {
        int line = 0;
        bool blank = false;
        bool hasIndex = false;
        long long index = 0;
        std::string_view indexText; // as written
        std::string_view name;
        std::string_view text;
    };
    std::string path; // of the strings file; empty until both files were read
    std::string strings;
    std::string pck;
    // One per line of strings; empty, with parsed false, where the file
    // begins with a byte-order mark or has a line longer than any strings line.
    std::vector<Line> lines;
    bool parsed = false;

    StringsFileRead() = default;
    StringsFileRead(const StringsFileRead&) = delete;
    StringsFileRead& operator=(const StringsFileRead&) = delete;
};

struct TextFilesOptions {
    StringsEncoding encoding = StringsEncoding::automatic;
    // The most bytes the TEXT chunk may come to: a strings file that would
    // make a larger one is refused as soon as that is known.
    uint64_t chunkLimit = 0xFFFFFFFFu;
    // The files as an earlier look read them, taken in place of the disk's
    // when it is of the same path, and emptied once read (their room goes to
    // the rest of the import); none reads them from the disk.
    StringsFileRead* read = nullptr;
};

// Lines longer than this are no strings-file lines: an index, a name and a
// text of 255 escaped bytes take a small part of it.
constexpr size_t kMaxStringsLineBytes = 64u << 10;

// Reads the strings file at path and the language file beside it into
// languages: number, name and flags from the language file, strings from the
// runs of the strings file. Fails with "1 mistake:" and "FILE:LINE: cause".
// options.read, when it is of path, is read in place of the files and emptied.
base::Result ReadTextFiles(const std::string& path, std::vector<TextLanguage>& languages,
                           const TextFilesOptions& options = {});
