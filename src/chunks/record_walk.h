#pragma once
// The walk over the sub-chunk records that every chunk kind shares: records
// start at chunk offset 20, each begins with a number and a length, the next
// starts at the record's start plus its length rounded up to a multiple of 4,
// and the list ends at a record numbered 0 or at one that would reach past the
// chunk's bytes.

#include <cstdint>

#include "base/text.h"

struct SubChunkRecord {
    uint32_t start; // chunk offset of the record's first byte
    uint32_t number;
    uint32_t length; // as stored
    uint32_t next;   // where the following record starts
};

inline uint64_t RoundUpTo4(uint64_t value) {
    return (value + 3) & ~uint64_t{3};
}

// Calls visit(record) for every record of the chunk bytes data[0 .. end), in
// order. A record is visited only when its first headerSize bytes lie inside
// the chunk, so that the caller may read them without further checks; a record
// that fails this, or that would not advance the walk (length 0), ends the list
// like any other malformed record. Visits at most end / 4 records.
template <typename Visit>
void WalkSubChunkRecords(const uint8_t* data, uint32_t end, uint32_t headerSize, Visit&& visit) {
    uint64_t pos = 20;
    while (pos + 8 <= end && pos + headerSize <= end) {
        uint32_t number = base::ReadU32BE(data + pos);
        uint32_t length = base::ReadU32BE(data + pos + 4);
        uint64_t next = RoundUpTo4(pos + length);
        if (next > end || number == 0 || next <= pos)
            return;
        visit(SubChunkRecord{static_cast<uint32_t>(pos), number, length,
                             static_cast<uint32_t>(next)});
        pos = next;
    }
}
