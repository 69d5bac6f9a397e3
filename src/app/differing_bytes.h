#pragma once
// The bytes at which two spans of equal length differ, counted at the pace of
// a vectorised comparison: equal stretches are passed over by memcmp, and only
// the stretches that differ are counted byte by byte, 16 bytes a step.

#include <cstdint>

struct DifferingBytes {
    uint64_t count = 0;
    uint64_t first = 0; // the offset of the first that differs; meaningful when count > 0
};

// a and b may be null when length is 0.
DifferingBytes CountDifferingBytes(const uint8_t* a, const uint8_t* b, uint64_t length);
