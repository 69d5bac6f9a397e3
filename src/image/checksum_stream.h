#pragma once
// The image checksum of bytes that arrive in order, in spans of any length and
// runs of one fill byte, without the image ever being held in one piece.

#include <cstddef>
#include <cstdint>

#include "image/checksum_kernels.h"

class ImageChecksumStream {
public:
    // imageLength: the length the bytes will reach, where known in advance; it
    // only tells the kernels whether the image is likely beyond the caches.
    explicit ImageChecksumStream(uint64_t imageLength = 0) : imageLength_(imageLength) {}

    // The next count bytes of the image.
    void Update(const uint8_t* bytes, size_t count);
    // The next count bytes of the image, all equal to value.
    void Fill(uint8_t value, uint64_t count);
    // The bytes seen so far.
    uint64_t GetLength() const { return length_; }
    // The image checksum of the bytes seen so far, as ComputeBlockChecksum
    // gives it over them in one piece.
    uint32_t Finish() const;

private:
    // Takes count bytes (of bytes, or count times fill when bytes is null)
    // within the block in progress, and feeds its word once it is complete.
    void TakePartial(const uint8_t* bytes, uint8_t fill, uint32_t count);
    void EndBlock();

    uint64_t imageLength_;
    uint32_t register_ = image_checksum::kStart;
    uint64_t length_ = 0;
    // Bytes 0, 1, 32 and 33 of the block in progress, as far as they have come.
    uint8_t word_[4] = {};
};
