/*
 * Puts flash images together byte by byte from short statements of their parts. The free functions
 * turn names, versions and texts into chunk and header bytes; the builder's setters store or
 * append such bytes and return the builder for chaining. Nothing is checked until Build(), which
 * joins MCU part, header, chunks, free space and tail in that order and throws if they do not fit.
 * Chunks keep the order of their calls.
 */
#include "support/image_builder.h"

#include <stdexcept>

#include "base/text.h"
#include "image/flash.h"

namespace test {

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

namespace {
// Leaves the checksum field, bytes 0 to 3, at zero for the callers to fill. The length at byte 4
// counts the header too, so a 64-byte body gives 84. Longer names and versions are cut at 4 and 8
// bytes, shorter ones end in zeros.
Bytes ChunkWithout(const std::string& name, const std::string& version, const Bytes& body) {
    Bytes out(20, 0);
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(20 + body.size()));
    for (size_t i = 0; i < name.size() && i < 4; ++i)
        out[8 + i] = static_cast<uint8_t>(name[i]);
    for (size_t i = 0; i < version.size() && i < 8; ++i)
        out[12 + i] = static_cast<uint8_t>(version[i]);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
} // namespace

Bytes ChunkBytesWithChecksum(const std::string& name, const std::string& version, const Bytes& body,
                             uint32_t storedChecksum) {
    Bytes out = ChunkWithout(name, version, body);
    base::WriteU32BE(out.data(), storedChecksum);
    return out;
}

Bytes ChunkBytes(const std::string& name, const std::string& version, const Bytes& body) {
    Bytes out = ChunkWithout(name, version, body);
    uint32_t sum = 0;
    // The sum is taken while its own field still holds zero. If ComputeChunkSum() returns false,
    // the field keeps that zero.
    if (ComputeChunkSum(out.data(), out.size(), sum))
        base::WriteU32BE(out.data(), sum);
    return out;
}

Bytes EndRecordBytes() {
    return Bytes(std::begin(kEndRecord), std::end(kEndRecord));
}

// The text is cut at 32 bytes without notice. The constructor's three lines make 7 + 1 + 8 + 1 + 5
// = 22 bytes at offsets 4 to 25, and zeros follow up to 35.
Bytes KelHeaderBytes(const std::vector<std::string>& lines, const std::string& package) {
    Bytes out(44, 0);
    out[0] = 'K';
    out[1] = 'E';
    out[2] = 'L';
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    for (size_t i = 0; i < text.size() && i < 32; ++i)
        out[4 + i] = static_cast<uint8_t>(text[i]);
    out[36] = 0x00;
    out[37] = 0x01;
    out[38] = 0x02;
    out[39] = 0x03;
    for (size_t i = 0; i < package.size() && i < 4; ++i)
        out[40 + i] = static_cast<uint8_t>(package[i]);
    return out;
}

Bytes PseudoRandomBytes(size_t count, uint32_t seed) {
    Bytes out(count);
    // A state of zero would yield zeros for good; the added constant keeps seed 0 from starting
    // there.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

ImageBuilder::ImageBuilder() : header_(KelHeaderBytes({"V 05.31", "08-02-01", "NSM-1"}, "KM")) {}

ImageBuilder& ImageBuilder::Mcu(uint32_t size, uint32_t seed) {
    mcu_ = PseudoRandomBytes(size, seed);
    return *this;
}
ImageBuilder& ImageBuilder::McuBytes(Bytes bytes) {
    mcu_ = std::move(bytes);
    return *this;
}
ImageBuilder& ImageBuilder::Header(const std::vector<std::string>& lines,
                                   const std::string& package) {
    header_ = KelHeaderBytes(lines, package);
    return *this;
}
ImageBuilder& ImageBuilder::HeaderBytes(Bytes bytes) {
    header_ = std::move(bytes);
    return *this;
}
ImageBuilder& ImageBuilder::Chunk(const std::string& name, const std::string& version,
                                  const Bytes& body) {
    return RawChunk(ChunkBytes(name, version, body));
}
ImageBuilder& ImageBuilder::RawChunk(const Bytes& bytes) {
    chunks_.insert(chunks_.end(), bytes.begin(), bytes.end());
    return *this;
}
ImageBuilder& ImageBuilder::End() {
    return RawChunk(EndRecordBytes());
}
ImageBuilder& ImageBuilder::KelLength(uint32_t length) {
    kelLength_ = length;
    return *this;
}
ImageBuilder& ImageBuilder::FreeByte(uint8_t value) {
    free_ = value;
    return *this;
}
ImageBuilder& ImageBuilder::Tail(std::array<uint8_t, 6> tail) {
    tail_ = tail;
    return *this;
}
ImageBuilder& ImageBuilder::WithValidImageChecksum() {
    validChecksum_ = true;
    return *this;
}

Bytes ImageBuilder::Build() const {
    // The 6 is the tail. The test below also keeps kelLength_ - used from wrapping around to a
    // huge count.
    size_t used = header_.size() + chunks_.size() + 6;
    if (used > kelLength_)
        throw std::logic_error("ImageBuilder: the chunks do not fit into the KEL area");
    Bytes out = mcu_;
    out.insert(out.end(), header_.begin(), header_.end());
    out.insert(out.end(), chunks_.begin(), chunks_.end());
    out.insert(out.end(), kelLength_ - used, free_);
    out.insert(out.end(), tail_.begin(), tail_.end());
    if (validChecksum_ && !mcu_.empty()) {
        // The checksum covers the image as it is saved: free bytes as 0xFF.
        Bytes saved = out;
        std::fill(saved.begin() + static_cast<std::ptrdiff_t>(ChunksEnd()), saved.end() - 6,
                  uint8_t{0xFF});
        uint32_t x = ComputeBlockChecksum(saved.data(), static_cast<uint32_t>(saved.size()));
        // Only the last four bytes of the tail are replaced, and the returned image keeps free_ in
        // its free space.
        base::WriteU32BE(out.data() + out.size() - 4, x);
    }
    return out;
}

// Returned as a builder, so a test can still change it before Build(). A chunk added then lands
// behind the end record.
ImageBuilder TypicalImage() {
    ImageBuilder b;
    b.Mcu(65536)
        .Chunk("TEXT", "v1.0", PseudoRandomBytes(64, 7))
        .Chunk("ABCD", "1", PseudoRandomBytes(24, 8))
        .End()
        .WithValidImageChecksum();
    return b;
}

Bytes StaleImage(uint32_t mcuBytes, uint32_t seed, bool abcd) {
    ImageBuilder b;
    b.Mcu(mcuBytes, seed)
        .RawChunk(ChunkBytesWithChecksum("TEXT", "v1", PseudoRandomBytes(300000, 12), 1))
        .RawChunk(ChunkBytesWithChecksum("TONE", "v1", PseudoRandomBytes(200000, 13), 2));
    if (abcd)
        b.RawChunk(ChunkBytesWithChecksum("ABCD", "v1", PseudoRandomBytes(4000, 14), 3));
    // The first two chunks alone take 500,040 bytes, more than the default KEL area, so Build()
    // would throw without the larger length.
    return b.End().KelLength(1 << 20).Tail({0x12, 0x34, 0, 0, 0, 1}).Build();
}

} // namespace test
