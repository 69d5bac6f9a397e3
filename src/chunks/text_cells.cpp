/*
 * Turns the bytes of a string into editable cell text and back, and searches cell texts without
 * regard to case. Both directions must agree on the escapes: StringCellText writes doubled
 * backslashes and \xNN, and ParseStringCellText undoes them before it treats anything as a plain
 * character. The search decodes text and filter to folded character codes first, so it compares
 * characters and not UTF-8 bytes.
 */
#include "chunks/text_cells.h"

#include <algorithm>

#include "base/text.h"
#include "chunks/text_model.h"

namespace {

bool IsControlByte(uint8_t b) {
    return b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0);
}

// Decodes one character of UTF-8 at p; false for a malformed sequence, which
// then counts as the one byte at p.
bool DecodeUtf8(const std::string& s, size_t& p, uint32_t& code) {
    size_t length = 0;
    if (base::DecodeUtf8(s, p, code, length)) {
        p += length;
        return true;
    }
    // One byte is consumed even here, so the callers' loops move on through malformed text. The
    // cast keeps a byte such as 0xE4 from becoming a huge code where char is signed.
    code = static_cast<uint8_t>(s[p]);
    ++p;
    return false;
}

// Upper-case letters of Latin-1 as lower case; everything else as it is.
uint32_t FoldCase(uint32_t code) {
    // 0xC4 becomes 0xE4. 0xD7 is the multiplication sign, not a letter, though it lies among the
    // capitals.
    if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7))
        return code + 0x20;
    return code;
}

std::vector<uint32_t> FoldedCharacters(const std::string& text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    uint32_t code;
    for (size_t p = 0; p < text.size();) {
        DecodeUtf8(text, p, code);
        out.push_back(FoldCase(code));
    }
    return out;
}

} // namespace

std::string StringCellText(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count + count / 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x5C) {
            text += "\\\\";
        } else if (IsControlByte(b)) {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        } else {
            // The byte value is the code point, so 0xE4 is written as the two bytes C3 A4.
            base::AppendUtf8(text, b);
        }
    }
    return text;
}

base::Result ParseStringCellText(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    size_t character = 0; // counted from 1, as the user counts them
    for (size_t p = 0; p < text.size();) {
        ++character;
        // Tested before \x: two backslashes followed by x41 are a backslash and the plain letters
        // x41, not the byte 0x41.
        if (text[p] == '\\' && p + 1 < text.size() && text[p + 1] == '\\') {
            bytes.push_back(0x5C);
            p += 2;
            ++character;
            continue;
        }
        if (text[p] == '\\' && p + 1 < text.size() && text[p + 1] == 'x') {
            // A digit beyond the end of the text counts as invalid, the same as a wrong character.
            const int hi = p + 2 < text.size() ? base::HexDigitValue(text[p + 2]) : -1;
            const int lo = p + 3 < text.size() ? base::HexDigitValue(text[p + 3]) : -1;
            if (hi < 0 || lo < 0)
                return base::Result::Failure(
                    base::Format("character %zu: \\x takes two hexadecimal digits", character));
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            p += 4;
            // Together with the count at the loop's top this makes four characters for \x4A, which
            // is one byte.
            character += 3;
            continue;
        }
        const size_t start = p;
        uint32_t code;
        if (!DecodeUtf8(text, p, code))
            return base::Result::Failure(
                base::Format("character %zu is not valid UTF-8", character));
        if (!IsTextCharacter(code))
            return base::Result::Failure(
                base::Format("character %zu, %s (U+%04X), is outside Latin-1", character,
                             text.substr(start, p - start).c_str(), static_cast<unsigned>(code)));
        bytes.push_back(static_cast<uint8_t>(code));
    }
    // The limit applies to the bytes, not to the characters typed.
    if (std::string cause = TextStringLengthCause(bytes.size(), "text"); !cause.empty())
        return base::Result::Failure(cause);
    return {};
}

namespace {

bool HoldsFolded(const std::string& text, const std::vector<uint32_t>& needle) {
    const std::vector<uint32_t> haystack = FoldedCharacters(text);
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

} // namespace

bool CellTextMatches(const std::string& text, const std::string& filter) {
    // The first test matters for an empty text: std::search would return begin, which equals end
    // there, and an empty filter would not match.
    return filter.empty() || HoldsFolded(text, FoldedCharacters(filter));
}
