#pragma once
// Composes flash images for tests: an MCU part, a KEL header, chunks, free
// bytes and a tail, each stated in a line or two.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
// A chunk: 20-byte header (checksum, length, name, version) and body. The
// checksum is the valid one unless a stored value is given.
Bytes ChunkBytes(const std::string& name, const std::string& version, const Bytes& body);
Bytes ChunkBytesWithChecksum(const std::string& name, const std::string& version, const Bytes& body,
                             uint32_t storedChecksum);
Bytes EndRecordBytes();
// The 44-byte KEL header: magic, version text (lines joined by LF), a reserved word, package.
Bytes KelHeaderBytes(const std::vector<std::string>& lines, const std::string& package);
// Deterministic pseudo-random bytes.
Bytes PseudoRandomBytes(size_t count, uint32_t seed);

class ImageBuilder {
public:
    ImageBuilder();

    // An MCU part of size pseudo-random bytes (size 0: none).
    ImageBuilder& Mcu(uint32_t size, uint32_t seed = 1);
    ImageBuilder& McuBytes(Bytes bytes);
    ImageBuilder& Header(const std::vector<std::string>& lines, const std::string& package);
    ImageBuilder& HeaderBytes(Bytes bytes);
    ImageBuilder& Chunk(const std::string& name, const std::string& version, const Bytes& body);
    ImageBuilder& RawChunk(const Bytes& bytes);
    ImageBuilder& End();
    // The KEL area's length, header and tail included (default 65536).
    ImageBuilder& KelLength(uint32_t length);
    // The byte the free space between the last chunk and the tail holds (default 0xA5).
    ImageBuilder& FreeByte(uint8_t value);
    ImageBuilder& Tail(std::array<uint8_t, 6> tail);
    // Stores the valid image checksum in the tail (needs an MCU part).
    ImageBuilder& WithValidImageChecksum();

    Bytes Build() const;
    // Offset of the first chunk's byte in the built image.
    uint32_t ChunksOffset() const { return static_cast<uint32_t>(mcu_.size() + header_.size()); }
    // Offset just after the last chunk.
    uint32_t ChunksEnd() const { return ChunksOffset() + static_cast<uint32_t>(chunks_.size()); }

private:
    Bytes mcu_;
    Bytes header_;
    Bytes chunks_;
    uint32_t kelLength_ = 65536;
    uint8_t free_ = 0xA5;
    std::array<uint8_t, 6> tail_{0x12, 0x34, 0, 0, 0, 0};
    bool validChecksum_ = false;
};

// An image whose chunk checksums and image checksum are all stale: an MCU part
// of mcuBytes pseudo-random bytes from seed, a TEXT and a TONE chunk of
// pseudo-random bytes (and an ABCD one with abcd), a KEL area of 1 MiB; so
// that updating the checksums changes bytes in the KEL area and the tail.
Bytes StaleImage(uint32_t mcuBytes, uint32_t seed = 11, bool abcd = false);

// A typical small image: 64 KiB MCU, header of NSM-1, a TEXT-named chunk, a
// chunk "ABCD", the end record, KEL area of 64 KiB, valid checksums.
ImageBuilder TypicalImage();

} // namespace test
