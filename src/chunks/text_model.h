#pragma once
// The model of the TEXT chunk: its languages, each with its record's number,
// name and flags and its strings, read from the chunk's bytes by one decoder
// and written back by one encoder. Everything that reads or writes TEXT
// strings (the chunk, its strings and language files, the PO and CSV files,
// the string editor, the image diff) works on this model.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream.h"

// The longest string a language record can hold: one length byte per string.
inline constexpr size_t kMaxTextStringBytes = 255;

// A string's length as a cause when it is over the limit, such as "string of
// 256 bytes, at most 255"; empty when it fits.
std::string TextStringLengthCause(size_t bytes, const char* what = "string");

// Whether a character can stand in a string: strings are single bytes, each
// the Latin-1 character of its value.
inline bool IsTextCharacter(uint32_t codePoint) {
    return codePoint <= 0xFF;
}

// One language of a TEXT chunk.
struct TextLanguage {
    uint32_t number = 0;
    std::string name; // the four name bytes cut at the first zero byte
    uint32_t flags = 0;
    std::vector<std::string> strings = {}; // single-byte texts, in order

    // The four name bytes as read from the chunk (0 for a language made
    // elsewhere), so that a name holding a zero byte is written back whole.
    uint32_t nameCode = 0;
    // The record length as stored; 0 for a language made elsewhere.
    uint32_t recordLength = 0;
    // False for a record that reaches past the chunk's end (or does not
    // advance): its header was read, its strings were not.
    bool whole = true;

    // The name bytes the encoder writes: the stored ones while they still
    // read as name, else the first four bytes of name padded with zeros.
    uint32_t NameBytes() const;
};

// The string lengths of the language record of length recordLength that starts
// at chunk offset start in data[0 .. end), and the chunk offset at which its
// strings begin. Lengths whose strings would reach past end are left out.
struct TextRecordStrings {
    std::vector<uint8_t> lengths;
    uint32_t stringsStart = 0;
};
TextRecordStrings FindStringLengths(const uint8_t* data, uint32_t end, uint32_t start,
                                    uint32_t recordLength);

// Every language record of the chunk bytes data[0 .. length), in order: the
// walk starts at offset 20 and ends at the record numbered 0, at a header that
// does not fit, or after a record that is not whole (which is given, marked).
std::vector<TextLanguage> DecodeTextLanguages(const uint8_t* data, uint32_t length);

// The same walk without copying a string: each record's header (its strings
// left empty) and, for a whole record, where its strings lie in data.
struct TextLanguageRecord {
    TextLanguage header;
    TextRecordStrings strings;
};
std::vector<TextLanguageRecord> DecodeTextLanguageRecords(const uint8_t* data, uint32_t length);

// The bytes of a TEXT chunk with header (the 20 header bytes as stored) and
// the languages, its length field and checksum set: each record padded to a
// multiple of 4 with 0xFF, its length bytes, one 0xFF when their count is odd,
// its strings; then the end record. Fails with the cause, out untouched, for a
// string over the limit or when memory runs out.
base::Result EncodeTextChunk(const uint8_t* header, const std::vector<TextLanguage>& languages,
                             std::unique_ptr<base::MemFile>& out);
