#pragma once
// The check a melody file passes before it is put into a TONE chunk. A melody
// file is one tone record; the chunk's record walk finds each next record by
// the length field of the one before, so a file whose length field is not its
// size, or that cannot hold its own header and name, would move every later
// record out of the walk's sight (and a number 0 would end the walk there).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

// The smallest tone record: 16 header bytes, the name length byte, the byte after the name.
inline constexpr size_t kMinToneRecordSize = 18;

// Success when bytes[0 .. size) form one sound tone record: at least
// kMinToneRecordSize bytes, a number other than 0, a length field equal to
// size and at least the header and the name.
base::Result CheckMelodyFile(const uint8_t* bytes, size_t size);
