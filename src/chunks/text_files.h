#pragma once
// The two text files of a TEXT chunk: the strings file (index, language name
// and escaped text per line) and the ".pck" language file beside it (number,
// name and flags per line), and the escaping that keeps every string on one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

struct LanguageLine {
    uint32_t number = 0;
    std::string name;
    uint32_t flags = 0;
};
// One line of the language file: integer (0x for hexadecimal, a leading 0 for
// octal), name token, hexadecimal flags; fields missing from the line stay 0 or empty.
LanguageLine ParseLanguageLine(const std::string& line);
