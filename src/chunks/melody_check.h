#pragma once
// The check a melody file passes before it is put into a TONE chunk. A melody
// file is one tone record or several; the chunk's record walk finds each next
// record by the length field of the one before, so a file whose records do
// not follow each other that way, or one that cannot hold its own header and
// name, would move every later record out of the walk's sight (and a number 0
// would end the walk there).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

// The smallest tone record: 16 header bytes, the name length byte, the byte after the name.
inline constexpr size_t kMinToneRecordSize = 18;

// Success when bytes[0 .. size) are a whole sequence of sound tone records,
// each at the one before's start plus its length rounded up to 4, with at
// most 3 bytes of padding after the last: each at least kMinToneRecordSize
// bytes, a number other than 0, a length field that holds the header and the
// name and ends inside the file.
base::Result CheckMelodyFile(const uint8_t* bytes, size_t size);
