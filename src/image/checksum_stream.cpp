// The streaming image checksum: whole blocks go straight to the kernel, a block
// split between spans is gathered in its four counted bytes, and a run of one
// byte is fed as a run of equal words in a few steps, however long.

#include "image/checksum_stream.h"

#include <algorithm>

namespace {

using image_checksum::kBlockSize;

// Where each of a block's counted bytes lies in it.
constexpr uint32_t kCounted[4] = {0, 1, 32, 33};

uint32_t WordOf(uint8_t value) {
    return uint32_t{value} * 0x01010101u;
}

} // namespace

void ImageChecksumStream::EndBlock() {
    // Block 0 never counts.
    if (length_ > kBlockSize)
        register_ = image_checksum::FeedWord(register_, (uint32_t{word_[0]} << 24) |
                                                            (uint32_t{word_[1]} << 16) |
                                                            (uint32_t{word_[2]} << 8) | word_[3]);
}

void ImageChecksumStream::TakePartial(const uint8_t* bytes, uint8_t fill, uint32_t count) {
    uint32_t at = static_cast<uint32_t>(length_ % kBlockSize);
    for (int i = 0; i < 4; ++i)
        if (kCounted[i] >= at && kCounted[i] < at + count)
            word_[i] = bytes ? bytes[kCounted[i] - at] : fill;
    length_ += count;
    if (length_ % kBlockSize == 0)
        EndBlock();
}

void ImageChecksumStream::Update(const uint8_t* bytes, size_t count) {
    // The rest of a block begun by earlier bytes.
    if (uint32_t at = static_cast<uint32_t>(length_ % kBlockSize); at != 0 && count > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, kBlockSize - at));
        TakePartial(bytes, 0, n);
        bytes += n;
        count -= n;
    }
    size_t blocks = count / kBlockSize;
    if (blocks > 0 && length_ == 0) {
        // Block 0 never counts.
        length_ = kBlockSize;
        bytes += kBlockSize;
        count -= kBlockSize;
        --blocks;
    }
    if (blocks > 0) {
        register_ = image_checksum::FeedBlocks(register_, bytes, blocks, imageLength_);
        length_ += uint64_t{blocks} * kBlockSize;
        bytes += blocks * kBlockSize;
        count -= blocks * kBlockSize;
    }
    if (count > 0)
        TakePartial(bytes, 0, static_cast<uint32_t>(count));
}

void ImageChecksumStream::Fill(uint8_t value, uint64_t count) {
    if (uint32_t at = static_cast<uint32_t>(length_ % kBlockSize); at != 0 && count > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kBlockSize - at));
        TakePartial(nullptr, value, n);
        count -= n;
    }
    uint64_t blocks = count / kBlockSize;
    if (blocks > 0 && length_ == 0) {
        length_ = kBlockSize;
        count -= kBlockSize;
        --blocks;
    }
    if (blocks > 0) {
        register_ = image_checksum::FeedRepeatedWord(register_, WordOf(value), blocks);
        length_ += blocks * kBlockSize;
        count -= blocks * kBlockSize;
    }
    if (count > 0)
        TakePartial(nullptr, value, static_cast<uint32_t>(count));
}

uint32_t ImageChecksumStream::Finish() const {
    // A final partial block does not count; two closing words do.
    uint32_t r = image_checksum::FeedWord(register_, 0xFFFFFFFFu);
    r = image_checksum::FeedWord(r, 0);
    return r ^ image_checksum::kFinalMask;
}
