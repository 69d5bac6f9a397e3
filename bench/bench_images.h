#pragma once
// Images for the benchmarks, from the test builder: an MCU part of a quarter of
// the size and a KEL area with a realistic mix of chunks.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// size is the whole image's length in bytes (a multiple of 256 KiB).
const Bytes& ImageOfSize(uint32_t size);
// The image written to a file in a scratch folder (kept for the run).
const std::string& ImageFileOfSize(uint32_t size);
std::string ScratchFolder();

} // namespace bench
