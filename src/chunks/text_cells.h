#pragma once
// The cell texts of the string editor, as a codec over the TEXT model's
// strings: what the user sees and types for a string's bytes, and back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

// The cell text (UTF-8) of a string's bytes: the bytes as Latin-1, except that
// a backslash shows as two and the control bytes (below 0x20, 0x7F and 0x80 to
// 0x9F) as \xNN, so that every byte is visible and the text reads back exactly.
std::string StringCellText(const uint8_t* bytes, size_t count);
inline std::string StringCellText(const std::vector<uint8_t>& bytes) {
    return StringCellText(bytes.data(), bytes.size());
}

// The bytes of a cell text: two backslashes are one, \x and two hexadecimal
// digits one byte, any other backslash itself, every other character its
// Latin-1 byte. Refused, with the cause, for a \x without two hexadecimal
// digits, a character outside Latin-1 and a text of more than 255 bytes.
base::Result ParseStringCellText(const std::string& text, std::vector<uint8_t>& bytes);

// Whether text holds filter, letters of Latin-1 compared without case.
bool CellTextMatches(const std::string& text, const std::string& filter);
